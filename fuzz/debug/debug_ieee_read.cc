// The IEEE-695 debugging reader over arbitrary ".debug" bytes, from an input with two
// sections that expressions may name (target indexes 1 and 2). A record that reads is then
// walked once, as a writer would see it.
#include <cstdint>

#include "fuzz/debug/debug_fuzz_support.h"
#include "questry/debug/debug_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  debug_fuzz::input_file input;
  debug_info_handle* handle = debug_create_handle();
  if (ieee_parse_debugging(handle, input.d, data, static_cast<mox_size>(size)))
    debug_fuzz::walk(handle);
  debug_free_handle(handle);
  return 0;
}

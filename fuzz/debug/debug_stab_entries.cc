// The debugging reader dispatch over arbitrary ".stab"/".stabstr" bytes: string bases of
// units, string offsets, continued strings, then the stabs reader and, for a record it
// accepts, the stabs writer and two more conversions of what was written, which must succeed
// and say what their input said.
// The input is split by its first two bytes (the ".stab" length, big-endian); the rest after
// the stabs is ".stabstr".
#include <cstdint>
#include <string>

#include "fuzz/debug/fuzz_stab_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_stabs::initialize("fuzz_debug_stab_entries");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t stab_size = static_cast<size_t>(data[0]) << 8 | data[1];
  data += 2;
  size -= 2;
  if (stab_size > size) stab_size = size;
  std::string stabs(reinterpret_cast<const char*>(data), stab_size);
  std::string strings(reinterpret_cast<const char*>(data) + stab_size, size - stab_size);
  std::string written_stabs, written_strings;
  if (fuzz_stabs::read_then_write(stabs, strings, &written_stabs, &written_strings))
    fuzz_stabs::convert_again(written_stabs, written_strings);
  return 0;
}

// Fuzz harness for the driver's specs-file reader: the input is read as a specs file (a main
// one when its first byte is "M"), then every spec is walked for the switches it names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/specs_file.h"
#include "driver/switches.h"
#include "driver/temp_files.h"
#include "fuzz/driver_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_driver_harness();
  install_builtin_specs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool main_file = !text.empty() && text[0] == 'M';
  driver = driver_state{};
  switch_record sw;
  sw.part1 = "O2";
  driver.switches.push_back(sw);
  reset_switch_liveness();
  reset_spec_store();
  copy_compiler_table();
  try {
    read_specs_text(text, "fuzz.specs", main_file);
    for_each_spec([](const spec_record& r) { mark_spec_switches_valid(*r.value_ptr); });
    for (const compiler_row& row : compilers) mark_spec_switches_valid(row.spec);
    mark_spec_switches_valid(link_command_spec);
  } catch (const driver_fatal_stop&) {
  }
  return 0;
}

// Fuzz harness for the driver's specs-file reader: the input is read as a specs file (a main
// one when its first byte is "M"), every spec is walked for the switches it names, and then
// the specs compile an input "dir/in.c" and link it, as a run with that specs file would
// (commands are collected but never started). However the run ends, no temporary file may
// outlive it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/specs_file.h"
#include "driver/switches.h"
#include "driver/temp_files.h"
#include "fuzz/driver_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_driver_harness();
  command_runner_hook = discard_commands;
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
  collect_options_stale = true;
  reset_spec_store();
  copy_compiler_table();
  begin_driver_input("dir/in.c");
  try {
    read_specs_text(text, "fuzz.specs", main_file);
    for_each_spec([](const spec_record& r) { mark_spec_switches_valid(*r.value_ptr); });
    for (const compiler_row& row : compilers) mark_spec_switches_valid(row.spec);
    mark_spec_switches_valid(link_command_spec);
    const compiler_row* row = find_compiler("dir/in.c", 8, nullptr);
    if (row && row->spec[0] != '#') {
      input_file_compiler = row;
      if (expand_and_run_spec(row->spec) != 0) remove_failure_files();
    }
    clear_failure_queue();
    input_file_compiler = nullptr;
    driver.linking = true;
    expand_and_run_spec(link_command_spec);
  } catch (const driver_fatal_stop&) {
  }
  input_file_compiler = nullptr;
  remove_temp_files();
  clear_failure_queue();
  require_empty_temp_directory();
  return 0;
}

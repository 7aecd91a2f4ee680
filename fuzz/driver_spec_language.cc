// Fuzz harness for the driver's spec language: the first line of the input gives the switches
// (blank-separated, without "-"), the rest is a spec that is expanded; commands are collected
// but never started. However the expansion ends, no temporary file may outlive it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/compiler_table.h"
#include "driver/driver_main.h"
#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/switches.h"
#include "driver/temp_files.h"
#include "fuzz/driver_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_driver_harness();
  command_runner_hook = discard_commands;
  install_builtin_specs();
  copy_compiler_table();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t nl = text.find('\n');
  std::string switches = nl == std::string::npos ? "" : text.substr(0, nl);
  std::string spec = nl == std::string::npos ? text : text.substr(nl + 1);
  if (spec.find('\0') != std::string::npos) spec.resize(spec.find('\0'));

  driver = driver_state{};
  size_t i = 0;
  while (i < switches.size()) {
    size_t sp = switches.find(' ', i);
    std::string word = switches.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
    if (!word.empty()) {
      switch_record sw;
      size_t eq = word.find('=');
      if (word[0] == 'o' && word.size() > 1 && eq == std::string::npos) {
        sw.part1 = "o";
        sw.args.push_back(word.substr(1));
      } else {
        sw.part1 = word;
      }
      driver.switches.push_back(sw);
    }
    if (sp == std::string::npos) break;
    i = sp + 1;
  }
  reset_switch_liveness();
  collect_options_stale = true;
  driver.use_pipes = !switches.empty() && switches[0] == 'p';
  begin_driver_input("dir/in.c");
  try {
    mark_spec_switches_valid(spec);
    expand_and_run_spec(spec);
  } catch (const driver_fatal_stop&) {
  }
  remove_temp_files();
  clear_failure_queue();
  require_empty_temp_directory();
  return 0;
}

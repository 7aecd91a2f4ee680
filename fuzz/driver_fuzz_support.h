// What every driver harness needs: a private directory for the temporary files the driver makes
// (through TMPDIR, gone when the process ends), fatal errors turned into an exception the
// harness catches instead of an exit, and the check, after each input, that the run left no
// temporary file behind.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "driver/driver_main.h"
#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/spec_lang.h"

struct driver_fatal_stop {};

[[noreturn]] inline void throw_driver_fatal_stop() { throw driver_fatal_stop(); }

inline std::string& driver_harness_directory() {
  static std::string made;
  return made;
}

inline void prepare_driver_harness() {
  char dir[] = "/tmp/kpl-fuzz-XXXXXX";
  if (mkdtemp(dir)) {
    driver_harness_directory() = dir;
    setenv("TMPDIR", dir, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(driver_harness_directory(), ignored);
    });
  }
  fatal_exit_hook = throw_driver_fatal_stop;
}

// Commands are collected and dropped, never started.
inline int discard_commands() {
  argbuf_clear();
  return 0;
}

// Makes NAME the one input of the run (language by suffix), with a fresh spec interpreter.
inline void begin_driver_input(const char* name) {
  driver.infiles.push_back({name, std::nullopt});
  driver.outfiles.assign(1, name);
  driver.outfile_set.assign(1, true);
  driver.linker_input.assign(1, false);
  select_input_file(name);
  reset_spec_state();
}

// Every temporary file the driver made must be gone once a run has ended, however it ended.
inline void require_empty_temp_directory() {
  const std::string& dir = driver_harness_directory();
  if (dir.empty()) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (const dirent* entry = readdir(d)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    std::fprintf(stderr, "temporary file left behind: %s/%s\n", dir.c_str(), entry->d_name);
    std::abort();
  }
  closedir(d);
}

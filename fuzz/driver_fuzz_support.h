// What every driver harness needs before its first input: a private directory for the
// temporary files the driver makes (through TMPDIR, gone when the process ends), and fatal
// errors turned into an exception the harness catches instead of an exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "driver/messages.h"

struct driver_fatal_stop {};

[[noreturn]] inline void throw_driver_fatal_stop() { throw driver_fatal_stop(); }

inline void prepare_driver_harness() {
  char dir[] = "/tmp/kpl-fuzz-XXXXXX";
  static std::string made;
  if (mkdtemp(dir)) {
    made = dir;
    setenv("TMPDIR", dir, 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
  }
  fatal_exit_hook = throw_driver_fatal_stop;
}

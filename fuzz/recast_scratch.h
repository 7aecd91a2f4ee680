// The copy harnesses' scratch directory: one per process, made at start-up and removed at
// exit, holding the input file each run writes, the output it copies to and the output of a
// copy of that output.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mox/mox.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"

namespace recast_scratch {

inline std::string directory;

inline void remove_directory() { rmdir(directory.c_str()); }

// The tool's and the library's start-up as the copy tool does it, under the harness's name,
// and the scratch directory.
inline void start(const char* harness_name) {
  program_name = harness_name;
  mox_library_init();
  select_default_target();
  std::string pattern = "/tmp/" + std::string(harness_name) + "XXXXXX";
  if (!mkdtemp(pattern.data())) std::abort();
  directory = pattern;
  std::atexit(remove_directory);
}

inline std::string input_path() { return directory + "/in"; }
inline std::string output_path() { return directory + "/out"; }
inline std::string second_output_path() { return directory + "/again"; }

// Writes the run's bytes as the input file; false when it cannot be made.
inline bool write_input(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(input_path().c_str(), "wb");
  if (!f) return false;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return true;
}

}  // namespace recast_scratch

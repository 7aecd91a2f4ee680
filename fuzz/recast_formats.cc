// The copy of recast from one input file to every other output format it writes: Intel hex,
// Tektronix hex, raw binary, S-records with one-byte and longest records, forced S3
// addresses, and the symbol listing. Their writers see whatever sections, addresses and
// symbols any input format gives them.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/recast_survey.h"
#include "mox/formats/srec.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/options.h"

int tool_mode = TOOL_MODE_COPY;

namespace {

std::string work_directory;

void remove_work_directory() { rmdir(work_directory.c_str()); }

struct configuration {
  const char* output_target;
  unsigned srec_record_length;  // the writer clamps it: 0 becomes 1, above 250 the longest
  bool srec_force_s3;
};

const configuration configurations[] = {
    {"ihex", 16, false},
    {"tekhex", 16, false},
    {"binary", 16, false},
    {"srec", 0, true},
    {"srec", 300, false},
    {"symbolsrec", 16, false},
};

// One-byte S-records make some fifteen characters of text per byte: sections the format
// holds itself are copied up to a megabyte, which reaches every record and base change a
// larger one would.
constexpr mox_size largest_held_section = mox_size{1} << 20;

// A raw image places sections at their distance from the lowest one; images beyond this
// are valid gigabyte files, not faults.
constexpr uint64_t largest_binary_image = uint64_t{1} << 24;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program_name = "fuzz_recast_formats";
  mox_library_init();
  select_default_target();
  char pattern[] = "/tmp/fuzz_recast_formatsXXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  work_directory = pattern;
  std::atexit(remove_work_directory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = work_directory + "/in";
  std::string output = work_directory + "/out";
  FILE* f = std::fopen(input.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);

  const recast_survey::input_survey survey =
      recast_survey::survey_input(input.c_str(), largest_held_section);
  for (const configuration& c : configurations) {
    if (survey.giant_section) break;
    if (c.output_target == std::string("binary") && survey.binary_size > largest_binary_image)
      continue;
    exit_status = 0;
    strip_level = STRIP_LEVEL_NONE;
    gap_fill_given = false;
    pad_to_given = false;
    mox_srec_record_length = c.srec_record_length;
    mox_srec_force_s3 = c.srec_force_s3 ? 1 : 0;
    copy_input_file(input.c_str(), output.c_str(), survey.named_input_target,
                    c.output_target, -1);
    unlink(output.c_str());
  }
  mox_srec_record_length = 16;
  mox_srec_force_s3 = 0;
  release_previous_copy();
  unlink(input.c_str());
  return 0;
}

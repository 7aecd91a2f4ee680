// The copy of recast from one input file to every other output format it writes: Intel hex,
// Tektronix hex, raw binary, S-records with one-byte and longest records, forced S3
// addresses, and the symbol listing, and an interleaved, padded raw image. Their writers see
// whatever sections, addresses and symbols any input format gives them.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/recast_scratch.h"
#include "fuzz/recast_survey.h"
#include "mox/formats/srec.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/options.h"

int tool_mode = TOOL_MODE_COPY;

namespace {

struct configuration {
  const char* output_target;
  unsigned srec_record_length;  // the writer clamps it: 0 becomes 1, above 250 the longest
  bool srec_force_s3;
  int interleave_byte;  // of three, -1 for none; an interleaved image is padded to 0x100
};

const configuration configurations[] = {
    {"ihex", 16, false, -1},
    {"tekhex", 16, false, -1},
    {"binary", 16, false, -1},
    {"srec", 0, true, -1},
    {"srec", 300, false, -1},
    {"symbolsrec", 16, false, -1},
    {"binary", 16, false, 2},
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
  recast_scratch::start("fuzz_recast_formats");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!recast_scratch::write_input(data, size)) return 0;
  const std::string input = recast_scratch::input_path();
  const std::string output = recast_scratch::output_path();

  const recast_survey::input_survey survey =
      recast_survey::survey_input(input.c_str(), largest_held_section);
  for (const configuration& c : configurations) {
    if (survey.giant_section) break;
    if (c.output_target == std::string("binary") && survey.binary_size > largest_binary_image)
      continue;
    exit_status = 0;
    strip_level = STRIP_LEVEL_NONE;
    gap_fill_given = false;
    interleave = 3;
    interleave_byte = c.interleave_byte;
    pad_to_given = c.interleave_byte >= 0;
    pad_to_address = 0x100;
    mox_srec_record_length = c.srec_record_length;
    mox_srec_force_s3 = c.srec_force_s3 ? 1 : 0;
    copy_input_file(input.c_str(), output.c_str(), survey.named_input_target,
                    c.output_target, -1);
    unlink(output.c_str());
  }
  mox_srec_record_length = 16;
  mox_srec_force_s3 = 0;
  interleave = 4;
  interleave_byte = -1;
  pad_to_given = false;
  release_previous_copy();
  unlink(input.c_str());
  return 0;
}

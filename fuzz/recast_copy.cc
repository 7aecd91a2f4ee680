// The whole copy of recast over one input file: recognition, the object or archive copy and
// the writing of the output, in the configurations that reach the most reading code without
// a fatal stop (no symbol lists, so no relocation read is fatal).
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz/recast_scratch.h"
#include "fuzz/recast_survey.h"
#include "questry/recast/copy_engine.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/options.h"

int tool_mode = TOOL_MODE_COPY;

namespace {

struct configuration {
  int strip_level;
  const char* output_target;
  bool pad;
};

const configuration configurations[] = {
    {STRIP_LEVEL_NONE, nullptr, false},
    {STRIP_LEVEL_ALL, nullptr, false},
    {STRIP_LEVEL_NONE, "srec", true},
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  recast_scratch::start("fuzz_recast_copy");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!recast_scratch::write_input(data, size)) return 0;
  const std::string input = recast_scratch::input_path();
  const std::string output = recast_scratch::output_path();

  const recast_survey::input_survey survey = recast_survey::survey_input(input.c_str());
  for (const configuration& c : configurations) {
    if (survey.giant_section) break;
    if (survey.changes_byte_order && c.output_target == nullptr) continue;
    exit_status = 0;
    strip_level = c.strip_level;
    // Gap filling is left out: a gap of almost 4 GiB is a valid request, not a fault.
    gap_fill_given = false;
    pad_to_given = c.pad;
    pad_to_address = 0x100;
    copy_input_file(input.c_str(), output.c_str(), nullptr, c.output_target, -1);
    unlink(output.c_str());
  }
  release_previous_copy();
  unlink(input.c_str());
  return 0;
}

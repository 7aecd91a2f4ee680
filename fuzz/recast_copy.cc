// The whole copy of recast over one input file: recognition, the object or archive copy and
// the writing of the output, in the configurations that reach the most reading code without
// a fatal stop (no symbol lists, so no relocation read is fatal). Each output the copy writes
// is copied a second time, as the tool's own input, in the same configuration: a refusal of
// it, or an ELF file that a reader of the harness's own finds at fault (recast_output_check.h),
// is a finding, like a crash.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/recast_output_check.h"
#include "fuzz/recast_scratch.h"
#include "fuzz/recast_survey.h"
#include "mox/descriptor.h"
#include "mox/recognize.h"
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

constexpr off_t largest_copied_again = off_t{1} << 24;

[[noreturn]] void finding(const char* what, const configuration& c, const std::string& why) {
  fprintf(stderr, "fuzz: %s (strip level %d, output %s)%s%s\n", what, c.strip_level,
          c.output_target != nullptr ? c.output_target : "as the input", why.empty() ? "" : ": ",
          why.c_str());
  abort();
}

void check_written(const char* what, const std::string& path, const configuration& c) {
  const std::string fault = recast_output_check::file_fault(path.c_str());
  if (!fault.empty()) finding(what, c, fault);
}

// Whether the reader finds a section in the file at `path`, read as `target`: a text format
// keeps only sections with bytes, and a file without any is nothing to copy.
bool holds_sections(const std::string& path, const char* target) {
  mox_descriptor* d = mox_open_for_reading(path.c_str(), target);
  if (d == nullptr) return true;
  const bool held = !mox_recognize(d, MOX_FORMAT_OBJECT) || d->section_count != 0;
  mox_close_without_writing(d);
  return held;
}

// Copies what the first copy wrote at `output` again, reading it as the target it was
// written for. A copy carries what its input holds, the faults of a malformed input too: the
// reader's verdict counts for a file made from one it found whole, and a refusal of the
// tool's own output for one made from such a file.
void copy_again(const std::string& input, const std::string& output, const configuration& c) {
  const bool input_whole = recast_output_check::file_fault(input.c_str()).empty();
  const std::string fault = recast_output_check::file_fault(output.c_str());
  if (input_whole && !fault.empty()) finding("the copy wrote a file a reader rejects", c, fault);
  // An output of many megabytes (a text format's span of a section, in text) is copied as
  // the first one was: the second copy would only do the same work again, slowly.
  struct stat status;
  if (stat(output.c_str(), &status) != 0 || status.st_size > largest_copied_again) return;
  const std::string second = recast_scratch::second_output_path();
  copy_input_file(output.c_str(), second.c_str(), c.output_target, c.output_target, -1);
  if (exit_status != 0 && input_whole && holds_sections(output, c.output_target)) {
    finding("the copy refused its own output", c, "");
  }
  if (exit_status == 0 && fault.empty()) {
    check_written("the copy of the copy is a file a reader rejects", second, c);
  }
  unlink(second.c_str());
}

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
    if (exit_status == 0) copy_again(input, output, c);
    unlink(output.c_str());
  }
  release_previous_copy();
  unlink(input.c_str());
  return 0;
}

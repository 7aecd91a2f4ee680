// The whole copy of recast over one input file: recognition, the object or archive copy and
// the writing of the output, in the configurations that reach the most reading code without
// a fatal stop (no symbol lists, so no relocation read is fatal).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mox/descriptor.h"
#include "mox/recognize.h"
#include "mox/section.h"
#include "mox/target.h"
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
  int strip_level;
  const char* output_target;
  bool pad;
};

const configuration configurations[] = {
    {STRIP_LEVEL_NONE, nullptr, false},
    {STRIP_LEVEL_ALL, nullptr, false},
    {STRIP_LEVEL_NONE, "srec", true},
};

// A text format declares a section's span in a few bytes (a Tektronix section from 1 to
// 0xbbbbbbbb), and a copy of such a section really needs that much memory: a valid request,
// not a fault, like a long gap fill. Contents read from file ranges are checked against the
// file's size by the library, so only sections a format holds itself are measured.
constexpr mox_size giant_section_size = mox_size{1} << 28;

bool holds_giant_section(mox_descriptor* d) {
  if (d->target->get_section_contents == _mox_generic_get_section_contents) return false;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if ((s->flags & SEC_CONTENTS) && s->size > giant_section_size) return true;
  }
  return false;
}

struct input_survey {
  // An archive with a member whose byte order differs from the archive's target. A copy to
  // that target stops the process with a fatal error, as it should, which a harness cannot
  // survive; such inputs keep only the copies to formats without a byte order.
  bool changes_byte_order = false;
  // The object, or an archive member, holds a section of more than giant_section_size bytes
  // that the file does not hold; such inputs are not copied.
  bool giant_section = false;
};

input_survey survey_input(const char* path) {
  input_survey survey;
  mox_descriptor* input = mox_open_for_reading(path, nullptr);
  if (input == nullptr) return survey;
  if (mox_recognize(input, MOX_FORMAT_ARCHIVE)) {
    mox_byte_order order = input->target->byte_order;
    mox_descriptor* member = input->target->open_next_member(*input, nullptr);
    while (member != nullptr && !survey.giant_section) {
      if (mox_recognize(member, MOX_FORMAT_OBJECT)) {
        mox_byte_order own = member->target->byte_order;
        if (own != order && own != MOX_BYTE_ORDER_UNKNOWN && order != MOX_BYTE_ORDER_UNKNOWN)
          survey.changes_byte_order = true;
        survey.giant_section = holds_giant_section(member);
      }
      member = input->target->open_next_member(*input, member);
    }
  } else if (mox_recognize(input, MOX_FORMAT_OBJECT)) {
    survey.giant_section = holds_giant_section(input);
  }
  mox_close_without_writing(input);
  return survey;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  program_name = "fuzz_recast_copy";
  mox_library_init();
  select_default_target();
  char pattern[] = "/tmp/fuzz_recast_copyXXXXXX";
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

  const input_survey survey = survey_input(input.c_str());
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

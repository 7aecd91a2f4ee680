// The display tool over one input file: every display is selected, and the last byte of the
// input picks the dynamic-symbol, wide and detailed forms. The input goes through the file
// walk, so archives of objects are exercised as well as single objects.
//
// Where the tool would end the process in an orderly way (a value size no reader handles,
// an allocation that cannot be met), the exit hook unwinds back here instead, so one such
// input ends only its own run. A name printed through a null pointer is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/peruse_output_check.h"
#include "questry/peruse/displays.h"
#include "questry/peruse/file_walk.h"
#include "questry/peruse/options.h"
#include "support/alloc.h"

namespace {

char input_path[64];

struct stopped {};
void stop() { throw stopped(); }

// Every input starts from the full selection, with the forms its own last byte picks.
void select_every_display(unsigned char mode) {
  want_file_header = want_program_headers = want_section_headers = want_section_groups = 1;
  want_symbols = want_relocs = want_unwind = want_dynamic = want_version_info = 1;
  want_arch_specific = want_notes = want_histogram = want_dump = 1;
  want_all_debug = 1;
  want_use_dynamic = mode & 1;
  want_wide = (mode >> 1) & 1;
  want_section_details = (mode >> 2) & 1;
  show_file_names = 0;
}

void show_input(const uint8_t* data, size_t size) {
  FILE* out = fopen(input_path, "wb");
  if (out == nullptr) return;
  if (size != 0) fwrite(data, 1, size, out);
  fclose(out);
  select_every_display(size != 0 ? data[size - 1] : 0);
  try {
    process_file(input_path);
  } catch (const stopped&) {
    // process_file closed the input and process_object freed what it read on the way out;
    // the member position is reset here, as process_file does on its normal way out.
    member_offset = 0;
    member_size = 0;
  }
  unlink(input_path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  snprintf(input_path, sizeof input_path, "/tmp/peruse-fuzz-%d.bin", static_cast<int>(getpid()));
  exit_hook = stop;
  for (unsigned section = 1; section < 12; ++section) add_dump_request(section, HEX_DUMP_REQUEST);
  command_line_dump_requests.bytes = static_cast<unsigned char*>(calloc(dump_requests.length, 1));
  memcpy(command_line_dump_requests.bytes, dump_requests.bytes, dump_requests.length);
  command_line_dump_requests.length = dump_requests.length;
  static char text_name[] = ".text";
  static named_dump_request text_request = {text_name, HEX_DUMP_REQUEST, nullptr};
  named_dump_requests = &text_request;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  show_checking_null_names(data, size, show_input);
  return 0;
}

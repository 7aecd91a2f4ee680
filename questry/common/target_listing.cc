// Listings of the targets and architectures this build knows.
//
// The "--info" listing asks every target which architectures it can represent by opening a
// scratch output file with that target and offering each architecture code in turn.
#include "questry/common/target_listing.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/recognize.h"
#include "mox/target.h"
#include "oxa_config.h"
#include "questry/common/messages.h"
#include "support/temp_file.h"

// Prints the target and architecture lists of the usage texts, and the longer listing made by
// display_target_info. That listing first goes through mox_target_list one target at a time, then
// prints tables of architectures against groups of targets that fit the terminal width. Support is
// found by trial: a descriptor is opened on a scratch file, given the object format and offered
// each architecture code, then closed without writing. Failures are reported as they occur and are
// also carried back as the result.
void print_matching_formats(const char** names) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: Matching formats:", program_name);
  for (const char** p = names; p && *p; ++p) std::fprintf(stderr, " %s", *p);
  std::fputc('\n', stderr);
}

void print_supported_targets(const char* name, FILE* stream) {
  const char** names = mox_target_name_list();
  if (name)
    std::fprintf(stream, "%s: supported targets:", name);
  else
    std::fprintf(stream, "Supported targets:");
  for (const char** p = names; p && *p; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
  // The array from mox_target_name_list is released here, but not the strings it points to.
  std::free(names);
}

void print_supported_architectures(const char* name, FILE* stream) {
  const char** names = mox_architecture_names();
  if (name)
    std::fprintf(stream, "%s: supported architectures:", name);
  else
    std::fprintf(stream, "Supported architectures:");
  for (const char** p = names; p && *p; ++p) std::fprintf(stream, " %s", *p);
  std::fputc('\n', stream);
}

const char* endianness_name(int order) {
  if (order == MOX_BYTE_ORDER_BIG) return "big endian";
  if (order == MOX_BYTE_ORDER_LITTLE) return "little endian";
  return "endianness unknown";
}

namespace {

constexpr int first_arch_code = 2;
// Both ends are included in the loops below, so 66 - 2 + 1 = 65 codes are tried.
constexpr int last_arch_code = 66;

// A scratch file for the listing; an orderly stop when none can be made.
char* scratch_file() {
  int fd = -1;
  char* name = open_temp_file(nullptr, &fd);
  if (!name) fatal_message("cannot create a temporary file: %s", std::strerror(errno));
  // Only the name is needed, since the library opens the file again by path. The caller must
  // unlink the file and free the name.
  close(fd);
  return name;
}

// Opens the scratch file with `target` and sets the object format. Null after reporting
// when the descriptor cannot be opened, or its format cannot be set for a reason other
// than an operation the target does not have (then *failed is set).
mox_descriptor* open_for_listing(const char* scratch, const mox_target_vector* target,
                                 bool* failed, bool* usable) {
  *usable = false;
  mox_descriptor* d = mox_open_for_writing(scratch, target->name);
  if (!d) {
    report_mox_error(target->name);
    *failed = true;
    return nullptr;
  }
  if (mox_init_format(d, MOX_FORMAT_OBJECT)) {
    *usable = true;
  } else if (mox_get_error() != MOX_ERROR_INVALID_OPERATION) {
    report_mox_error(target->name);
    *failed = true;
  }
  // The descriptor is returned even when *usable is false, so the caller must still close it.
  return d;
}

// The probe sets the architecture on the descriptor itself, with 0 as the machine. That does no
// harm to a file because these descriptors are closed without writing.
bool accepts(mox_descriptor* d, int code) { return d->target->set_architecture(*d, code, 0); }

bool list_targets(void) {
  bool failed = false;
  char* scratch = scratch_file();
  // One descriptor per target serves all the codes here, whereas list_group opens a new one for
  // each cell of its table.
  for (const mox_target_vector* const* t = mox_target_list; *t; ++t) {
    bool usable = false;
    mox_descriptor* d = mox_open_for_writing(scratch, (*t)->name);
    std::printf("%s\n (header %s, data %s)\n", (*t)->name,
                endianness_name((*t)->header_byte_order), endianness_name((*t)->byte_order));
    if (d) {
      if (mox_init_format(d, MOX_FORMAT_OBJECT)) {
        // An invalid-operation error only means that the target cannot take the object format. It
        // is listed without architectures and does not count as a failure.
        usable = true;
      } else if (mox_get_error() != MOX_ERROR_INVALID_OPERATION) {
        report_mox_error((*t)->name);
        failed = true;
      }
      if (usable)
        for (int code = first_arch_code; code <= last_arch_code; ++code)
          if (accepts(d, code)) std::printf("  %s\n", mox_printable_architecture_name(code, 0));
      mox_close_without_writing(d);
    } else {
      report_mox_error(scratch);
      failed = true;
    }
  }
  unlink(scratch);
  std::free(scratch);
  return !failed;
}

int table_width() {
  const char* columns = std::getenv("COLUMNS");
  // An unset, zero or non-numeric COLUMNS gives 80. A negative width passes through and puts each
  // target in a table of its own.
  int width = columns ? std::atoi(columns) : 0;
  return width == 0 ? 80 : width;
}

bool list_group(const std::vector<const mox_target_vector*>& group) {
  bool failed = false;
  // Fifteen blanks match the start of each row below: a name right-aligned in 14 columns and one
  // space.
  std::printf("\n%*s", 15, "");
  for (const mox_target_vector* t : group) std::printf("%s ", t->name);
  std::putchar('\n');
  char* scratch = scratch_file();
  for (int code = first_arch_code; code <= last_arch_code; ++code) {
    const char* arch_name = mox_printable_architecture_name(code, 0);
    // Codes in the range for which the library has no name get no row.
    if (std::strcmp(arch_name, "UNKNOWN!") == 0) continue;
    std::printf("%*s ", 14, arch_name);
    for (const mox_target_vector* t : group) {
      bool usable = false;
      mox_descriptor* d = open_for_listing(scratch, t, &failed, &usable);
      if (usable && accepts(d, code))
        std::printf("%s ", t->name);
      else
        std::printf("%s ", std::string(std::strlen(t->name), '-').c_str());
      if (d) mox_close_without_writing(d);
    }
    std::putchar('\n');
  }
  unlink(scratch);
  std::free(scratch);
  return !failed;
}

}  // namespace

int display_target_info() {
  std::printf("MOX header file version %s\n", OXA_VERSION);
  // A failure in the first listing ends the run of listings here, before any table is printed.
  if (!list_targets()) return 1;

  int width = table_width();
  bool failed = false;
  std::vector<const mox_target_vector*> all;
  for (const mox_target_vector* const* t = mox_target_list; *t; ++t) all.push_back(*t);
  size_t i = 0;
  while (i < all.size()) {
    std::vector<const mox_target_vector*> group{all[i]};
    // The first target joins its group without a width test, so the outer loop advances even when
    // one name is wider than the terminal.
    long used = 15 + static_cast<long>(std::strlen(all[i]->name)) + 1;
    ++i;
    while (i < all.size()) {
      long next = used + static_cast<long>(std::strlen(all[i]->name)) + 1;
      // At width 80, names of 15, 18 and 18 letters bring the row to 31, 50 and 69. Another of 18
      // would make 88, so it starts the next group.
      if (next >= width) break;
      used = next;
      group.push_back(all[i]);
      ++i;
    }
    // A failed group is remembered but does not keep the later groups from being printed.
    if (!list_group(group)) failed = true;
  }
  return failed ? 1 : 0;
}

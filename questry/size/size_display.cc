// One file's section sizes: the archive walk, the recognition of objects and cores, and the
// Berkeley and System V layouts. Sums are 32-bit and wrap like the addresses they add up.
#include "questry/size/size_display.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/archive/archive.h"
#include "mox/mox.h"
#include "questry/common/archive_names.h"
#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/size/core_queries.h"

int berkeley_format = 1;
// An index, not the base: 0 is decimal, 1 octal and 2 hexadecimal.
int size_radix = 0;
int show_totals = 0;
const char* size_target = nullptr;
// 0 until something fails: 1 for a file that cannot be opened, read or closed, 2 for a broken
// archive walk, 3 for an unrecognized format. A later failure overwrites an earlier one, and
// success never resets it.
int exit_status = 0;

namespace {

uint32_t text_size, data_size, bss_size;
// Not reset between files, unlike the sums above; they grow only while show_totals is set.
uint32_t total_text, total_data, total_bss;
int berkeley_lines_printed = 0;

int name_width, size_width, address_width;
uint32_t sysv_total, max_address;

void format_size_value(char* buffer, size_t length, uint32_t value) {
  // The prefix is part of the text and so of its width: 8 gives "8", "010" or "0x8".
  const char* format = size_radix == 1 ? "0%o" : size_radix == 2 ? "0x%x" : "%u";
  std::snprintf(buffer, length, format, value);
}

// Null means the file is no member, while an empty string stands for an archive without a name, so
// the caller still prints the "(ex ...)" part.
const char* archive_name_of(mox_descriptor* d) {
  if (d->containing_archive == nullptr) return nullptr;
  return d->containing_archive->file_name ? d->containing_archive->file_name : "";
}

void sum_berkeley_section(mox_descriptor*, mox_section* s, void*) {
  // Sections that take no memory at run time, such as debugging data, do not count.
  if ((s->flags & SEC_ALLOC) == 0) return;
  // The order decides: read-only data counts as text even without SEC_CODE, writable sections with
  // contents are data, and what is left, allocated but without contents, is bss.
  if (s->flags & (SEC_CODE | SEC_READONLY))
    text_size += s->size;
  else if (s->flags & SEC_CONTENTS)
    data_size += s->size;
  else
    bss_size += s->size;
}

bool sysv_skips(const mox_section* s) {
  return mox_is_absolute_section(s) || mox_is_undefined_section(s) || (s->flags & SEC_COMMON);
}

// The first of two passes: it only collects the longest name, the size sum and the highest
// address, from which the column widths follow. It must skip the same sections as
// sysv_print_section, or widths and rows would disagree.
void sysv_measure_section(mox_descriptor*, mox_section* s, void*) {
  if (sysv_skips(s)) return;
  int length = static_cast<int>(std::strlen(s->name ? s->name : ""));
  if (length > name_width) name_width = length;
  sysv_total += s->size;
  if (s->vma > max_address) max_address = s->vma;
}

void sysv_print_section(mox_descriptor*, mox_section* s, void*) {
  if (sysv_skips(s)) return;
  sysv_total += s->size;
  std::printf("%-*s   ", name_width, s->name ? s->name : "");
  print_size_value(size_width, s->size);
  std::printf("   ");
  print_size_value(address_width, s->vma);
  std::printf("\n");
}

// The decimal (or octal) and hexadecimal columns of a sum.
void print_sum_columns(uint32_t sum) {
  // The first column is decimal even when the radix is hexadecimal, as the second already shows
  // that. A sum of 255 prints as 255 and ff, or 377 and ff in octal, without prefixes.
  std::printf(size_radix == 1 ? "\t%7o\t%7x\t" : "\t%7u\t%7x\t", sum, sum);
}

void print_berkeley_sizes(mox_descriptor* d) {
  text_size = data_size = bss_size = 0;
  mox_map_over_sections(d, sum_berkeley_section, nullptr);
  // The heading appears once per run, before the first file, not once per file.
  if (berkeley_lines_printed++ == 0) {
    std::printf("   text\t   data\t    bss\t    %s\t    hex\tfilename\n",
                size_radix == 1 ? "oct" : "dec");
  }
  if (show_totals) {
    total_text += text_size;
    total_data += data_size;
    total_bss += bss_size;
  }
  print_size_value(7, text_size);
  std::printf("\t");
  print_size_value(7, data_size);
  std::printf("\t");
  print_size_value(7, bss_size);
  print_sum_columns(text_size + data_size + bss_size);
  // The line is left open: size_display_descriptor adds either the newline or the core file
  // remark.
  std::printf("%s", d->file_name ? d->file_name : "");
  if (const char* archive = archive_name_of(d)) std::printf(" (ex %s)", archive);
}

void print_sysv_sizes(mox_descriptor* d) {
  sysv_total = max_address = 0;
  name_width = 0;
  mox_map_over_sections(d, sysv_measure_section, nullptr);
  address_width = size_value_width(max_address);
  // Four characters are the width of the headings "size" and "addr".
  if (address_width < 4) address_width = 4;
  size_width = size_value_width(sysv_total);
  if (size_width < 4) size_width = 4;
  // The first pass left the full sum here; without this reset the printing pass would double the
  // total.
  sysv_total = 0;
  std::printf("%s  ", d->file_name ? d->file_name : "");
  if (const char* archive = archive_name_of(d)) std::printf(" (ex %s)", archive);
  std::printf(":\n%-*s   %*s   %*s\n", name_width, "section", size_width, "size", address_width,
              "addr");
  mox_map_over_sections(d, sysv_print_section, nullptr);
  std::printf("%-*s   ", name_width, "Total");
  print_size_value(size_width, sysv_total);
  std::printf("\n\n");
}

}  // namespace

void print_size_value(int width, uint32_t value) {
  // Ample room: the longest value, 4294967295 in octal, takes 12 characters with its leading 0.
  char buffer[32];
  format_size_value(buffer, sizeof buffer, value);
  std::printf("%*s", width, buffer);
}

// Measures by formatting, so the prefix is included: 4096 needs 4 columns in decimal and 6 as
// "0x1000".
int size_value_width(uint32_t value) {
  char buffer[32];
  format_size_value(buffer, sizeof buffer, value);
  return static_cast<int>(std::strlen(buffer));
}

void print_file_sizes(mox_descriptor* d) {
  if (berkeley_format)
    print_berkeley_sizes(d);
  else
    print_sysv_sizes(d);
}

void print_berkeley_totals() {
  print_size_value(7, total_text);
  std::printf("\t");
  print_size_value(7, total_data);
  std::printf("\t");
  print_size_value(7, total_bss);
  print_sum_columns(total_text + total_data + total_bss);
  std::printf("(TOTALS)\n");
}

namespace {

// Whether the recognition that just failed failed because a read, seek or stat of the file
// failed. Such a file is in no format: it is reported with the system's reason, by its
// archive's name and its own for a member, and its listing ends there. A member ends its
// archive's walk (status 2), a file that is no member its own listing, as one that cannot be
// opened (status 1).
bool unreadable(mox_descriptor* d) {
  // Relies on the error of the last recognition, so it must be called before anything else can set
  // another.
  if (d->format != MOX_FORMAT_UNKNOWN || mox_get_error() != MOX_ERROR_SYSTEM_CALL) return false;
  report_mox_error(mox_get_archive_filename(d));
  exit_status = d->containing_archive != nullptr ? 2 : 1;
  return true;
}

}  // namespace

// The result tells an archive walk whether to go on, not whether the file was listed: only an
// unreadable file gives false, while an unrecognized one is reported and gives true.
bool size_display_descriptor(mox_descriptor* d) {
  // A member that is itself an archive is passed over without a line.
  if (mox_recognize(d, MOX_FORMAT_ARCHIVE)) return true;
  if (unreadable(d)) return false;

  const char** matching = nullptr;
  if (mox_recognize_with_matches(d, MOX_FORMAT_OBJECT, &matching)) {
    print_file_sizes(d);
    std::printf("\n");
    return true;
  }
  if (unreadable(d)) {
    std::free(matching);
    return false;
  }
  // Several object formats matched, so the core formats are not tried; the candidates are listed
  // for the user to choose from with --target.
  if (mox_get_error() == MOX_ERROR_FORMAT_AMBIGUOUS) {
    report_mox_error(d->file_name);
    print_matching_formats(matching);
    std::free(matching);
    exit_status = 3;
    return true;
  }
  std::free(matching);
  // The next attempt starts with no list, so the later free cannot release the old one a second
  // time.
  matching = nullptr;

  if (mox_recognize_with_matches(d, MOX_FORMAT_CORE, &matching)) {
    print_file_sizes(d);
    std::printf(" (core file");
    if (const char* command = mox_core_failing_command(d)) std::printf(" invoked as %s", command);
    std::printf(")\n\n");
    return true;
  }
  if (unreadable(d)) {
    std::free(matching);
    return false;
  }
  report_mox_error(d->file_name);
  if (mox_get_error() == MOX_ERROR_FORMAT_AMBIGUOUS) print_matching_formats(matching);
  std::free(matching);
  exit_status = 3;
  return true;
}

void size_display_file(const char* path) {
  int64_t file_size = get_regular_file_size(path);
  // A missing or irregular file is a failure (the check has said so); an empty one is skipped.
  if (file_size < 0) exit_status = 1;
  if (file_size < 1) return;

  mox_descriptor* d = mox_open_for_reading(path, size_target);
  if (d == nullptr) {
    report_mox_error(path);
    exit_status = 1;
    return;
  }

  if (mox_recognize(d, MOX_FORMAT_ARCHIVE)) {
    mox_descriptor* last = nullptr;
    bool shown = true;
    while (shown) {
      // Clears what the previous member left behind, so that the check after the loop sees only
      // the error of the fetch that ended it.
      mox_set_error(MOX_ERROR_NONE);
      mox_descriptor* member = mox_next_archive_member(d, last);
      if (member == nullptr) break;
      shown = size_display_descriptor(member);
      // The previous member is closed only now because the fetch above needed it to find its
      // successor; at most two members are open at a time.
      if (last != nullptr) mox_close(last);
      last = member;
    }
    // Running out of members is the normal end. When `shown` is false the failure has already been
    // reported and the status set.
    if (shown && mox_get_error() != MOX_ERROR_NO_MORE_ARCHIVED_FILES) {
      report_mox_error(path);
      exit_status = 2;
    }
    // The last member is still open here and has to go before its archive does.
    if (last != nullptr) mox_close(last);
  } else if (!unreadable(d)) {
    // The result is not needed, as there is no walk to stop.
    size_display_descriptor(d);
  }

  if (!mox_close(d)) {
    report_mox_error(path);
    exit_status = 1;
  }
}

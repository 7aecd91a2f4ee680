// Names of archive members for messages, and the one-line member listing.
#include "questry/common/archive_names.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mox/descriptor.h"
#include "mox/heap.h"
#include "mox/target.h"
#include "questry/common/file_mode.h"

namespace {
// Builds a display name for a descriptor and prints the listing line of an archive member. Naming
// returns either the descriptor's own file_name, which may be null, or text in the shared static
// buffer, which grows when a longer name comes. The listing line asks the member's target for its
// stat data and falls back to the bare name when that fails.
char* archive_name_buffer = nullptr;
size_t archive_name_size = 0;
}  // namespace

const char* mox_get_archive_filename(const mox_descriptor* d) {
  assert(d != nullptr);
  if (d->containing_archive == nullptr) return d->file_name;
  const char* archive = d->containing_archive->file_name ? d->containing_archive->file_name : "";
  const char* member = d->file_name ? d->file_name : "";
  // Three extra bytes hold the two parentheses and the NUL: "lib.a" and "x.o" need 5 + 3 + 3 = 11,
  // so a new buffer gets 16.
  size_t need = std::strlen(archive) + std::strlen(member) + 3;
  if (need > archive_name_size) {
    // The name is made for a message that may still read errno.
    int saved = errno;
    std::free(archive_name_buffer);
    archive_name_size = need + need / 2;
    archive_name_buffer = static_cast<char*>(mox_malloc(archive_name_size));
    errno = saved;
    if (archive_name_buffer == nullptr) {
      // A size of zero makes the next call allocate again instead of writing through the null
      // pointer.
      archive_name_size = 0;
      return member;
    }
  }
  std::strcpy(archive_name_buffer, archive);
  std::strcat(archive_name_buffer, "(");
  std::strcat(archive_name_buffer, member);
  std::strcat(archive_name_buffer, ")");
  return archive_name_buffer;
}

void print_archive_member_line(FILE* stream, mox_descriptor* member, bool verbose) {
  struct stat st;
  if (verbose && member->target->stat_member(*member, &st) == 0) {
    char mode[11];
    format_file_mode(st.st_mode, mode);
    mode[10] = '\0';
    time_t when = st.st_mtime;
    const char* text = std::ctime(&when);
    // The mode's type letter is skipped. From ctime's "Wed Jun 30 21:49:08 1993", offset 4 gives
    // "Jun 30 21:49" and offset 20 gives "1993".
    std::fprintf(stream, "%s %ld/%ld %6ld %.12s %.4s ", mode + 1, static_cast<long>(st.st_uid),
                 static_cast<long>(st.st_gid), static_cast<long>(st.st_size),
                 text ? text + 4 : "", text ? text + 20 : "");
  }
  std::fprintf(stream, "%s\n", member->file_name);
}

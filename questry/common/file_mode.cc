// The ten-character "drwxr-xr-x" text of a file mode.
#include "questry/common/file_mode.h"

#include <sys/stat.h>

namespace {

char type_letter(mode_t mode) {
  if (S_ISFIFO(mode)) return 'p';
  if (S_ISCHR(mode)) return 'c';
  if (S_ISDIR(mode)) return 'd';
  if (S_ISBLK(mode)) return 'b';
  if (S_ISLNK(mode)) return 'l';
  if (S_ISSOCK(mode)) return 's';
  return '-';
}

// One "rwx" triplet; `special` turns the x position into `set_letter` (x set) or its upper
// case form (x clear).
void triplet(char* out, bool r, bool w, bool x, bool special, char set_letter) {
  out[0] = r ? 'r' : '-';
  out[1] = w ? 'w' : '-';
  if (special)
    out[2] = x ? set_letter : static_cast<char>(set_letter - 'a' + 'A');
  else
    out[2] = x ? 'x' : '-';
}

}  // namespace

void format_file_mode(mode_t mode, char* buffer) {
  buffer[0] = type_letter(mode);
  triplet(buffer + 1, mode & S_IRUSR, mode & S_IWUSR, mode & S_IXUSR, mode & S_ISUID, 's');
  triplet(buffer + 4, mode & S_IRGRP, mode & S_IWGRP, mode & S_IXGRP, mode & S_ISGID, 's');
  triplet(buffer + 7, mode & S_IROTH, mode & S_IWOTH, mode & S_IXOTH, mode & S_ISVTX, 't');
}

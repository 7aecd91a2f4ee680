// Path helpers: base names and removal limited to regular files and links.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/alloc.h"

const char* path_base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int unlink_if_regular(const char* path) {
  struct stat st;
  if (lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    return unlink(path);
  return 1;
}

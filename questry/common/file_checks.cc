// Checking input files and making temporary files beside a path.
#include "questry/common/file_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "questry/common/messages.h"
#include "support/alloc.h"
#include "support/temp_file.h"

// Checks files by path, reads option files whole and makes temporary names, files and directories
// beside a path. Inputs are checked leniently, with a message and -1, while the option-file
// functions end the run on failure. For an option file the caller takes the size first, provides a
// buffer of that size and then reads. The temporary functions share one template builder and
// return a malloc'd name that the caller frees.
int64_t get_regular_file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) < 0) {
    if (errno == ENOENT)
      nonfatal_message("'%s': No such file", path);
    else
      nonfatal_message("Warning: could not locate '%s'.  reason: %s", path, std::strerror(errno));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    nonfatal_message("Warning: '%s' is not an ordinary file", path);
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

uint64_t option_file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) < 0) fatal_system_error(path);
  if (S_ISDIR(st.st_mode)) {
    // stat succeeded here, so errno must be set by hand for fatal_system_error to print the
    // directory reason.
    errno = EISDIR;
    fatal_system_error(path);
  }
  if (!S_ISREG(st.st_mode)) fatal_message("'%s' is not an ordinary file", path);
  return static_cast<uint64_t>(st.st_size);
}

namespace {

FILE* open_option_file(const char* path, const char* open_failure) {
  FILE* f = std::fopen(path, "r");
  if (!f) fatal_message(open_failure, path, std::strerror(errno));
  return f;
}

}  // namespace

void read_option_file(const char* path, const char* open_failure, void* buffer, uint64_t size) {
  FILE* f = open_option_file(path, open_failure);
  // An empty file skips fread, so the buffer is not touched when size is 0.
  size_t got = size == 0 ? 0 : std::fread(buffer, 1, static_cast<size_t>(size), f);
  // A read that failed has a reason; one that came short without a failure (the file shrank
  // since its size was taken) has none. Either way the file was not read as it was looked at.
  if (std::ferror(f)) fatal_system_error(path);
  if (got != size) fatal_message("%s: fread failed", path);
  if (std::fclose(f) != 0) fatal_system_error(path);
}

void check_option_file(const char* path) {
  option_file_size(path);
  FILE* f = open_option_file(path, "%s: %s");
  if (std::fclose(f) != 0) fatal_system_error(path);
}

namespace {

// Directory part of path + "stXXXXXX".
char* temporary_template(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // The length includes the slash: "out/a.o" gives 4 and the result "out/stXXXXXX" in 4 + 9 = 13
  // bytes. Without a slash it is 0, which leaves a name in the current directory.
  size_t dir_length = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  char* name = static_cast<char*>(malloc_or_exit(dir_length + 9));
  std::memcpy(name, path, dir_length);
  std::memcpy(name + dir_length, "stXXXXXX", 9);
  return name;
}

}  // namespace

char* make_temporary_name(const char* path) {
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t state = 0;
  // Seeded once per process; later calls continue the same sequence, so they start from other
  // names.
  if (state == 0) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    state = (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
            (static_cast<uint64_t>(getpid()) << 40) ^ 0x9e3779b97f4a7c15ULL;
  }
  char* name = temporary_template(path);
  char* places = name + std::strlen(name) - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a multiply-and-add generator repeat quickly, so 16 are dropped. The 48
    // left are ample for six base-62 digits.
    uint64_t v = state >> 16;
    for (int k = 0; k < 6; ++k) {
      places[k] = letters[v % 62];
      v /= 62;
    }
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as a name in use.
    if (lstat(name, &st) != 0 && errno == ENOENT) break;
  }
  return name;
}

char* make_temporary_file(const char* path, int* fd) {
  char* name = temporary_template(path);
  *fd = create_unique_file(name, 0);
  if (*fd < 0) {
    // free may change errno, and the caller reads the reason for the failure from it.
    int saved = errno;
    std::free(name);
    errno = saved;
    return nullptr;
  }
  return name;
}

char* make_temporary_directory(const char* path) {
  char* name = temporary_template(path);
  if (!mkdtemp(name)) {
    int saved = errno;
    std::free(name);
    errno = saved;
    return nullptr;
  }
  return name;
}

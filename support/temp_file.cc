// Temporary directory choice and creation of uniquely named files.
#include "support/temp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "support/alloc.h"

namespace {

// Null until the first temp_directory call, then a heap string kept for the rest of the run, so
// later changes to the environment have no effect.
char* chosen_temp_directory = nullptr;

// Grows with every call and every collision; exclusive creation, not this value, is what
// keeps the names safe.
uint64_t unique_accumulator = 0;

constexpr char unique_letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int unique_tries = 62 * 62 * 62;

// Null is what getenv gives for an unset variable, and counts as unusable.
bool usable_directory(const char* dir) {
  return dir && access(dir, R_OK | W_OK | X_OK) == 0;
}

}  // namespace

const char* temp_directory() {
  if (chosen_temp_directory) return chosen_temp_directory;
  const char* candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"),
                              "/tmp",           "/var/tmp",    "/usr/tmp", "/tmp"};
  const char* dir = ".";
  for (const char* candidate : candidates) {
    if (usable_directory(candidate)) {
      dir = candidate;
      break;
    }
  }
  // The slash is added even when the variable already ends in one; the doubled slash names the
  // same directory.
  chosen_temp_directory = concat_strings(dir, "/", nullptr);
  return chosen_temp_directory;
}

int create_unique_file(char* path_template, int suffix_length) {
  if (suffix_length < 0) return -1;
  size_t length = std::strlen(path_template);
  size_t tail = static_cast<size_t>(suffix_length);
  // Keeps places from pointing before the start of the template. For "/tmp/ccXXXXXX.s" with
  // suffix_length 2, places is at 15 - 2 - 6 = 7.
  if (length < tail + 6) return -1;
  char* places = path_template + length - tail - 6;
  if (std::memcmp(places, "XXXXXX", 6) != 0) return -1;

  struct timeval now;
  gettimeofday(&now, nullptr);
  int64_t micro = now.tv_usec;
  int64_t seconds = now.tv_sec;
  int64_t pid = getpid();
  unique_accumulator += static_cast<uint64_t>((micro << 16) ^ seconds ^ pid);

  for (int attempt = 0; attempt < unique_tries; ++attempt) {
    // Writes the value in base 62, lowest digit first: 63 gives "bbaaaa".
    uint64_t v = unique_accumulator;
    for (int k = 0; k < 6; ++k) {
      places[k] = unique_letters[v % 62];
      v /= 62;
    }
    int fd = open(path_template, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0) return fd;
    // In base 62 the step has the digits 2, 1, 27, lowest last, so a collision changes the leading
    // letters of the next name.
    unique_accumulator += 7777;
    // Only a name already taken is worth another try; any other error would repeat.
    if (errno != EEXIST) break;
  }
  int saved = errno;
  path_template[0] = '\0';
  errno = saved;
  return -1;
}

char* open_temp_file(const char* suffix, int* descriptor) {
  // strlen below needs a real string, and a null among the concat_strings arguments marks their
  // end.
  if (!suffix) suffix = "";
  char* path = concat_strings(temp_directory(), "ccXXXXXX", suffix, nullptr);
  int fd = create_unique_file(path, static_cast<int>(std::strlen(suffix)));
  *descriptor = fd;
  if (fd < 0) {
    // free may change errno, which create_temp_file_open still prints.
    int saved = errno;
    std::free(path);
    errno = saved;
    return nullptr;
  }
  return path;
}

char* create_temp_file_open(const char* suffix, int* descriptor) {
  char* path = open_temp_file(suffix, descriptor);
  if (!path) {
    const char* name = get_alloc_program_name();
    std::fprintf(stderr, "%s%scannot create a temporary file in %s: %s\n", name,
                 *name ? ": " : "", temp_directory(), std::strerror(errno));
    exit_with_hook(1);
  }
  return path;
}

char* create_temp_file(const char* suffix) {
  int fd;
  char* path = create_temp_file_open(suffix, &fd);
  if (close(fd) != 0) {
    const char* name = get_alloc_program_name();
    std::fprintf(stderr, "%s%scannot close the temporary file %s: %s\n", name,
                 *name ? ": " : "", path, std::strerror(errno));
    // The caller never learns the name on this path, so the file has to be removed here.
    unlink(path);
    exit_with_hook(1);
  }
  return path;
}

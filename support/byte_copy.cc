// Copying the whole contents of one open file into another.
#include "support/byte_copy.h"

#include <unistd.h>

#include <cerrno>

namespace {

// A pipe or a terminal has no position to go back to: it is used from where it is.
bool rewind(int fd) { return lseek(fd, 0, SEEK_SET) >= 0 || errno == ESPIPE; }

}  // namespace

bool copy_descriptor_bytes(int from_fd, int to_fd, uint64_t* written) {
  uint64_t ignored;
  if (written == nullptr) written = &ignored;
  *written = 0;
  if (!rewind(from_fd) || !rewind(to_fd)) return false;
  char buffer[8192];
  while (true) {
    ssize_t got = read(from_fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(to_fd, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (put == 0) {
        errno = ENOSPC;
        return false;
      }
      done += put;
      *written += static_cast<uint64_t>(put);
    }
  }
}

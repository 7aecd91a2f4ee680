// Putting a finished temporary file in the place of the file it replaces.
//
// Nothing here works on a path that somebody else could have swapped since it was looked
// at: the temporary file is handled through its descriptor, and the byte copy writes only
// into the very file that was looked at first.
#include "questry/recast/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "questry/common/messages.h"

namespace {

struct timespec_pair {
  struct timespec times[2];
};

timespec_pair times_of(const struct stat* st) {
  timespec_pair t;
  t.times[0].tv_sec = st->st_atime;
  t.times[0].tv_nsec = 0;
  t.times[1].tv_sec = st->st_mtime;
  t.times[1].tv_nsec = 0;
  return t;
}

// Copies every byte of from_fd (from its start) into to_fd; false with errno set.
bool copy_bytes(int from_fd, int to_fd) {
  if (lseek(from_fd, 0, SEEK_SET) < 0) return false;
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
    }
  }
}

}  // namespace

void copy_file_times(const char* path, const struct stat* st) {
  timespec_pair t = times_of(st);
  if (utimensat(AT_FDCWD, path, t.times, 0) != 0)
    nonfatal_message("%s: cannot set time: %s", path, std::strerror(errno));
}

void copy_file_times_fd(int fd, const char* path, const struct stat* st) {
  timespec_pair t = times_of(st);
  if (futimens(fd, t.times) != 0)
    nonfatal_message("%s: cannot set time: %s", path, std::strerror(errno));
}

int replace_file(const char* from, int from_fd, const char* to, bool preserve_dates,
                 bool* kept_from) {
  *kept_from = false;
  struct stat old;
  bool exists = lstat(to, &old) == 0;
  if (!exists || (S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) && old.st_nlink == 1)) {
    if (exists) {
      // Owner and permissions go on before the new file takes the name, so it is never
      // visible with other rights than the old one had.
      fchmod(from_fd, old.st_mode & 0777);
      if (fchown(from_fd, old.st_uid, old.st_gid) == 0) fchmod(from_fd, old.st_mode & 07777);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      fchmod(from_fd, 0666 & ~mask);
    }
    int result = rename(from, to);
    if (result != 0) {
      nonfatal_message("unable to rename '%s' reason: %s", to, std::strerror(errno));
      unlink(from);
    }
    return result;
  }

  // Byte copy into the existing file, through links. Only the file that stat sees at this
  // moment is written, and only after the open confirmed it is that file.
  int saved_errno = 0;
  bool truncated = false;
  struct stat target;
  int to_fd = -1;
  if (stat(to, &target) != 0) {
    saved_errno = errno;
  } else if (!S_ISREG(target.st_mode)) {
    saved_errno = EINVAL;
  } else {
    to_fd = open(to, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (to_fd < 0) {
      saved_errno = errno;
    } else {
      struct stat opened;
      if (fstat(to_fd, &opened) != 0) {
        saved_errno = errno;
      } else if (opened.st_dev != target.st_dev || opened.st_ino != target.st_ino ||
                 !S_ISREG(opened.st_mode)) {
        saved_errno = EBUSY;
      } else if (ftruncate(to_fd, 0) != 0) {
        saved_errno = errno;
      } else {
        truncated = true;
        if (!copy_bytes(from_fd, to_fd)) saved_errno = errno;
      }
    }
  }
  if (to_fd >= 0) {
    if (saved_errno == 0 && preserve_dates) copy_file_times_fd(to_fd, to, &target);
    if (close(to_fd) != 0 && saved_errno == 0) saved_errno = errno;
  }
  if (saved_errno == 0) {
    unlink(from);
    return 0;
  }
  nonfatal_message("unable to copy file '%s' reason: %s", to, std::strerror(saved_errno));
  if (preserve_dates && truncated) copy_file_times(to, &target);
  if (truncated) {
    nonfatal_message("the new contents of '%s' are kept in '%s'", to, from);
    *kept_from = true;
  } else {
    unlink(from);
  }
  return -1;
}

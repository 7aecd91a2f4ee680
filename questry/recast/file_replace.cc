// Putting a finished temporary file in the place of the file it replaces.
//
// Nothing here works on a path that somebody else could have swapped since it was looked
// at: the temporary file is handled through its descriptor, and the byte copy writes only
// into the very file that was looked at first. The file replaced is never left half written
// when it can be helped: the byte copy takes the room it needs before it writes, and runs
// with the signals that would end the run held.
#include "questry/recast/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "questry/common/messages.h"
#include "support/byte_copy.h"
#include "support/temp_cleanup.h"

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

// Sets aside the room for `size` bytes in the file before a byte of it changes, so that a
// full file system refuses the copy while the file is still whole. Where the file system
// cannot set room aside, the copy goes on without. False with errno set.
bool reserve_room(int fd, off_t size) {
  if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return errno == EOPNOTSUPP || errno == ENOSYS;
}

// How far a copy back into the replaced file came.
enum class copy_back {
  untouched,  // not a byte of the file changed
  partial,    // the file is neither old nor new
  whole,      // every byte of the new contents is in place (only the close may have failed)
};

// Writes the bytes of from_fd over the regular file `to`, which stat showed as `target`:
// the old bytes are overwritten and the file cut to the new size, so that it keeps its
// inode, links and owner. Returns 0 or the error; *state tells how far it came.
int copy_into_place(const char* to, int from_fd, const struct stat* times,
                    const struct stat& target, copy_back* state) {
  *state = copy_back::untouched;
  if (!S_ISREG(target.st_mode)) return EINVAL;
  int to_fd = open(to, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (to_fd < 0) return errno;
  int error = 0;
  struct stat opened;
  struct stat source;
  if (fstat(to_fd, &opened) != 0 || fstat(from_fd, &source) != 0) {
    error = errno;
  } else if (opened.st_dev != target.st_dev || opened.st_ino != target.st_ino ||
             !S_ISREG(opened.st_mode)) {
    error = EBUSY;  // another file took the name after it was looked at
  } else if (!reserve_room(to_fd, source.st_size)) {
    error = errno;
  } else {
    uint64_t written = 0;
    if (!copy_descriptor_bytes(from_fd, to_fd, &written) || ftruncate(to_fd, source.st_size) != 0) {
      error = errno;
      if (written != 0) *state = copy_back::partial;
    } else {
      *state = copy_back::whole;
    }
  }
  if (error == 0 && times) copy_file_times_fd(to_fd, to, times);
  if (close(to_fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

void discard_temporary(const char* path) {
  if (int error = remove_temporary(path))
    nonfatal_message("cannot remove `%s': %s", path, std::strerror(error));
}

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

namespace {

// The replacement given up before `to` changed, for `error`: it is named with the reason, and
// the temporary file (closed unless from_fd is -1) goes. -1.
int keep_old_file(const char* from, int from_fd, const char* to, int error) {
  nonfatal_message("%s: %s", to, std::strerror(error));
  if (from_fd >= 0) close(from_fd);
  discard_temporary(from);
  return -1;
}

}  // namespace

int replace_file(const char* from, int from_fd, const char* to, const struct stat* times,
                 bool* kept_from) {
  *kept_from = false;
  // From here on `to` changes: a signal waits until it is whole again, and until the
  // temporary file is gone or known to be kept.
  signal_hold hold;
  struct stat old;
  bool exists = lstat(to, &old) == 0;
  if (!exists && errno != ENOENT) {
    // Without its mode and links the file cannot be replaced as it must be: it stays.
    return keep_old_file(from, from_fd, to, errno);
  }
  if (!exists || (S_ISREG(old.st_mode) && (old.st_mode & S_IWUSR) && old.st_nlink == 1)) {
    // Owner and permissions go on before the new file takes the name, so it is never
    // visible with other rights than the old one had.
    bool mode_set;
    if (exists) {
      mode_set = fchmod(from_fd, old.st_mode & 0777) == 0 &&
                 (fchown(from_fd, old.st_uid, old.st_gid) != 0 ||
                  fchmod(from_fd, old.st_mode & 07777) == 0);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode_set = fchmod(from_fd, 0666 & ~mask) == 0;
    }
    // A close that fails may have lost bytes of the new file: it does not take the name.
    if (!mode_set) return keep_old_file(from, from_fd, to, errno);
    if (close(from_fd) != 0) return keep_old_file(from, -1, to, errno);
    int result = rename(from, to);
    if (result == 0) {
      forget_temporary(from);
    } else {
      nonfatal_message("unable to rename '%s' reason: %s", to, std::strerror(errno));
      discard_temporary(from);
    }
    return result;
  }

  // Byte copy into the existing file, through links.
  struct stat target;
  copy_back state = copy_back::untouched;
  int error = stat(to, &target) != 0 ? errno : copy_into_place(to, from_fd, times, target, &state);
  // Its bytes have been read back whole, or are not wanted: its own close can lose nothing.
  close(from_fd);
  if (error == 0) {
    discard_temporary(from);
    return 0;
  }
  if (state == copy_back::whole) {
    // The file holds the new contents under every name; only its close failed.
    nonfatal_message("unable to close file '%s' reason: %s", to, std::strerror(error));
    discard_temporary(from);
    return -1;
  }
  nonfatal_message("unable to copy file '%s' reason: %s", to, std::strerror(error));
  if (state == copy_back::untouched) {
    discard_temporary(from);
    return -1;
  }
  if (times) copy_file_times(to, times);
  nonfatal_message("the new contents of '%s' are kept in '%s'", to, from);
  forget_temporary(from);
  *kept_from = true;
  return -1;
}

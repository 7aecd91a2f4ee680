// The open-file cache: at most ten C streams are open at once. Descriptors with an open
// stream form a ring ordered by use; when an eleventh stream is needed, the least recently
// used cacheable stream is closed (its position, and for inputs its modification time,
// remembered) and it is reopened by name when its descriptor is used again. A reopened file
// must be the same file (device and inode) that was opened first; outputs are reopened for
// update only, never recreated. Opening an output for the first time decides what happens to
// what its name leads to.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"

namespace {

mox_descriptor* cache_head = nullptr;  // most recently used; its lru_prev is the least
int cache_open_count = 0;

FILE* stream_of(const mox_descriptor* d) {
  FILE* const* stream = std::get_if<FILE*>(&d->stream);
  return stream ? *stream : nullptr;
}

void ring_insert_as_head(mox_descriptor* d) {
  if (cache_head == nullptr) {
    d->lru_next = d;
    d->lru_prev = d;
  } else {
    d->lru_next = cache_head;
    d->lru_prev = cache_head->lru_prev;
    d->lru_prev->lru_next = d;
    d->lru_next->lru_prev = d;
  }
  cache_head = d;
}

void ring_remove(mox_descriptor* d) {
  if (d->lru_next == d) {
    cache_head = nullptr;
  } else {
    d->lru_prev->lru_next = d->lru_next;
    d->lru_next->lru_prev = d->lru_prev;
    if (cache_head == d) cache_head = d->lru_next;
  }
  d->lru_next = nullptr;
  d->lru_prev = nullptr;
}

// False with errno set: ENOENT when another file has taken the name.
bool same_identity(const mox_descriptor* d, FILE* stream) {
  if (!d->file_identity_known) return true;
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) return false;
  if (d->file_device == status.st_dev && d->file_inode == status.st_ino) return true;
  errno = ENOENT;
  return false;
}

// Makes a new regular file at `path`; it never takes over a file that appeared meanwhile, and
// never follows a link.
int create_new_file(const char* path) {
  return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Opens what `path` leads to (through a link when `through_link`), for writing, when it is
// still the file that `expected` describes; -1 with errno set otherwise. A regular file is
// emptied once it is known to be that file. The open never waits (a FIFO that took the name
// meanwhile has no reader to wait for), and an output that has no positions to write at (a
// pipe, a terminal) is refused with "Illegal seek" before a byte is written: outputs are
// written at positions.
int open_existing(const char* path, const struct stat& expected, bool through_link) {
  bool regular = S_ISREG(expected.st_mode);
  int flags = (regular ? O_RDWR : O_WRONLY | O_NOCTTY) | O_NONBLOCK | O_CLOEXEC;
  if (!through_link) flags |= O_NOFOLLOW;
  int fd = open(path, flags);
  if (fd < 0) return -1;
  struct stat opened;
  int error = 0;
  if (fstat(fd, &opened) != 0)
    error = errno;
  else if (opened.st_dev != expected.st_dev || opened.st_ino != expected.st_ino)
    error = EBUSY;  // another file took the name after it was looked at
  else if (!regular && lseek(fd, 0, SEEK_CUR) < 0)
    error = errno;
  else if (regular && ftruncate(fd, 0) != 0)
    error = errno;
  else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Opens d's name as a new output, as mox_output_replaces_file and mox_output_written_in_place
// describe. Refused: a link that leads nowhere (EEXIST: nothing is ever created through a
// link), and a pipe, FIFO or socket (ESPIPE), before it is opened, so that a FIFO without a
// reader does not hold the run. When the old file cannot be removed, the removal's reason is
// the error. *through tells whether the output was reached through a link or is not a
// regular file, so that it is never reopened by name.
FILE* create_output(mox_descriptor* d, bool* through) {
  const char* path = d->file_name;
  *through = false;
  mox_output_place place = mox_look_at_output(path);
  int fd;
  if (!place.exists) {
    fd = create_new_file(path);
  } else if (!place.leads_somewhere) {
    errno = EEXIST;
    return nullptr;
  } else if (mox_output_without_positions(place)) {
    errno = ESPIPE;
    return nullptr;
  } else if (mox_output_replaces_file(place)) {
    if (unlink(path) != 0) return nullptr;
    fd = create_new_file(path);
  } else {
    fd = open_existing(path, place.file, place.through_link);
    *through = mox_output_written_through(place);
  }
  if (fd < 0) return nullptr;
  // A device may take writes only.
  FILE* stream = fdopen(fd, (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDWR ? "w+" : "w");
  if (stream == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

// Reopens an output that was created before, for update; a vanished output is not recreated.
FILE* reopen_output(mox_descriptor* d) {
  int fd = open(d->file_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "r+");
  if (stream == nullptr) {
    int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

}  // namespace

mox_output_place mox_look_at_output(const char* path) {
  mox_output_place place;
  if (lstat(path, &place.file) != 0) return place;
  place.exists = true;
  place.through_link = S_ISLNK(place.file.st_mode);
  place.leads_somewhere = !place.through_link || stat(path, &place.file) == 0;
  return place;
}

bool mox_output_replaces_file(const mox_output_place& place) {
  return place.exists && !place.through_link && S_ISREG(place.file.st_mode) &&
         place.file.st_size != 0;
}

bool mox_output_written_in_place(const mox_output_place& place) {
  return place.leads_somewhere && S_ISREG(place.file.st_mode) && !mox_output_replaces_file(place);
}

bool mox_output_without_positions(const mox_output_place& place) {
  return place.leads_somewhere && (S_ISFIFO(place.file.st_mode) || S_ISSOCK(place.file.st_mode));
}

bool mox_output_written_through(const mox_output_place& place) {
  return place.exists && (place.through_link || !S_ISREG(place.file.st_mode));
}

int mox_cache_open_count() { return cache_open_count; }

bool mox_cache_init(mox_descriptor* d) {
  if (stream_of(d) == nullptr) _mox_assertion_failed(__FILE__, __LINE__);
  if (cache_open_count >= mox_cache_max_open && !_mox_cache_close_lru()) return false;
  d->io = &mox_cache_io_table;
  ring_insert_as_head(d);
  ++cache_open_count;
  return true;
}

bool _mox_remember_identity(mox_descriptor* d, FILE* stream) {
  struct stat status;
  if (fstat(fileno(stream), &status) != 0) return false;
  d->file_identity_known = true;
  d->file_device = status.st_dev;
  d->file_inode = status.st_ino;
  return true;
}

bool _mox_cache_close_one(mox_descriptor* d) {
  bool ok = true;
  FILE* stream = stream_of(d);
  if (stream != nullptr && fclose(stream) != 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    ok = false;
  }
  ring_remove(d);
  d->stream = std::monostate{};
  --cache_open_count;
  return ok;
}

bool _mox_cache_close_lru() {
  if (cache_head == nullptr) return true;
  mox_descriptor* d = cache_head->lru_prev;
  while (!d->cacheable) {
    if (d == cache_head) return true;
    d = d->lru_prev;
  }
  // What fails here belongs to d, not to the operation that wanted the room: its error code
  // and errno stay as they were.
  const mox_error_code error = mox_get_error();
  const int saved_errno = errno;
  // A stream that cannot tell where it stands (-1) is closed all the same: its file is never
  // read again from a guessed place, and its close reports why.
  d->position = _mox_stream_tell(stream_of(d));
  if (d->position < 0 && d->evicted_close_error == 0) d->evicted_close_error = errno;
  if (d->direction == MOX_DIRECTION_NONE || d->direction == MOX_DIRECTION_READ) {
    d->mtime = mox_get_mtime(d);
    d->mtime_known = true;
  }
  // The room is made whatever the close answers; a failure belongs to d, whose own close
  // reports it.
  if (!_mox_cache_close_one(d) && d->evicted_close_error == 0) d->evicted_close_error = errno;
  mox_set_error(error);
  errno = saved_errno;
  return true;
}

FILE* mox_open_file(mox_descriptor* d) {
  d->cacheable = true;
  if (cache_open_count >= mox_cache_max_open && !_mox_cache_close_lru()) return nullptr;

  FILE* stream = nullptr;
  bool reopening = false;
  switch (d->direction) {
    case MOX_DIRECTION_NONE:
    case MOX_DIRECTION_READ:
      reopening = d->file_identity_known;
      stream = _mox_stream_open(d->file_name, "r");
      break;
    case MOX_DIRECTION_WRITE:
    case MOX_DIRECTION_BOTH:
      if (d->opened_once) {
        reopening = true;
        stream = reopen_output(d);
      } else {
        bool through = false;
        stream = create_output(d, &through);
        d->opened_once = true;
        if (through) d->cacheable = false;
      }
      break;
  }
  if (stream != nullptr &&
      (reopening ? !same_identity(d, stream) : !_mox_remember_identity(d, stream))) {
    int saved = errno;
    fclose(stream);
    stream = nullptr;
    errno = saved;
  }
  if (stream == nullptr) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  d->stream = stream;
  if (!mox_cache_init(d)) {
    fclose(stream);
    d->stream = std::monostate{};
    return nullptr;
  }
  return stream;
}

bool mox_cache_close(mox_descriptor* d) {
  bool closed = d->io != &mox_cache_io_table || stream_of(d) == nullptr || _mox_cache_close_one(d);
  if (closed && d->evicted_close_error != 0) {
    errno = d->evicted_close_error;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  return closed;
}

bool mox_cache_close_all() {
  bool ok = true;
  while (cache_head != nullptr) {
    if (!mox_cache_close(cache_head)) ok = false;
  }
  return ok;
}

namespace {

// Puts a reopened stream where its descriptor's stream stood when it was closed; false with
// errno set, also when that place was lost.
bool restore_position(mox_descriptor* owner, FILE* stream) {
  if (owner->position < 0) {
    errno = owner->evicted_close_error != 0 ? owner->evicted_close_error : EINVAL;
    return false;
  }
  return _mox_stream_seek(stream, owner->position, SEEK_SET) == 0;
}

}  // namespace

FILE* mox_cache_lookup_worker(mox_descriptor* d, int flags) {
  if (d->flags & FILE_IN_MEMORY) _mox_internal_error(__FILE__, __LINE__, "mox_cache_lookup_worker");
  mox_descriptor* owner = d->containing_archive ? d->containing_archive : d;
  // Nested members: the stream belongs to the outermost archive.
  while (owner->containing_archive != nullptr) owner = owner->containing_archive;

  FILE* stream = stream_of(owner);
  if (stream != nullptr) {
    if (owner != cache_head) {
      ring_remove(owner);
      ring_insert_as_head(owner);
    }
    return stream;
  }
  if (flags & CACHE_NO_OPEN) return nullptr;

  stream = owner->cacheable ? mox_open_file(owner) : nullptr;
  if (stream == nullptr && !owner->cacheable) {
    // A stream the cache did not open by name was closed behind its back: nothing to reopen.
    errno = EBADF;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
  }
  if (stream != nullptr && !(flags & CACHE_NO_SEEK) && !restore_position(owner, stream) &&
      !(flags & CACHE_NO_SEEK_ERROR)) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    stream = nullptr;
  }
  if (stream == nullptr) {
    mox_error_handler("reopening %B: %s\n", d, mox_error_message(mox_get_error()));
    return nullptr;
  }
  return stream;
}

// ---- the I/O table of cached streams ----

namespace {

FILE* cached_stream(mox_descriptor* d, int flags) {
  if (d == cache_head) return stream_of(d);
  return mox_cache_lookup_worker(d, flags);
}

// Clears what tells that a transfer failed: the stream's error flag, which stays set after a
// failure the stream itself got over (a read while it seeks), and errno.
void before_transfer(FILE* stream) {
  clearerr(stream);
  errno = 0;
}

// Whether a stream transfer that came short failed. The stream's error flag says so, and so
// does an errno the transfer set: a stream that must move back over what it read ahead before
// it writes comes short without the flag when that seek fails.
bool transfer_failed(FILE* stream) { return ferror(stream) || errno != 0; }

int64_t cache_read(mox_descriptor* d, void* destination, int64_t count) {
  if (count == 0) return 0;
  FILE* stream = cached_stream(d, 0);
  if (stream == nullptr) return 0;
  before_transfer(stream);
  size_t got = fread(destination, 1, static_cast<size_t>(count), stream);
  if (static_cast<int64_t>(got) < count && transfer_failed(stream)) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return -1;
  }
  return static_cast<int64_t>(got);
}

int64_t cache_write(mox_descriptor* d, const void* data, int64_t count) {
  FILE* stream = cached_stream(d, 0);
  if (stream == nullptr) return 0;
  before_transfer(stream);
  size_t written = fwrite(data, 1, static_cast<size_t>(count), stream);
  if (static_cast<int64_t>(written) < count && transfer_failed(stream)) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return -1;
  }
  return static_cast<int64_t>(written);
}

mox_file_offset cache_tell(mox_descriptor* d) {
  FILE* stream = cached_stream(d, CACHE_NO_OPEN);
  if (stream == nullptr) return d->position;
  return _mox_stream_tell(stream);
}

int cache_seek(mox_descriptor* d, mox_file_offset offset, int whence) {
  FILE* stream = cached_stream(d, whence == SEEK_CUR ? 0 : CACHE_NO_SEEK);
  if (stream == nullptr) return -1;
  return _mox_stream_seek(stream, offset, whence);
}

bool cache_close(mox_descriptor* d) { return mox_cache_close(d); }

int cache_flush(mox_descriptor* d) {
  FILE* stream = cached_stream(d, CACHE_NO_OPEN);
  if (stream == nullptr) return 0;
  int result = fflush(stream);
  if (result < 0) mox_set_error(MOX_ERROR_SYSTEM_CALL);
  return result;
}

int cache_stat(mox_descriptor* d, struct stat* buffer) {
  FILE* stream = cached_stream(d, CACHE_NO_SEEK_ERROR);
  if (stream == nullptr) return -1;
  int result = fstat(fileno(stream), buffer);
  if (result < 0) mox_set_error(MOX_ERROR_SYSTEM_CALL);
  return result;
}

}  // namespace

const mox_io_table mox_cache_io_table = {
    cache_read, cache_write, cache_tell, cache_seek, cache_close, cache_flush, cache_stat,
};

bool _mox_fix_executable_mode(mox_descriptor* d) {
  FILE* stream = cached_stream(d, CACHE_NO_SEEK | CACHE_NO_SEEK_ERROR);
  if (stream == nullptr) return true;  // the lookup has reported why
  struct stat status;
  // A device written as an output keeps its mode.
  if (fstat(fileno(stream), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fileno(stream), (status.st_mode & 0777) | (0111 & ~mask)) == 0) return true;
  mox_set_error(MOX_ERROR_SYSTEM_CALL);
  return false;
}

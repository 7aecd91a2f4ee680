// Opening descriptors for reading (by name, on a caller's fd or stream, through callbacks),
// creating outputs (by name, on a caller's fd, in memory), turning an in-memory output into
// an input, and closing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/recognize.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

mox_direction direction_of_mode(const char* mode) {
  if ((mode[0] == 'a' || mode[0] == 'r' || mode[0] == 'w') && mode[1] == '+') {
    return MOX_DIRECTION_BOTH;
  }
  if (mode[0] == 'r' && mode[1] == '\0') return MOX_DIRECTION_READ;
  return MOX_DIRECTION_WRITE;
}

bool is_directory(const char* path) {
  struct stat status;
  return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

// Closes a stream that never made it into a descriptor, keeping errno for the report.
void discard_stream(FILE* stream) {
  int saved = errno;
  fclose(stream);
  errno = saved;
}

// Every way of opening starts the same: a fresh descriptor bound to the named target (or the
// default one), gone again when no such target exists.
mox_descriptor* new_descriptor_for_target(const char* target_name) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  if (mox_find_target(target_name, d) == nullptr) {
    _mox_delete_descriptor(d);
    return nullptr;
  }
  return d;
}

}  // namespace

mox_descriptor* _mox_open_common(const char* path, const char* target_name, const char* mode,
                                 int fd) {
  if (is_directory(path)) {
    mox_set_error(MOX_ERROR_FORMAT_NOT_RECOGNIZED);
    return nullptr;
  }
  mox_descriptor* d = new_descriptor_for_target(target_name);
  if (d == nullptr) return nullptr;
  FILE* stream = fd == -1 ? _mox_stream_open(path, mode) : fdopen(fd, mode);
  if (stream == nullptr) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    _mox_delete_descriptor(d);
    return nullptr;
  }
  d->stream = stream;
  d->file_name = path;
  d->direction = direction_of_mode(mode);
  if (fd == -1) {
    if (!_mox_remember_identity(d, stream)) {
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      discard_stream(stream);
      d->stream = std::monostate{};
      _mox_delete_descriptor(d);
      return nullptr;
    }
  }
  if (!mox_cache_init(d)) {
    discard_stream(stream);
    d->stream = std::monostate{};
    _mox_delete_descriptor(d);
    return nullptr;
  }
  d->opened_once = true;
  d->cacheable = fd == -1;
  return d;
}

mox_descriptor* mox_open_for_reading(const char* path, const char* target_name) {
  return _mox_open_common(path, target_name, "r", -1);
}

mox_descriptor* mox_fdopenr(const char* path, const char* target_name, int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  const char* mode;
  switch (flags & O_ACCMODE) {
    case O_RDONLY: mode = "r"; break;
    case O_WRONLY:
    case O_RDWR: mode = "r+"; break;
    default:
      // No such access mode exists on this system; refuse it like a failed system call.
      errno = EINVAL;
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      return nullptr;
  }
  return _mox_open_common(path, target_name, mode, fd);
}

mox_descriptor* mox_open_stream_for_reading(const char* path, const char* target_name,
                                            FILE* stream) {
  mox_descriptor* d = new_descriptor_for_target(target_name);
  if (d == nullptr) return nullptr;
  d->stream = stream;
  d->file_name = path;
  d->direction = MOX_DIRECTION_READ;
  if (!mox_cache_init(d)) {
    d->stream = std::monostate{};
    _mox_delete_descriptor(d);
    return nullptr;
  }
  return d;
}

mox_descriptor* mox_open_with_callbacks(const char* path, const char* target_name,
                                        mox_callback_open_fn open_fn, void* open_arg,
                                        mox_callback_read_fn read_at_fn,
                                        mox_callback_close_fn close_fn) {
  mox_descriptor* d = new_descriptor_for_target(target_name);
  if (d == nullptr) return nullptr;
  d->file_name = path;
  d->direction = MOX_DIRECTION_READ;
  void* handle = open_fn(d, open_arg);
  if (handle == nullptr) {
    _mox_delete_descriptor(d);
    return nullptr;
  }
  auto* record = mox_alloc_object<mox_callback_record>(d);
  if (record == nullptr) {
    if (close_fn != nullptr) close_fn(d, handle);
    _mox_delete_descriptor(d);
    return nullptr;
  }
  *record = {handle, read_at_fn, close_fn, 0};
  d->stream = record;
  d->io = &mox_callback_io_table;
  return d;
}

mox_descriptor* mox_open_for_writing(const char* path, const char* target_name) {
  mox_descriptor* d = new_descriptor_for_target(target_name);
  if (d == nullptr) return nullptr;
  d->file_name = path;
  d->direction = MOX_DIRECTION_WRITE;
  if (mox_open_file(d) == nullptr) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    _mox_delete_descriptor(d);
    return nullptr;
  }
  return d;
}

mox_descriptor* mox_open_fd_for_writing(const char* path, const char* target_name, int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || (flags & O_ACCMODE) != O_RDWR) {
    if (flags != -1) errno = EBADF;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  mox_descriptor* d = new_descriptor_for_target(target_name);
  if (d == nullptr) return nullptr;
  // Room in the cache first: once fdopen succeeds the stream owns fd, and the caller keeps
  // it only when the open fails.
  if (mox_cache_open_count() >= mox_cache_max_open && !_mox_cache_close_lru()) {
    _mox_delete_descriptor(d);
    return nullptr;
  }
  FILE* stream = fdopen(fd, "w+");
  if (stream == nullptr) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    _mox_delete_descriptor(d);
    return nullptr;
  }
  d->stream = stream;
  d->file_name = path;
  d->direction = MOX_DIRECTION_WRITE;
  mox_cache_init(d);  // cannot fail: there is room
  d->opened_once = true;
  return d;
}

mox_descriptor* mox_create_descriptor(const char* name, const mox_descriptor* templ) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  d->file_name = name;
  d->target = templ->target;
  d->direction = MOX_DIRECTION_NONE;
  mox_init_format(d, MOX_FORMAT_OBJECT);
  return d;
}

bool mox_make_writable(mox_descriptor* d) {
  if (d->direction != MOX_DIRECTION_NONE) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  auto* memory = static_cast<mox_memory_buffer*>(calloc(1, sizeof(mox_memory_buffer)));
  if (memory == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  d->stream = memory;
  d->flags |= FILE_IN_MEMORY;
  d->direction = MOX_DIRECTION_WRITE;
  d->position = 0;
  return true;
}

bool mox_make_readable(mox_descriptor* d) {
  if (d->direction != MOX_DIRECTION_WRITE || !(d->flags & FILE_IN_MEMORY)) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (!d->target->write_contents[d->format](*d)) return false;
  if (!d->target->release_format_data(*d)) return false;

  d->architecture = &mox_unknown_architecture;
  d->position = 0;
  d->format = MOX_FORMAT_UNKNOWN;
  d->containing_archive = nullptr;
  d->origin = 0;
  d->opened_once = false;
  d->output_started = false;
  d->section_count = 0;
  d->user_data = nullptr;
  d->cacheable = false;
  d->flags = FILE_IN_MEMORY;
  d->mtime_known = false;
  d->target_is_default = true;
  d->direction = MOX_DIRECTION_READ;
  d->first_section = nullptr;
  d->symbol_count = 0;
  d->output_symbols = nullptr;
  d->private_data = nullptr;
  mox_clear_section_list(d);
  mox_recognize(d, MOX_FORMAT_OBJECT);
  return true;
}

namespace {

// Writes the contents and releases the format data: when either fails the descriptor stays
// open and allocated, so the caller may report and decide.
bool finish_format(mox_descriptor* d) {
  if (d->direction == MOX_DIRECTION_WRITE || d->direction == MOX_DIRECTION_BOTH) {
    if (!d->target->write_contents[d->format](*d)) return false;
  }
  return d->target->release_format_data(*d);
}

// Sets the execute bits of an executable output through its open file, just before closing;
// false when the file refused them.
bool fix_mode_if_executable(mox_descriptor* d) {
  if (d->direction == MOX_DIRECTION_WRITE && (d->flags & FILE_EXECUTABLE) &&
      !(d->flags & FILE_IN_MEMORY)) {
    return _mox_fix_executable_mode(d);
  }
  return true;
}

// Closes the file and deletes the descriptor, whatever the result: the close's, or false
// when an executable output could not be given its mode (a program that cannot run is no
// finished output).
bool close_and_delete(mox_descriptor* d) {
  bool result = true;
  if (!(d->flags & FILE_IN_MEMORY)) {
    bool mode_set = fix_mode_if_executable(d);
    int mode_error = errno;
    result = d->io == nullptr || d->io->close(d);
    if (result && !mode_set) {
      errno = mode_error;
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      result = false;
    }
  }
  _mox_delete_descriptor(d);
  return result;
}

}  // namespace

bool mox_close(mox_descriptor* d) {
  if (!finish_format(d)) return false;
  return close_and_delete(d);
}

bool mox_close(mox_descriptor_ptr& d) {
  if (!finish_format(d.get())) return false;
  return close_and_delete(d.release());
}

bool mox_close_without_writing(mox_descriptor* d) {
  if (d == nullptr) return true;
  fix_mode_if_executable(d);
  // Callback-backed descriptors hand their handle back to the caller's close function.
  bool result = d->io == &mox_callback_io_table ? d->io->close(d) : mox_cache_close(d);
  _mox_delete_descriptor(d);
  return result;
}

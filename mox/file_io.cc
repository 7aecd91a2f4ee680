// Descriptor-level reads, writes and seeks over the three kinds of backing: C streams (through
// the descriptor's I/O table, normally the open-file cache), growable memory buffers, and the
// caller callbacks of descriptors opened with mox_open_with_callbacks.

#include "mox/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"

namespace {

// Null when the stream variant holds anything else, so callers must handle a descriptor flagged as
// in memory that has no buffer.
mox_memory_buffer* memory_of(mox_descriptor* d) {
  mox_memory_buffer* const* memory = std::get_if<mox_memory_buffer*>(&d->stream);
  return memory ? *memory : nullptr;
}

bool in_memory(const mox_descriptor* d) { return (d->flags & FILE_IN_MEMORY) != 0; }

// Makes room for `new_size` bytes. Storage grows in 128-byte steps and at least doubles, so
// long runs of small writes stay linear; byte_count is set exactly. A size beyond the 32-bit
// byte count cannot be represented and fails.
bool grow_memory(mox_memory_buffer* memory, int64_t new_size) {
  // A refused or failed growth also drops byte_count to 0: the storage stays allocated, but later
  // reads find an empty buffer.
  if (new_size < 0 || new_size > static_cast<int64_t>(UINT32_MAX)) {
    memory->byte_count = 0;
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  // Rounds up to a multiple of 128: 130 becomes 257 with its low seven bits cleared, 256, while
  // 128 stays 128. With a capacity of 256, a size of 300 wants 384, but doubling wins and 512
  // bytes are allocated.
  size_t wanted = (static_cast<size_t>(new_size) + 127) & ~static_cast<size_t>(127);
  if (wanted > memory->capacity) {
    size_t capacity = memory->capacity * 2;
    if (capacity < wanted) capacity = wanted;
    // The result goes to a separate pointer because a failed realloc leaves the old block valid,
    // and memory->buffer must go on owning it.
    void* grown = realloc(memory->buffer, capacity);
    if (grown == nullptr) {
      memory->byte_count = 0;
      mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
      return false;
    }
    // Bytes between the old end and a seek target read as zeros.
    memset(static_cast<uint8_t*>(grown) + memory->capacity, 0, capacity - memory->capacity);
    memory->buffer = static_cast<uint8_t*>(grown);
    memory->capacity = capacity;
  }
  memory->byte_count = static_cast<mox_size>(new_size);
  return true;
}

bool is_member(const mox_descriptor* d) { return d->containing_archive != nullptr; }

}  // namespace

// Reads at the descriptor's position and moves it by what was got. With 100 bytes in memory and
// the position at 90, a request for 20 sets the truncation error, returns 10 and leaves the
// position at 100. A short count from an I/O table is returned without setting an error here, and
// -1 leaves the position alone.
int64_t mox_read(void* destination, int64_t size, mox_descriptor* d) {
  if (size < 0) size = 0;
  if (in_memory(d)) {
    mox_memory_buffer* memory = memory_of(d);
    int64_t available = memory ? memory->byte_count : 0;
    int64_t left = d->position < available ? available - d->position : 0;
    if (size > left) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      size = left;
    }
    // A missing buffer gives size 0 by now, so this test also keeps the null pointer from being
    // followed.
    if (size > 0) memcpy(destination, memory->buffer + d->position, static_cast<size_t>(size));
    d->position += size;
    return size;
  }
  if (d->io == nullptr) return 0;
  int64_t got = d->io->read(d, destination, size);
  if (got == -1) return -1;
  d->position += got;
  return got;
}

int64_t mox_write(const void* data, int64_t size, mox_descriptor* d) {
  if (size < 0) size = 0;
  if (in_memory(d)) {
    mox_memory_buffer* memory = memory_of(d);
    if (memory == nullptr) {
      errno = ENOSPC;
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      return 0;
    }
    // Keeps the sum below from overflowing. A write cut here ends at INT64_MAX, which grow_memory
    // then refuses.
    if (d->position > INT64_MAX - size) size = INT64_MAX - d->position;
    int64_t end = d->position + size;
    // Overwriting bytes inside the buffer leaves byte_count as it is; only a write past the end
    // extends it.
    if (end > memory->byte_count && !grow_memory(memory, end)) return 0;
    if (size > 0) memcpy(memory->buffer + d->position, data, static_cast<size_t>(size));
    d->position += size;
    return size;
  }
  int64_t written = d->io ? d->io->write(d, data, size) : -1;
  // A short write still advances the position by the bytes taken, so the descriptor stays in step
  // with its backing even though an error is reported.
  if (written != -1) d->position += written;
  if (written != size) {
    // A write the system refused keeps its reason (past a file size limit, "File too
    // large"); one that took fewer bytes than it was given without a reason is reported as a
    // full disk.
    if (written != -1 || d->io == nullptr) errno = ENOSPC;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
  }
  return written;
}

// Takes the position from the backing and stores it in the descriptor. A member's position counts
// from its own start: with an origin of 68, file position 100 becomes 32.
mox_file_offset mox_tell(mox_descriptor* d) {
  if (in_memory(d)) return d->position;
  if (d->io == nullptr) return 0;
  mox_file_offset position = d->io->tell(d);
  if (is_member(d)) position -= d->origin;
  d->position = position;
  return position;
}

int mox_seek(mox_descriptor* d, mox_file_offset offset, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) {
    _mox_assertion_failed(__FILE__, __LINE__);
    return -1;
  }
  if (whence == SEEK_CUR && offset == 0) return 0;

  if (in_memory(d)) {
    mox_memory_buffer* memory = memory_of(d);
    mox_file_offset target = offset;
    if (whence == SEEK_CUR) {
      // Tested before adding, since signed overflow is undefined: at INT64_MAX - 5, an offset of
      // 10 is refused and the position stays put.
      if ((offset > 0 && d->position > INT64_MAX - offset) ||
          (offset < 0 && d->position < INT64_MIN - offset)) {
        mox_set_error(MOX_ERROR_FILE_TRUNCATED);
        return -1;
      }
      target = d->position + offset;
    }
    if (target < 0) {
      mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return -1;
    }
    int64_t available = memory ? memory->byte_count : 0;
    if (target > available) {
      // A writable buffer is extended to the target. Otherwise the position stops at the end:
      // seeking to 150 in 100 readable bytes leaves it at 100 and fails.
      if ((d->direction == MOX_DIRECTION_WRITE || d->direction == MOX_DIRECTION_BOTH) &&
          memory != nullptr) {
        if (!grow_memory(memory, target)) return -1;
      } else {
        d->position = available;
        mox_set_error(MOX_ERROR_FILE_TRUNCATED);
        return -1;
      }
    }
    d->position = target;
    return 0;
  }

  // Members share the outermost archive's stream, so another descriptor may have moved it and
  // d->position does not prove where it stands. Archives and members therefore skip the shortcut
  // below and really seek.
  bool passes_on = d->format == MOX_FORMAT_ARCHIVE || is_member(d);
  if (!passes_on && whence == SEEK_SET && offset == d->position) return 0;
  mox_file_offset file_offset = offset;
  // Only an absolute offset needs the member's origin; a relative one is the same distance in the
  // file.
  if (whence == SEEK_SET && is_member(d)) file_offset += d->origin;
  int result = d->io ? d->io->seek(d, file_offset, whence) : -1;
  if (result == 0) {
    d->position = whence == SEEK_SET ? offset : d->position + offset;
    return 0;
  }
  // Saved first because the mox_tell that resynchronises the position after the failure may change
  // errno. EINVAL, also used when there is no I/O table, is reported as a truncated file.
  int saved_errno = d->io ? errno : EINVAL;
  mox_tell(d);
  errno = saved_errno;
  mox_set_error(saved_errno == EINVAL ? MOX_ERROR_FILE_TRUNCATED : MOX_ERROR_SYSTEM_CALL);
  return -1;
}

int mox_flush(mox_descriptor* d) {
  if (in_memory(d) || d->io == nullptr) return 0;
  return d->io->flush(d);
}

int mox_stat(mox_descriptor* d, struct stat* buffer) {
  // A memory buffer has no file to describe, so asking ends the process.
  if (in_memory(d)) _mox_internal_error(__FILE__, __LINE__, "mox_stat");
  if (d->io == nullptr) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return -1;
  }
  int result = d->io->stat(d, buffer);
  if (result < 0) mox_set_error(MOX_ERROR_SYSTEM_CALL);
  return result;
}

// Returns 0 when the time cannot be had. The value fetched here is not marked known, so the next
// call asks again; the open-file cache marks it when it closes an input's stream to make room.
int32_t mox_get_mtime(mox_descriptor* d) {
  if (d->mtime_known) return d->mtime;
  if (d->io == nullptr) return 0;
  struct stat buffer;
  if (d->io->stat(d, &buffer) < 0) return 0;
  // Stored times are 32-bit seconds.
  d->mtime = static_cast<int32_t>(buffer.st_mtime);
  return d->mtime;
}

// A result of 0 may mean an empty file or a failure; mox_find_file_size tells them apart.
int64_t mox_get_file_size(mox_descriptor* d) {
  int64_t size;
  return mox_find_file_size(d, &size) ? size : 0;
}

bool mox_find_file_size(mox_descriptor* d, int64_t* size) {
  *size = 0;
  if (in_memory(d)) {
    mox_memory_buffer* memory = memory_of(d);
    if (memory != nullptr) *size = memory->byte_count;
    return true;
  }
  if (d->io == nullptr) return true;
  // Only a read-only descriptor keeps its size, since writing can change that of others.
  bool read_only = d->direction == MOX_DIRECTION_READ;
  if (read_only && d->file_size_known) {
    *size = d->file_size;
    return true;
  }
  struct stat buffer;
  if (d->io->stat(d, &buffer) < 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  if (read_only) {
    d->file_size = buffer.st_size;
    d->file_size_known = true;
  }
  *size = buffer.st_size;
  return true;
}

// False for callback descriptors, whose zeroed status has no regular-file mode, although
// mox_find_file_size succeeds for them with size 0.
bool mox_has_file_size(mox_descriptor* d) {
  if (in_memory(d)) return true;
  struct stat buffer;
  return d->io != nullptr && d->io->stat(d, &buffer) == 0 && S_ISREG(buffer.st_mode);
}

FILE* _mox_stream_open(const char* path, const char* mode) { return fopen(path, mode); }

int _mox_stream_seek(FILE* stream, int64_t offset, int whence) {
  return fseeko(stream, static_cast<off_t>(offset), whence);
}

int64_t _mox_stream_tell(FILE* stream) { return ftello(stream); }

// ---- callback backing ----

namespace {

mox_callback_record* callbacks_of(mox_descriptor* d) {
  mox_callback_record* const* record = std::get_if<mox_callback_record*>(&d->stream);
  return record ? *record : nullptr;
}

int64_t callback_read(mox_descriptor* d, void* destination, int64_t count) {
  mox_callback_record* record = callbacks_of(d);
  if (record == nullptr) return -1;
  // The callback is told where to read from, so the record carries the position between calls; a
  // negative answer leaves it unmoved.
  int64_t got = record->read_at(d, record->handle, destination, count, record->position);
  if (got >= 0) record->position += got;
  return got;
}

// A descriptor read through callbacks has nothing to write to.
int64_t callback_write(mox_descriptor*, const void*, int64_t) {
  // mox_write keeps this errno because the answer is -1 and not a short count.
  errno = EBADF;
  return -1;
}

mox_file_offset callback_tell(mox_descriptor* d) {
  mox_callback_record* record = callbacks_of(d);
  return record ? record->position : 0;
}

// Only moves the recorded position. No range is checked, so an offset outside the data is first
// met by read_at.
int callback_seek(mox_descriptor* d, mox_file_offset offset, int whence) {
  mox_callback_record* record = callbacks_of(d);
  if (record == nullptr) return -1;
  if (whence == SEEK_SET) {
    record->position = offset;
  } else if (whence == SEEK_CUR) {
    record->position += offset;
  } else {
    return -1;
  }
  return 0;
}

bool callback_close(mox_descriptor* d) {
  mox_callback_record* record = callbacks_of(d);
  int result = 0;
  if (record != nullptr && record->close != nullptr) result = record->close(d, record->handle);
  // Dropped whatever the callback answered, so a second close finds no record and does not call it
  // again.
  d->stream = std::monostate{};
  return result == 0;
}

int callback_flush(mox_descriptor*) { return 0; }

int callback_stat(mox_descriptor*, struct stat* buffer) {
  memset(buffer, 0, sizeof *buffer);
  return 0;
}

}  // namespace

// The initialisers are positional and must keep the member order of mox_io_table.
const mox_io_table mox_callback_io_table = {
    callback_read, callback_write, callback_tell, callback_seek,
    callback_close, callback_flush, callback_stat,
};

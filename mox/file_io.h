// Positioned file access for descriptors over three kinds of backing (C streams, growable
// memory buffers, caller callbacks) and the open-file cache that keeps at most ten streams
// open, closing the least recently used one and reopening it transparently when needed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "mox/types.h"

struct mox_io_table {
  int64_t (*read)(mox_descriptor* d, void* destination, int64_t count);
  int64_t (*write)(mox_descriptor* d, const void* data, int64_t count);
  mox_file_offset (*tell)(mox_descriptor* d);
  int (*seek)(mox_descriptor* d, mox_file_offset offset, int whence);
  bool (*close)(mox_descriptor* d);
  int (*flush)(mox_descriptor* d);
  int (*stat)(mox_descriptor* d, struct stat* buffer);
};

extern const mox_io_table mox_cache_io_table;
extern const mox_io_table mox_callback_io_table;

// ---- descriptor-level access ----
int64_t mox_read(void* destination, int64_t size, mox_descriptor* d);
int64_t mox_write(const void* data, int64_t size, mox_descriptor* d);
mox_file_offset mox_tell(mox_descriptor* d);
int mox_seek(mox_descriptor* d, mox_file_offset offset, int whence);
int mox_flush(mox_descriptor* d);
int mox_stat(mox_descriptor* d, struct stat* buffer);
int32_t mox_get_mtime(mox_descriptor* d);
int64_t mox_get_file_size(mox_descriptor* d);
// The same size, told apart from a failure: false, with the error set, when the stat of the
// file fails (mox_get_file_size answers 0 then, as for a backing that has no size).
bool mox_find_file_size(mox_descriptor* d, int64_t* size);
// Whether the file has a size of its own (a regular file, or memory): a device or a pipe
// written as an output has none, and takes what is written as it comes.
bool mox_has_file_size(mox_descriptor* d);

// What a name given as an output leads to, looked at before it is opened. Every program that
// writes an output decides from this what opening it does there, and what a failed run must
// undo.
struct mox_output_place {
  bool exists = false;           // something is at the name: a file, or a symbolic link
  bool through_link = false;     // the name is a symbolic link
  bool leads_somewhere = false;  // what the name leads to exists; `file` describes it
  struct stat file = {};
};
mox_output_place mox_look_at_output(const char* path);
// A non-empty regular file at the name itself: it is removed and a new file takes the name,
// so that other names of the old file keep the old contents. Anything else that is there is
// written through and keeps its place; a symbolic link is never removed or replaced.
bool mox_output_replaces_file(const mox_output_place& place);
// A regular file written where it stands: reached through a link, or an empty file at the
// name. It is emptied when opened.
bool mox_output_written_in_place(const mox_output_place& place);
// A pipe, FIFO or socket, which has no positions to write at: such an output is refused
// ("Illegal seek", ESPIPE) before it is opened, as the open of a FIFO without a reader would
// wait for one.
bool mox_output_without_positions(const mox_output_place& place);
// An output that is written through and never replaced: a symbolic link (such as /dev/stdout
// or /proc/self/fd/1) or anything but a regular file (a device). What such an output needs
// while it is made (a temporary file, a directory of archive members) does not go beside its
// name, whose directory may be one where nothing can be made (/proc/self/fd) or the system's
// (/dev), and nothing is ever renamed over it.
bool mox_output_written_through(const mox_output_place& place);

FILE* _mox_stream_open(const char* path, const char* mode);
int _mox_stream_seek(FILE* stream, int64_t offset, int whence);
int64_t _mox_stream_tell(FILE* stream);

// ---- cache ----
inline constexpr int mox_cache_max_open = 10;

enum : int {
  CACHE_NO_OPEN = 1,        // do not reopen a closed stream
  CACHE_NO_SEEK = 2,        // do not restore the position after reopening
  CACHE_NO_SEEK_ERROR = 4,  // a failed position restore is not an error
};

bool mox_cache_init(mox_descriptor* d);
FILE* mox_open_file(mox_descriptor* d);
bool mox_cache_close(mox_descriptor* d);
bool mox_cache_close_all();
FILE* mox_cache_lookup_worker(mox_descriptor* d, int flags);
bool _mox_cache_close_one(mox_descriptor* d);
// Records which file the stream is (device and inode), so that a reopen by name can tell a
// replaced file; false, with errno set, when the file cannot be looked at.
bool _mox_remember_identity(mox_descriptor* d, FILE* stream);
bool _mox_cache_close_lru();

// Number of streams the cache holds open now.
int mox_cache_open_count();

// Sets the execute bits the umask allows on an executable output, through its open stream,
// just before it is closed; false with the error set when the file refuses its new mode.
bool _mox_fix_executable_mode(mox_descriptor* d);

// An I/O table that fails the n-th read, seek, tell or stat of the descriptors that use it
// (counted from 1 over all of them: an archive and its members share the archive's table), as
// a failing device does: -1 with errno EIO and the system-call error.
#pragma once

#include <cerrno>
#include <cstdint>

#include "mox/mox.h"

struct failing_io {
  static inline int countdown = 0;
  static inline const char* failed = nullptr;  // the kind of call that failed
  static bool fail_now(const char* kind) {
    if (--countdown != 0) return false;
    failed = kind;
    errno = EIO;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return true;
  }
  static int64_t read(mox_descriptor* d, void* destination, int64_t count) {
    return fail_now("read") ? -1 : mox_cache_io_table.read(d, destination, count);
  }
  static int seek(mox_descriptor* d, mox_file_offset offset, int whence) {
    return fail_now("seek") ? -1 : mox_cache_io_table.seek(d, offset, whence);
  }
  static mox_file_offset tell(mox_descriptor* d) {
    return fail_now("tell") ? -1 : mox_cache_io_table.tell(d);
  }
  static int stat(mox_descriptor* d, struct stat* buffer) {
    return fail_now("stat") ? -1 : mox_cache_io_table.stat(d, buffer);
  }
  // Fails the n-th call from now on.
  static void arm(int n) {
    countdown = n;
    failed = nullptr;
  }
  static const mox_io_table* table() {
    static const mox_io_table t = [] {
      mox_io_table copy = mox_cache_io_table;
      copy.read = read;
      copy.seek = seek;
      copy.tell = tell;
      copy.stat = stat;
      return copy;
    }();
    return &t;
  }
};

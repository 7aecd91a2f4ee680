// Helpers shared by the library-core tests: a scratch directory, small files, descriptors
// whose contents live in memory, and an error handler that records what it was given.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mox/mox.h"

namespace core_test {

// A fresh directory under the system's temporary directory, removed with everything in it.
class scratch_directory {
 public:
  scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moxcoreXXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline ino_t inode_of(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A bare descriptor of the given target, open for reading, with nothing behind it.
inline mox_descriptor* bare_descriptor(const mox_target_vector* target,
                                       mox_direction direction = MOX_DIRECTION_READ) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = target;
  d->direction = direction;
  d->format = MOX_FORMAT_OBJECT;
  return d;
}

// A descriptor whose file is `bytes` in memory, open for reading.
inline mox_descriptor* memory_descriptor(const mox_target_vector* target,
                                         const std::string& bytes) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = target;
  mox_make_writable(d);
  mox_write(bytes.data(), static_cast<int64_t>(bytes.size()), d);
  mox_seek(d, 0, SEEK_SET);
  d->direction = MOX_DIRECTION_READ;
  return d;
}

// A section whose contents are held in memory (pool copy of `bytes`).
inline mox_section* memory_section(mox_descriptor* d, const char* name, const std::string& bytes,
                                   mox_vma vma = 0) {
  mox_section* s = mox_make_section_anyway_with_flags(d, name, SEC_CONTENTS | SEC_IN_MEMORY);
  s->contents = static_cast<uint8_t*>(mox_alloc(d, bytes.size()));
  memcpy(s->contents, bytes.data(), bytes.size());
  s->size = static_cast<mox_size>(bytes.size());
  s->vma = vma;
  return s;
}

// Records every message given to the library's error handler, formatted with its arguments
// as given (the "%B" and "%A" rewriting is the default handler's business).
struct recorded_messages {
  static std::vector<std::string>& formats() {
    static std::vector<std::string> list;
    return list;
  }
  static void handler(const char* format, ...) { formats().push_back(format); }
};

class handler_capture {
 public:
  handler_capture() : old_(mox_set_error_handler(recorded_messages::handler)) {
    recorded_messages::formats().clear();
  }
  ~handler_capture() { mox_set_error_handler(old_); }
  const std::vector<std::string>& formats() const { return recorded_messages::formats(); }

 private:
  mox_error_handler_type old_;
};

}  // namespace core_test

// File arguments: the checks before opening, and the walk over the members of an archive,
// each shown as an object of its own under the name "archive(member)".
#include "questry/peruse/file_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"

namespace {

constexpr size_t archive_header_size = 60;

// A decimal field of an archive header, read only within its own bytes.
uint64_t header_decimal(const char* field, size_t width) {
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<uint64_t>(field[i] - '0');
  }
  return value;
}

// The stream's position; a failure ends the input.
uint64_t stream_position(FILE* file) {
  off_t here = ftello(file);
  if (here < 0) input_failed();
  return static_cast<uint64_t>(here);
}

uint64_t stream_bytes_left(FILE* file) {
  uint64_t here = stream_position(file);
  return object_file_size > here ? object_file_size - here : 0;
}

// Reads the next member header: 1 when one was read, 0 at the end of the archive, -1 on a
// partial header or a read the system refused (already reported).
int read_archive_header(FILE* file, const char* file_name, char header[archive_header_size]) {
  size_t got = fread(header, 1, archive_header_size, file);
  if (got == archive_header_size) return 1;
  if (got == 0 && !ferror(file)) return 0;
  error("%s: failed to read archive header\n", file_name);
  return -1;
}

int walk_archive(FILE* file, const char* file_name) {
  show_file_names = 1;
  char header[archive_header_size];
  int got = read_archive_header(file, file_name, header);
  if (got <= 0) return got < 0 ? 1 : 0;

  if (memcmp(header, "/               ", 16) == 0) {
    uint64_t size = header_decimal(header + 48, 10);
    uint64_t skip = size + (size & 1);
    if (skip > INT64_MAX || fseeko(file, static_cast<off_t>(skip), SEEK_CUR) != 0) {
      error("%s: failed to skip archive symbol table\n", file_name);
      return 1;
    }
    got = read_archive_header(file, file_name, header);
    if (got <= 0) return got < 0 ? 1 : 0;
  }

  std::vector<char> long_names;
  if (memcmp(header, "//              ", 16) == 0) {
    uint64_t size = header_decimal(header + 48, 10);
    // A table larger than the rest of the file cannot be read; say so before allocating.
    if (size > stream_bytes_left(file)) {
      error("%s: failed to read string table\n", file_name);
      return 1;
    }
    long_names.resize(size);
    if (size != 0 && fread(long_names.data(), size, 1, file) != 1) {
      error("%s: failed to read string table\n", file_name);
      return 1;
    }
    if ((size & 1) && fseeko(file, 1, SEEK_CUR) != 0) input_failed();
    got = read_archive_header(file, file_name, header);
    if (got <= 0) return got < 0 ? 1 : 0;
  }

  int result = 0;
  for (;;) {
    std::string member_name;
    if (header[0] == '/') {
      uint64_t offset = header_decimal(header + 1, 15);
      if (offset >= long_names.size()) {
        error("%s: invalid archive string table offset %u\n", file_name,
              static_cast<uint32_t>(offset));
        return 1;
      }
      const char* start = long_names.data() + offset;
      const void* slash = memchr(start, '/', long_names.size() - offset);
      if (slash == nullptr) {
        error("%s: bad archive file name\n", file_name);
        return 1;
      }
      member_name.assign(start, static_cast<const char*>(slash) - start);
    } else {
      const void* slash = memchr(header, '/', 16);
      if (slash == nullptr) {
        error("%s: bad archive file name\n", file_name);
        return 1;
      }
      member_name.assign(header, static_cast<const char*>(slash) - header);
    }
    std::string display_name = std::string(file_name) + "(" + member_name + ")";
    member_offset = stream_position(file);
    member_size = header_decimal(header + 48, 10);
    result |= process_object(display_name.c_str(), file);

    uint64_t next = member_offset + member_size + (member_size & 1);
    if (next < member_offset || next > INT64_MAX ||
        fseeko(file, static_cast<off_t>(next), SEEK_SET) != 0) {
      error("%s: failed to seek to next archive header\n", file_name);
      return 1;
    }
    got = read_archive_header(file, file_name, header);
    if (got < 0) return 1;
    if (got == 0) break;
  }
  return result;
}

// The input stream, unbuffered: each read and seek the tool asks for is one system call
// whose failure it sees. A buffered stream also asks the file's block size, and keeps the
// file's position in step with its buffer, and carries on silently when either fails.
class input_stream {
 public:
  explicit input_stream(const char* file_name) : file_(fopen(file_name, "rb")) {
    if (file_ != nullptr && setvbuf(file_, nullptr, _IONBF, 0) != 0) {
      fclose(file_);
      file_ = nullptr;
    }
  }
  ~input_stream() {
    if (file_ != nullptr) fclose(file_);
  }
  input_stream(const input_stream&) = delete;
  input_stream& operator=(const input_stream&) = delete;

  FILE* get() const { return file_; }
  // False, with errno set, when the close failed.
  bool close() {
    FILE* file = file_;
    file_ = nullptr;
    return fclose(file) == 0;
  }

 private:
  FILE* file_;
};

// Shows the open file as one object or walks it as an archive.
int show_stream(FILE* file, const char* file_name) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0) input_failed();
  object_file_size = static_cast<uint64_t>(info.st_size);
  char magic[8];
  if (fread(magic, 8, 1, file) != 1) {
    error("%s: Failed to read file header\n", file_name);
    return 1;
  }
  if (memcmp(magic, "!<arch>\n", 8) == 0) return walk_archive(file, file_name);
  if (fseeko(file, 0, SEEK_SET) != 0) input_failed();
  member_offset = 0;
  member_size = 0;
  return process_object(file_name, file);
}

}  // namespace

int process_file(const char* file_name) {
  struct stat info;
  if (stat(file_name, &info) < 0) {
    if (errno == ENOENT)
      error("'%s': No such file\n", file_name);
    else
      error("Could not locate '%s'.  System error message: %s\n", file_name, strerror(errno));
    return 1;
  }
  if (!S_ISREG(info.st_mode)) {
    error("'%s' is not an ordinary file\n", file_name);
    return 1;
  }
  input_stream input(file_name);
  if (input.get() == nullptr) {
    error("Input file '%s' is not readable.\n", file_name);
    return 1;
  }
  input_name = file_name;
  int result;
  try {
    result = show_stream(input.get(), file_name);
  } catch (const input_failure&) {
    result = 1;
  }
  member_offset = 0;
  member_size = 0;
  if (!input.close()) {
    error("%s: %s\n", file_name, strerror(errno));
    result = 1;
  }
  input_name = "";
  return result;
}

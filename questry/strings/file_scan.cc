// Named files: loaded sections of objects, else the whole file.
#include "questry/strings/file_scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/mox.h"
#include "questry/common/messages.h"
#include "questry/strings/string_scan.h"

int data_sections_only = 1;
const char* strings_target = nullptr;

namespace {

bool got_a_section = false;

struct scan_context {
  const char* file_name;
  int64_t file_size;  // 0 until known
  bool failed;        // a read of the file failed: reported, and no further section is read
};

// A failed system call on the file is reported at once, while errno still holds its reason.
void report_failed_read(scan_context* context) {
  report_mox_error(context->file_name);
  context->failed = true;
}

void scan_section_strings(mox_descriptor* d, mox_section* s, void* data) {
  auto* context = static_cast<scan_context*>(data);
  const mox_flags wanted = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
  if (context->failed || (s->flags & wanted) != wanted || s->size == 0) return;
  if (context->file_size == 0) {
    struct stat st;
    if (mox_stat(d, &st) != 0) {
      report_failed_read(context);
      return;
    }
    context->file_size = st.st_size;
  }
  // A section can claim no more bytes than the file holds.
  if (int64_t{s->size} >= context->file_size) return;
  auto* contents = static_cast<uint8_t*>(std::malloc(s->size));
  if (contents == nullptr) return;
  if (mox_get_section_contents(d, s, contents, 0, s->size)) {
    got_a_section = true;
    print_printable_strings(context->file_name, nullptr, s->file_position, 0, s->size, contents);
  } else if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
    report_failed_read(context);
  }
  std::free(contents);
}

enum class object_scan { done, not_an_object, failed };

// Closes a descriptor; a failed close is reported and fails the file.
bool close_descriptor(mox_descriptor* d, const char* path) {
  if (mox_close(d)) return true;
  report_mox_error(path);
  return false;
}

// The loaded sections of an object. A file the library cannot take for an object is left to
// the whole-file scan, but one it could not read is failed: scanning it whole would pass
// the failure off as a file of no known format.
object_scan scan_object_sections(const char* path) {
  mox_descriptor* d = mox_open_for_reading(path, strings_target);
  if (d == nullptr) {
    if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) return object_scan::not_an_object;
    report_mox_error(path);
    return object_scan::failed;
  }
  if (!mox_recognize(d, MOX_FORMAT_OBJECT)) {
    if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
      report_mox_error(path);
      mox_close(d);
      return object_scan::failed;
    }
    return close_descriptor(d, path) ? object_scan::not_an_object : object_scan::failed;
  }
  got_a_section = false;
  scan_context context{path, 0, false};
  mox_map_over_sections(d, scan_section_strings, &context);
  // What was printed stands; the file is not scanned again after a failure.
  if (!close_descriptor(d, path) || context.failed) return object_scan::failed;
  return got_a_section ? object_scan::done : object_scan::not_an_object;
}

void report_stream_error(const char* path, int error) {
  nonfatal_message("%s: %s", path, std::strerror(error));
}

bool scan_whole_file(const char* path) {
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    report_stream_error(path, errno);
    return false;
  }
  int read_error = print_printable_strings(path, stream, 0, 0, 0, nullptr);
  if (read_error != 0) report_stream_error(path, read_error);
  if (std::fclose(stream) != 0) {
    report_stream_error(path, errno);
    return false;
  }
  return read_error == 0;
}

}  // namespace

bool strings_stream(const char* name, FILE* stream) {
  int read_error = print_printable_strings(name, stream, 0, 0, 0, nullptr);
  if (read_error == 0) return true;
  report_stream_error(name, read_error);
  return false;
}

bool strings_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      nonfatal_message("'%s': No such file", path);
    else
      nonfatal_message("Warning: could not locate '%s'.  reason: %s", path, std::strerror(errno));
    return false;
  }
  if (data_sections_only) {
    switch (scan_object_sections(path)) {
      case object_scan::done: return true;
      case object_scan::failed: return false;
      case object_scan::not_an_object: break;
    }
  }
  return scan_whole_file(path);
}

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
};

void scan_section_strings(mox_descriptor* d, mox_section* s, void* data) {
  auto* context = static_cast<scan_context*>(data);
  const mox_flags wanted = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
  if ((s->flags & wanted) != wanted || s->size == 0) return;
  if (context->file_size == 0) {
    struct stat st;
    if (mox_stat(d, &st) != 0) return;
    context->file_size = st.st_size;
  }
  // A section can claim no more bytes than the file holds.
  if (int64_t{s->size} >= context->file_size) return;
  auto* contents = static_cast<uint8_t*>(std::malloc(s->size));
  if (contents == nullptr) return;
  if (mox_get_section_contents(d, s, contents, 0, s->size)) {
    got_a_section = true;
    print_printable_strings(context->file_name, nullptr, s->file_position, 0, s->size, contents);
  }
  std::free(contents);
}

// True when the loaded sections were scanned and the file is done.
bool scan_object_sections(const char* path) {
  mox_descriptor* d = mox_open_for_reading(path, strings_target);
  if (d == nullptr) return false;
  if (!mox_recognize(d, MOX_FORMAT_OBJECT)) {
    mox_close(d);
    return false;
  }
  got_a_section = false;
  scan_context context{path, 0};
  mox_map_over_sections(d, scan_section_strings, &context);
  if (!mox_close(d)) {
    report_mox_error(path);
    return false;
  }
  return got_a_section;
}

bool scan_whole_file(const char* path) {
  FILE* stream = std::fopen(path, "rb");
  if (stream == nullptr) {
    std::fprintf(stderr, "%s: ", program_name);
    std::perror(path);
    return false;
  }
  print_printable_strings(path, stream, 0, 0, 0, nullptr);
  if (std::fclose(stream) != 0) {
    std::fprintf(stderr, "%s: ", program_name);
    std::perror(path);
    return false;
  }
  return true;
}

}  // namespace

bool strings_file(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT)
      nonfatal_message("'%s': No such file", path);
    else
      nonfatal_message("Warning: could not locate '%s'.  reason: %s", path, std::strerror(errno));
    return false;
  }
  if (data_sections_only && scan_object_sections(path)) return true;
  return scan_whole_file(path);
}

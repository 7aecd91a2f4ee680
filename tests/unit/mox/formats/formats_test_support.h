// Helpers shared by the simple-format and archive tests: a scratch directory, whole files,
// descriptors opened under a named target, outputs written through the library, and an
// error handler that keeps the messages as the default handler would print them.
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

#include "mox/archive/archive.h"
#include "mox/mox.h"
#include "mox/formats/srec.h"

namespace formats_test {

class scratch_directory {
 public:
  scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moxfmtXXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~scratch_directory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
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

// Opens `path` under the named target (null: the default) and recognises it as an object.
// Null when it is not recognised; the error code tells why. The descriptor keeps `path`, so
// it must outlive it.
inline mox_descriptor* open_object(const char* path, const char* target) {
  mox_descriptor* d = mox_open_for_reading(path, target);
  if (d == nullptr) return nullptr;
  if (!mox_recognize(d, MOX_FORMAT_OBJECT)) {
    mox_error_code code = mox_get_error();
    mox_close_without_writing(d);
    mox_set_error(code);
    return nullptr;
  }
  return d;
}

// Runs only the target's own recognizer of `path` as an object, without the search through
// the other targets that a failed named recognition goes on to, so that its error code and
// messages can be seen. The file is closed again; the result tells whether it was taken.
inline bool recognized_by(const std::string& path, const char* target) {
  mox_descriptor* d = mox_open_for_reading(path.c_str(), target);
  if (d == nullptr) return false;
  d->format = MOX_FORMAT_OBJECT;
  bool taken = d->target->recognize.object(*d) != nullptr;
  mox_error_code code = mox_get_error();
  mox_close_without_writing(d);
  mox_set_error(code);
  return taken;
}

// Works in a scratch directory for its lifetime, so that files have short relative names
// (the names appear in records and messages).
class in_scratch_directory {
 public:
  in_scratch_directory() : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.file(""));
  }
  ~in_scratch_directory() { std::filesystem::current_path(old_); }
  in_scratch_directory(const in_scratch_directory&) = delete;
  in_scratch_directory& operator=(const in_scratch_directory&) = delete;

 private:
  scratch_directory directory_;
  std::filesystem::path old_;
};

struct section_input {
  const char* name;
  mox_vma lma;
  std::string bytes;
  mox_flags flags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS;
};

// Writes the sections through the named target into `path` and returns the file.
inline std::string write_object(const std::string& path, const char* target,
                                const std::vector<section_input>& sections,
                                mox_vma start = 0, mox_symbol** symbols = nullptr,
                                uint32_t symbol_count = 0) {
  mox_descriptor* d = mox_open_for_writing(path.c_str(), target);
  if (d == nullptr || !mox_init_format(d, MOX_FORMAT_OBJECT)) return "<open failed>";
  std::vector<mox_section*> made;
  for (const section_input& input : sections) {
    mox_section* s = mox_make_section_with_flags(d, input.name, input.flags);
    s->vma = input.lma;
    s->lma = input.lma;
    mox_set_section_size(d, s, static_cast<mox_size>(input.bytes.size()));
    made.push_back(s);
  }
  mox_set_start_address(d, start);
  if (symbols != nullptr) mox_set_symbol_table(d, symbols, symbol_count);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (!(sections[i].flags & SEC_CONTENTS)) continue;
    if (!mox_set_section_contents(d, made[i], sections[i].bytes.data(), 0,
                                  static_cast<mox_size>(sections[i].bytes.size()))) {
      mox_close_without_writing(d);
      return "<write failed>";
    }
  }
  mox_descriptor_ptr closing(d);  // drops a descriptor a failed close leaves
  if (!mox_close(closing)) return "<close failed>";
  return read_file(path);
}

struct read_section {
  std::string name;
  mox_vma vma;
  std::string bytes;
};

inline std::vector<read_section> sections_of(mox_descriptor* d) {
  std::vector<read_section> out;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    std::string bytes(s->size, '\0');
    if (s->size != 0 && !mox_get_section_contents(d, s, bytes.data(), 0, s->size)) {
      bytes = "<unreadable>";
    }
    out.push_back({s->name, s->vma, bytes});
  }
  return out;
}

inline bool operator==(const read_section& a, const read_section& b) {
  return a.name == b.name && a.vma == b.vma && a.bytes == b.bytes;
}

inline std::string hex(const std::string& bytes) {
  std::string out;
  char buffer[4];
  for (unsigned char c : bytes) {
    snprintf(buffer, sizeof buffer, "%02x", c);
    out += buffer;
  }
  return out;
}

inline void PrintTo(const read_section& s, std::ostream* os) {
  *os << s.name << "@" << std::hex << s.vma << ":" << std::dec << s.bytes.size() << " bytes "
      << hex(s.bytes.substr(0, 32)) << (s.bytes.size() > 32 ? "..." : "");
}

// The sections as runs of contiguous bytes: formats that split a run at record boundaries
// (base records, for one) still give back the same image.
inline std::vector<read_section> image_of(mox_descriptor* d) {
  std::vector<read_section> runs;
  for (const read_section& s : sections_of(d)) {
    if (!runs.empty() && runs.back().vma + runs.back().bytes.size() == s.vma) {
      runs.back().bytes += s.bytes;
    } else {
      runs.push_back({"", s.vma, s.bytes});
    }
  }
  return runs;
}

// Keeps each message the library reports, with "%B" replaced by the file's name, "%A" by the
// section's (their arguments come first, in the order of the directives) and the other
// directives formatted.
struct message_capture {
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }
  static void handler(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text;
    for (const char* p = format; *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == 'B') {
        auto* d = va_arg(arguments, mox_descriptor*);
        text += d != nullptr && d->file_name != nullptr ? d->file_name : "?";
        ++p;
      } else if (p[0] == '%' && p[1] == 'A') {
        auto* s = va_arg(arguments, mox_section*);
        text += s != nullptr && s->name != nullptr ? s->name : "?";
        ++p;
      } else {
        text += *p;
        if (p[0] == '%' && p[1] == '%') text += *++p;
      }
    }
    char buffer[1024];
    vsnprintf(buffer, sizeof buffer, text.c_str(), arguments);
    va_end(arguments);
    messages().push_back(buffer);
  }
  message_capture() : old_(mox_set_error_handler(handler)) { messages().clear(); }
  ~message_capture() { mox_set_error_handler(old_); }
  message_capture(const message_capture&) = delete;
  message_capture& operator=(const message_capture&) = delete;

 private:
  mox_error_handler_type old_;
};

}  // namespace formats_test

namespace formats_test {

// Reads members as S-records, with or without a symbol listing.
inline const mox_target_vector* either_srec_recognize(mox_descriptor& d) {
  char first[2] = {0, 0};
  if (mox_seek(&d, 0, SEEK_SET) != 0) return nullptr;
  mox_read(first, 2, &d);
  return first[0] == '$' && first[1] == '$' ? symbolsrec_vec.recognize.object(d)
                                            : srec_vec.recognize.object(d);
}

// An S-record vector that holds archives the way the ELF vectors do.
inline const mox_target_vector& archive_vector() {
  static const mox_target_vector vector = [] {
    mox_target_vector v = srec_vec;
    v.name = "srec-archive";
    v.archive_pad_char = '/';
    v.archive_name_max = 15;
    v.recognize.object = either_srec_recognize;
    v.recognize.archive = _mox_archive_recognize;
    v.read_archive_index = _mox_read_archive_index;
    v.read_long_names = _mox_read_long_names;
    v.build_long_names = _mox_build_long_names;
    v.put_member_name = mox_dont_truncate_arname;
    v.write_archive_index = _mox_write_counted_archive_index;
    v.read_member_header = _mox_read_member_header;
    v.open_next_member = _mox_generic_next_member;
    v.member_at_index = _mox_archive_member_at_index;
    v.refresh_index_time = mox_succeed;
    return v;
  }();
  return vector;
}

// Runs the archive generator of the tests on a JSON description.
inline bool make_archive(const std::string& json, const std::string& path) {
  std::string description = path + ".json";
  write_file(description, json);
  std::string command = "python3 " OXA_SOURCE_DIR "/tests/tools/make_archive.py '" +
                        description + "' '" + path + "'";
  return std::system(command.c_str()) == 0;
}

// Opens `path` as an archive of archive_vector(); null when it is not recognised.
inline mox_descriptor* open_archive(const char* path) {
  mox_descriptor* d = mox_open_for_reading(path, "srec");
  if (d == nullptr) return nullptr;
  d->target = &archive_vector();
  if (!mox_recognize(d, MOX_FORMAT_ARCHIVE)) {
    mox_error_code code = mox_get_error();
    mox_close_without_writing(d);
    mox_set_error(code);
    return nullptr;
  }
  return d;
}

// The whole data of a member.
inline std::string member_data(mox_descriptor* member) {
  std::string data(mox_member_data_size(member), '\0');
  if (mox_seek(member, 0, SEEK_SET) != 0) return "<seek failed>";
  int64_t got = mox_read(data.data(), static_cast<int64_t>(data.size()), member);
  if (got != static_cast<int64_t>(data.size())) return "<short read>";
  return data;
}

}  // namespace formats_test

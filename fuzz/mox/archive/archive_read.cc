// Reading arbitrary bytes as an ar archive: recognition with both index forms and the
// long-name table, the member walk, member headers and stat records, members opened through
// the index, and the member cache as members are closed in and out of order. Members are
// read as S-records; then the same bytes go through the library's own recognition, where
// the ELF vectors take the archive and its members are read as objects with their symbols.
// The input goes through a file, as members are read through the archive's stream.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "mox/archive/archive.h"
#include "mox/mox.h"
#include "mox/formats/srec.h"

namespace {

// An S-record vector that also reads archives, as the ELF vectors do.
const mox_target_vector& archive_vector() {
  static const mox_target_vector vector = [] {
    mox_target_vector v = srec_vec;
    v.name = "fuzz-archive";
    v.archive_pad_char = '/';
    v.archive_name_max = 15;
    v.recognize.archive = _mox_archive_recognize;
    v.read_archive_index = _mox_read_archive_index;
    v.read_long_names = _mox_read_long_names;
    v.read_member_header = _mox_read_member_header;
    v.open_next_member = _mox_generic_next_member;
    v.member_at_index = _mox_archive_member_at_index;
    return v;
  }();
  return vector;
}

std::string scratch_path() {
  return "/tmp/oxa-fuzz-archive-" + std::to_string(getpid());
}

}  // namespace

namespace {
// Messages about bad input are expected by the thousand; only faults matter here.
void quiet_handler(const char*, ...) {}

// The archive as the tools see it: recognised among all targets, members read as objects.
void walk_as_the_tools_do(const char* path) {
  mox_descriptor* archive = mox_open_for_reading(path, nullptr);
  if (archive == nullptr) return;
  if (mox_recognize(archive, MOX_FORMAT_ARCHIVE)) {
    mox_descriptor* previous = nullptr;
    for (int i = 0; i < 100; ++i) {
      mox_descriptor* member = mox_next_archive_member(archive, previous);
      if (previous != nullptr) mox_close(previous);
      previous = member;
      if (member == nullptr) break;
      if (!mox_recognize(member, MOX_FORMAT_OBJECT)) continue;
      int64_t bound = member->target->symbol_table_bound(*member);
      if (bound > 0 && bound < (int64_t{1} << 24)) {
        std::vector<mox_symbol*> symbols(static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1);
        member->target->read_symbol_table(*member, symbols.data());
      }
    }
    if (previous != nullptr) mox_close(previous);
  }
  mox_close(archive);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_set_error_handler(quiet_handler);
  static const std::string path = scratch_path();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  mox_descriptor* archive = mox_open_for_reading(path.c_str(), "srec");
  if (archive == nullptr) return 0;
  archive->target = &archive_vector();
  archive->target_is_default = false;
  archive->format = MOX_FORMAT_ARCHIVE;
  if (archive->target->recognize.archive(*archive) != nullptr) {
    std::vector<char> buffer(4096);
    mox_descriptor* previous = nullptr;
    for (int i = 0; i < 200; ++i) {
      mox_descriptor* member = mox_next_archive_member(archive, previous);
      if (member == nullptr) break;
      struct stat status;
      archive->target->stat_member(*member, &status);
      if (mox_seek(member, 0, SEEK_SET) == 0) {
        int64_t want = mox_member_data_size(member);
        mox_read(buffer.data(), want < 4096 ? want : 4096, member);
      }
      // Members are tried as S-records, then as archives nested in the archive.
      member->format = MOX_FORMAT_OBJECT;
      if (member->target->recognize.object(*member) == nullptr) {
        member->format = MOX_FORMAT_ARCHIVE;
        if (member->target->recognize.archive(*member) != nullptr) {
          mox_descriptor* inner = nullptr;
          for (int j = 0; j < 20; ++j) {
            inner = mox_next_archive_member(member, inner);
            if (inner == nullptr) break;
          }
        }
      }
      // Every other member is closed behind the walk; the rest go with the archive.
      if (previous != nullptr && (i & 1)) mox_close_without_writing(previous);
      previous = member;
    }
    mox_archive_data* archive_data = mox_archive_data_of(archive);
    uint32_t count = archive_data != nullptr ? archive_data->index_count : 0;
    for (uint32_t i = 0; i < count && i < 50; ++i) {
      mox_descriptor* member = archive->target->member_at_index(*archive, i);
      if (member != nullptr && (i & 1)) mox_close_without_writing(member);
    }
  }
  mox_close_without_writing(archive);
  walk_as_the_tools_do(path.c_str());
  unlink(path.c_str());
  return 0;
}

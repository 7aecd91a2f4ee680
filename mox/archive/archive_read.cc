// Reading ar archives: recognition, the symbol index in its counted and paired-word forms,
// the long-name table, member headers and the stat record of a member. Every size, count and
// offset taken from the file is checked against the data that holds it.

#include <cstdio>
#include <cstring>

#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/recognize.h"
#include "mox/target.h"

namespace {

// Largest number a size or offset field may hold: what a 32-bit `long` reads.
constexpr int64_t field_limit = 0x7fffffff;

// Sets `code` for a short read, unless the read itself failed.
void short_read(int64_t got, mox_error_code code) {
  if (got >= 0) mox_set_error(code);
}

// A decimal or octal number at the start of a field of `width` characters, after blanks,
// with an optional sign. False when no digit is there or the value is beyond the 32-bit
// limit; *negative tells a minus sign.
bool field_number(const char* field, size_t width, int base, int64_t* value, bool* negative) {
  size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\t')) ++i;
  bool minus = false;
  if (i < width && (field[i] == '-' || field[i] == '+')) minus = field[i++] == '-';
  int64_t v = 0;
  size_t digits = 0;
  for (; i < width; ++i, ++digits) {
    int c = field[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : 99;
    if (digit >= base) break;
    v = v * base + digit;
    if (v > field_limit + 1) v = field_limit + 1;  // saturate; reported below
  }
  *value = minus ? -v : v;
  if (negative != nullptr) *negative = minus && v != 0;
  return digits > 0 && v <= field_limit;
}

// Like the C library's conversion of a whole field: no digits reads as 0, but a value
// beyond the 32-bit limit is an error.
bool field_number_or_zero(const char* field, size_t width, int64_t* value) {
  bool negative = false;
  if (field_number(field, width, 10, value, &negative)) return !negative;
  if (*value == 0) return true;  // nothing parsed
  return false;
}

mox_file_offset rounded_even(mox_file_offset position) { return position + (position & 1); }

// The first member's place: the even position after what was just read. False with the
// system's error when the stream cannot tell where it stands.
bool set_first_member_here(mox_descriptor& d, mox_archive_data* data) {
  mox_file_offset here = mox_tell(&d);
  if (here < 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  data->first_member_position = rounded_even(here);
  return true;
}

// Whether `size` bytes from the current position lie inside the file; a file whose size the
// backing cannot tell (0) holds none. False with the error set: the system's when the stat or
// the tell failed (a file that could not be read shows no sign of another format), else
// "malformed archive".
bool fits_in_file(mox_descriptor& d, uint64_t size) {
  int64_t file_size;
  if (!mox_find_file_size(&d, &file_size)) return false;
  mox_file_offset here = mox_tell(&d);
  if (here < 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  if (d.containing_archive != nullptr) here += d.origin;
  int64_t left = file_size > here ? file_size - here : 0;
  if (size <= static_cast<uint64_t>(left)) return true;
  mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
  return false;
}

bool read_index_header(mox_descriptor& d, uint32_t* data_size) {
  mox_member_info* info = _mox_parse_member_header(d, nullptr);
  if (info == nullptr) return false;
  *data_size = info->data_size;
  mox_release(&d, info);
  return true;
}

bool read_paired_index(mox_descriptor& d, mox_archive_data* data) {
  uint32_t size;
  if (!read_index_header(d, &size)) return false;
  if (!fits_in_file(d, size)) return false;
  // One spare NUL after the block keeps every name terminated.
  auto* raw = static_cast<uint8_t*>(mox_alloc_zeroed(&d, static_cast<size_t>(size) + 1));
  if (raw == nullptr) return false;
  int64_t got = mox_read(raw, size, &d);
  if (got != size) {
    short_read(got, MOX_ERROR_MALFORMED_ARCHIVE);
    return false;
  }
  if (size < 4) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  uint32_t count = d.target->header.get_32(raw) / 8;
  if (static_cast<uint64_t>(count) * 8 > size - 4) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const uint8_t* entries = raw + 4;
  uint64_t block_start = 4 + static_cast<uint64_t>(count) * 8 + 4;
  uint32_t block_size = 0;
  if (block_start <= size) {
    block_size = d.target->header.get_32(raw + block_start - 4);
    if (block_size > size - block_start) block_size = static_cast<uint32_t>(size - block_start);
  } else {
    block_start = size;
  }
  const char* block = reinterpret_cast<const char*>(raw + block_start);
  auto* index = static_cast<mox_archive_index_entry*>(
      mox_alloc_zeroed_array(&d, count == 0 ? 1 : count, sizeof(mox_archive_index_entry)));
  if (index == nullptr) return false;
  uint32_t kept = 0;
  for (; kept < count; ++kept) {
    uint32_t name_offset = d.target->header.get_32(entries + 8 * kept);
    // A name outside the string block cuts the index short there.
    if (name_offset >= block_size) break;
    index[kept].name = block + name_offset;
    index[kept].member_position = d.target->header.get_32(entries + 8 * kept + 4);
  }
  data->index = index;
  data->index_count = kept;
  return true;
}

bool read_counted_index(mox_descriptor& d, mox_archive_data* data) {
  uint32_t size;
  if (!read_index_header(d, &size)) return false;
  uint8_t word[4];
  int64_t got = mox_read(word, 4, &d);
  if (got != 4 || size < 4) {
    if (got == 4) mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
    else short_read(got, MOX_ERROR_MALFORMED_ARCHIVE);
    return false;
  }
  uint32_t count = mox_get_32_big(word);
  uint64_t table_bytes = 4 + static_cast<uint64_t>(count) * 4;
  if (table_bytes > size) {
    mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
    return false;
  }
  if (!fits_in_file(d, size - 4)) return false;
  uint32_t name_bytes = static_cast<uint32_t>(size - table_bytes);
  uint64_t entry_bytes = static_cast<uint64_t>(count) * sizeof(mox_archive_index_entry);
  if (entry_bytes > UINT32_MAX || entry_bytes + name_bytes + 1 > UINT32_MAX) return false;

  auto* block = static_cast<uint8_t*>(mox_alloc_zeroed(&d, entry_bytes + name_bytes + 1));
  auto* offsets = static_cast<uint8_t*>(mox_alloc(&d, count == 0 ? 1 : count * 4u));
  if (block == nullptr || offsets == nullptr) return false;
  auto* index = reinterpret_cast<mox_archive_index_entry*>(block);
  char* names = reinterpret_cast<char*>(block + entry_bytes);
  got = mox_read(offsets, count * 4u, &d);
  if (got != static_cast<int64_t>(count) * 4) {
    short_read(got, MOX_ERROR_MALFORMED_ARCHIVE);
    return false;
  }
  got = mox_read(names, name_bytes, &d);
  if (got != name_bytes) {
    short_read(got, MOX_ERROR_MALFORMED_ARCHIVE);
    return false;
  }
  names[name_bytes] = '\0';
  // Fewer names than entries cut the index short at the last name there is.
  const char* p = names;
  const char* end = names + name_bytes;
  uint32_t kept = 0;
  for (; kept < count && p < end; ++kept) {
    index[kept].name = p;
    index[kept].member_position = mox_get_32_big(offsets + 4 * kept);
    p += strnlen(p, static_cast<size_t>(end - p)) + 1;
  }
  data->index = index;
  data->index_count = kept;
  return true;
}

}  // namespace

bool _mox_archive_init_format(mox_descriptor& d) {
  auto* data = mox_alloc_object<mox_archive_data>(&d);
  if (data == nullptr) return false;
  data->tag = mox_archive_data_tag;
  d.private_data = data;
  return true;
}

const mox_target_vector* _mox_archive_recognize(mox_descriptor& d) {
  char magic[mox_archive_magic_size];
  int64_t got = mox_read(magic, sizeof magic, &d);
  if (got != static_cast<int64_t>(sizeof magic)) {
    short_read(got, MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  if (memcmp(magic, mox_archive_magic, sizeof magic) != 0 &&
      memcmp(magic, mox_archive_magic_bout, sizeof magic) != 0) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }

  void* old_data = d.private_data;
  auto* data = mox_alloc_object<mox_archive_data>(&d);
  if (data == nullptr) return nullptr;
  data->tag = mox_archive_data_tag;
  data->first_member_position = mox_archive_magic_size;
  d.private_data = data;

  auto give_up = [&](mox_error_code code) -> const mox_target_vector* {
    if (code != MOX_ERROR_NONE) mox_set_error(code);
    _mox_archive_release_members(data);
    mox_release(&d, data);
    d.private_data = old_data;
    return nullptr;
  };

  if (!d.target->read_archive_index(d) || !d.target->read_long_names(d)) {
    return give_up(mox_get_error() == MOX_ERROR_SYSTEM_CALL ? MOX_ERROR_NONE
                                                            : MOX_ERROR_WRONG_FORMAT);
  }

  // A first member that could not be read is no answer: the system's error stays.
  if (d.has_index) {
    mox_descriptor* first = mox_next_archive_member(&d, nullptr);
    if (first == nullptr && mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
      return give_up(MOX_ERROR_NONE);
    }
    if (first != nullptr) {
      first->target_is_default = false;
      if (mox_recognize(first, MOX_FORMAT_OBJECT)) {
        if (first->target != d.target) return give_up(MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT);
      } else if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
        return give_up(MOX_ERROR_NONE);
      }
    }
  }

  // An earlier vector's reading of this archive is replaced: its members go with it.
  if (old_data != nullptr) {
    d.private_data = old_data;
    _mox_archive_release_members(mox_archive_data_of(&d));
    d.private_data = data;
  }
  return d.target;
}

bool _mox_read_archive_index(mox_descriptor& d) {
  mox_archive_data* data = mox_archive_data_of(&d);
  if (data == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  d.has_index = false;
  if (mox_seek(&d, data->first_member_position, SEEK_SET) != 0) return false;
  char name[AR_NAME_SIZE];
  int64_t got = mox_read(name, sizeof name, &d);
  if (got == 0) return true;
  if (got != static_cast<int64_t>(sizeof name)) return false;
  if (mox_seek(&d, -static_cast<mox_file_offset>(sizeof name), SEEK_CUR) != 0) return false;

  bool counted = false;
  if (memcmp(name, "__.SYMDEF       ", 16) == 0 || memcmp(name, "__.SYMDEF/      ", 16) == 0) {
    if (!read_paired_index(d, data)) return false;
  } else if (memcmp(name, "/               ", 16) == 0) {
    if (!read_counted_index(d, data)) return false;
    counted = true;
  } else if (memcmp(name, "/SYM64/         ", 16) == 0) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  } else {
    return true;
  }

  if (!set_first_member_here(d, data)) return false;
  d.has_index = true;
  if (counted) {
    // A second index-like member right after the index is passed over as well.
    char header[mox_member_header_size];
    if (mox_seek(&d, data->first_member_position, SEEK_SET) != 0) return false;
    int64_t got_header = mox_read(header, sizeof header, &d);
    if (got_header < 0) return false;
    if (got_header == static_cast<int64_t>(sizeof header) && header[0] == '/' &&
        header[1] == ' ') {
      int64_t size;
      if (field_number_or_zero(header + AR_SIZE_OFFSET, AR_SIZE_SIZE, &size)) {
        data->first_member_position =
            rounded_even(data->first_member_position + mox_member_header_size + size);
      }
    }
  }
  return true;
}

bool _mox_read_long_names(mox_descriptor& d) {
  mox_archive_data* data = mox_archive_data_of(&d);
  if (data == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  data->long_names = nullptr;
  data->long_names_size = 0;
  if (mox_seek(&d, data->first_member_position, SEEK_SET) != 0) return false;
  char name[AR_NAME_SIZE];
  int64_t got_name = mox_read(name, sizeof name, &d);
  if (got_name < 0) return false;
  if (got_name != static_cast<int64_t>(sizeof name)) return true;
  if (mox_seek(&d, -static_cast<mox_file_offset>(sizeof name), SEEK_CUR) != 0) return false;
  if (memcmp(name, "ARFILENAMES/    ", 16) != 0 && memcmp(name, "//              ", 16) != 0) {
    return true;
  }
  mox_member_info* info = _mox_parse_member_header(d, nullptr);
  if (info == nullptr) return false;
  uint32_t size = info->data_size;
  mox_release(&d, info);
  if (!fits_in_file(d, size)) return false;
  auto* table = static_cast<char*>(mox_alloc_zeroed(&d, static_cast<size_t>(size) + 1));
  if (table == nullptr) return false;
  int64_t got = mox_read(table, size, &d);
  if (got != size) {
    short_read(got, MOX_ERROR_MALFORMED_ARCHIVE);
    mox_release(&d, table);
    return false;
  }
  for (uint32_t i = 0; i < size; ++i) {
    if (table[i] == '\n') {
      if (i > 0 && table[i - 1] == '/') table[i - 1] = '\0';
      else table[i] = '\0';
    } else if (table[i] == '\\') {
      table[i] = '/';
    }
  }
  table[size] = '\0';
  data->long_names = table;
  data->long_names_size = size;
  return set_first_member_here(d, data);
}

mox_member_info* _mox_parse_member_header(mox_descriptor& archive, const char* magic) {
  char header[mox_member_header_size];
  int64_t got = mox_read(header, sizeof header, &archive);
  if (got != static_cast<int64_t>(sizeof header)) {
    short_read(got, MOX_ERROR_NO_MORE_ARCHIVED_FILES);
    return nullptr;
  }
  const char* end = magic != nullptr ? magic : mox_member_header_end;
  int64_t size;
  if (memcmp(header + AR_END_OFFSET, end, AR_END_SIZE) != 0 ||
      !field_number_or_zero(header + AR_SIZE_OFFSET, AR_SIZE_SIZE, &size)) {
    mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
    return nullptr;
  }

  mox_archive_data* data = mox_archive_data_of(&archive);
  size_t limit = archive.target->archive_name_max;
  if (limit > AR_NAME_SIZE) limit = AR_NAME_SIZE;
  const char* long_name = nullptr;
  size_t name_length = 0;
  int64_t trailing = 0;
  bool slash_inside = memchr(header, '/', limit) != nullptr;
  if ((header[0] == '/' || (header[0] == ' ' && !slash_inside)) && data != nullptr &&
      data->long_names != nullptr) {
    int64_t offset;
    if (!field_number_or_zero(header + 1, AR_NAME_SIZE - 1, &offset) ||
        offset >= data->long_names_size) {
      mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    long_name = data->long_names + offset;
  } else if (header[0] == '#' && header[1] == '1' && header[2] == '/' && header[3] >= '0' &&
             header[3] <= '9') {
    if (!field_number_or_zero(header + 3, AR_NAME_SIZE - 3, &trailing) || trailing > size) {
      mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
      return nullptr;
    }
    name_length = static_cast<size_t>(trailing);
  } else {
    const void* stop = memchr(header, '\0', limit);
    if (stop == nullptr) stop = memchr(header, '/', limit);
    if (stop == nullptr) stop = memchr(header, ' ', limit);
    name_length = stop != nullptr ? static_cast<size_t>(static_cast<const char*>(stop) - header)
                                  : limit;
  }

  size_t room = sizeof(mox_member_info) + mox_member_header_size + name_length + 1;
  auto* info = static_cast<mox_member_info*>(mox_alloc_zeroed(&archive, room));
  if (info == nullptr) return nullptr;
  info->header = reinterpret_cast<char*>(info + 1);
  memcpy(info->header, header, sizeof header);
  char* name = info->header + mox_member_header_size;
  info->data_size = static_cast<uint32_t>(size - trailing);
  if (long_name != nullptr) {
    info->name = long_name;
  } else if (trailing > 0) {
    got = mox_read(name, trailing, &archive);
    if (got != trailing) {
      short_read(got, MOX_ERROR_NO_MORE_ARCHIVED_FILES);
      mox_release(&archive, info);
      return nullptr;
    }
    name[trailing] = '\0';
    info->name = name;
  } else {
    memcpy(name, header, name_length);
    name[name_length] = '\0';
    info->name = name;
  }
  return info;
}

mox_member_info* _mox_read_member_header(mox_descriptor& archive) {
  return _mox_parse_member_header(archive, nullptr);
}

int _mox_stat_member(mox_descriptor& member, struct stat* buffer) {
  mox_member_info* info = member.member_header;
  if (info == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  const char* h = info->header;
  int64_t date, uid, gid, mode;
  // Numbers beyond 32 bits read as the largest 32-bit value, as a 32-bit host reads them.
  bool negative;
  auto number = [&](const char* field, size_t width, int base, int64_t* value) {
    bool ok = field_number(field, width, base, value, &negative);
    if (!ok && *value > field_limit) *value = field_limit, ok = true;
    if (!ok && *value < -field_limit) *value = -field_limit - 1, ok = true;
    return ok;
  };
  if (!number(h + AR_DATE_OFFSET, AR_DATE_SIZE, 10, &date) ||
      !number(h + AR_UID_OFFSET, AR_UID_SIZE, 10, &uid) ||
      !number(h + AR_GID_OFFSET, AR_GID_SIZE, 10, &gid) ||
      !number(h + AR_MODE_OFFSET, AR_MODE_SIZE, 8, &mode)) {
    return -1;
  }
  memset(buffer, 0, sizeof *buffer);
  buffer->st_mtime = static_cast<time_t>(date);
  buffer->st_uid = static_cast<uid_t>(uid);
  buffer->st_gid = static_cast<gid_t>(gid);
  buffer->st_mode = static_cast<mode_t>(mode);
  buffer->st_size = info->data_size;
  return 0;
}

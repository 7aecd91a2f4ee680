// Writing ar archives when an output archive descriptor is closed: member headers from the
// files behind the members, member names in headers or in the long-name table, the counted
// symbol index, and the archive itself.

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "mox/archive/archive.h"
#include "mox/byte_order.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/recognize.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

// These three are the default sources behind mox_archive_identity_source below, wrapped so that
// their results have the plain integer types its function pointers use.
int64_t clock_now() { return static_cast<int64_t>(time(nullptr)); }
long real_uid() { return static_cast<long>(getuid()); }
long real_gid() { return static_cast<long>(getgid()); }

// Yields the part after the last slash: "lib/a.o" gives "a.o", a path without a slash is returned
// whole, and "lib/" gives an empty string. The result points into `path` and lives no longer than
// it.
const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A short write counts as a failure just like an error, so callers need only test the result.
bool write_all(mox_descriptor& d, const void* data, size_t size) {
  return mox_write(data, static_cast<int64_t>(size), &d) == static_cast<int64_t>(size);
}

// Fields that a caller does not fill stay blank. The end marker must be there, since
// _mox_parse_member_header rejects a header without it.
void blank_header(char* header) {
  memset(header, ' ', mox_member_header_size);
  memcpy(header + AR_END_OFFSET, mox_member_header_end, AR_END_SIZE);
}

bool is_open_for_writing(const mox_descriptor* d) {
  return d->direction == MOX_DIRECTION_WRITE || d->direction == MOX_DIRECTION_BOTH;
}

// Notes, for the caller's message, that the member's file could not be read; false.
bool member_unreadable(mox_descriptor& archive, mox_descriptor* member) {
  if (mox_archive_data* data = mox_archive_data_of(&archive)) data->unreadable_member = member;
  return false;
}

// Whether the member is an object. A read that failed on the way is no answer: *unreadable
// tells it, with the system's error kept.
bool member_is_object(mox_descriptor* member, bool* unreadable) {
  *unreadable = false;
  // A format known already is answered without a read, and without an error to look at.
  if (member->format != MOX_FORMAT_UNKNOWN) return member->format == MOX_FORMAT_OBJECT;
  if (mox_recognize(member, MOX_FORMAT_OBJECT)) return true;
  *unreadable = mox_get_error() == MOX_ERROR_SYSTEM_CALL;
  return false;
}

// Copies a member's data into the archive at its current position.
bool copy_member_data(mox_descriptor& archive, mox_descriptor* member) {
  // The copy starts at the member's first byte, wherever recognition or symbol reading left its
  // position.
  if (mox_seek(member, 0, SEEK_SET) != 0) return member_unreadable(archive, member);
  std::vector<char> block(8192);
  // The length comes from the member header, not from the file's present size, because the header
  // and the index offsets rest on it. A file that has shrunk since then fails the copy; bytes
  // added since are left out.
  uint32_t left = member->member_header->data_size;
  while (left > 0) {
    // Takes at most one block at a time: 20000 bytes go as 8192, 8192 and 3616.
    uint32_t take = left < block.size() ? left : static_cast<uint32_t>(block.size());
    errno = 0;
    int64_t got = mox_read(block.data(), take, member);
    if (got != take) {
      // A negative count keeps the error of the read itself; only a file that ended early is
      // reported as malformed.
      if (got >= 0) mox_set_error(MOX_ERROR_MALFORMED_ARCHIVE);
      return member_unreadable(archive, member);
    }
    // A failed write is the archive's trouble, so the member is not noted as unreadable here.
    if (!write_all(archive, block.data(), take)) return false;
    left -= take;
  }
  return true;
}

}  // namespace

// Replaceable hooks: members held in memory take their date and owner from here, and the symbol
// index takes its date. Members backed by a file use what stat reports instead.
mox_archive_identity mox_archive_identity_source = {clock_now, real_uid, real_gid};

// Formats into a scratch buffer first because header fields carry no NUL: vsnprintf would write
// one into the neighbouring field. The text is then copied and the rest filled with blanks, so
// 1000 in a field of width 6 becomes "1000" and two blanks. Text longer than the field is cut at
// its width.
void _mox_archive_header_field(char* field, size_t width, const char* format, ...) {
  char scratch[32];
  va_list arguments;
  va_start(arguments, format);
  int length = vsnprintf(scratch, sizeof scratch, format, arguments);
  va_end(arguments);
  if (length < 0) length = 0;
  // vsnprintf returns the length the full text would have had, which may exceed what scratch
  // holds, so it is clipped to the 31 characters really there.
  size_t n = static_cast<size_t>(length) < sizeof scratch ? static_cast<size_t>(length)
                                                          : sizeof scratch - 1;
  if (n > width) n = width;
  memcpy(field, scratch, n);
  memset(field + n, ' ', width - n);
}

// Builds a header with all but the name, whose field stays blank for the target's put_member_name
// to fill. The info and its header share one block allocated on the archive. The name is not
// copied: info->name points at the member's file_name or at `path`, which must outlive it. Returns
// null with the error set when the file cannot be examined or its size does not fit.
mox_member_info* _mox_member_header_from_file(mox_descriptor& archive, const char* path,
                                              mox_descriptor* member) {
  int64_t date, size;
  long uid, gid;
  unsigned long mode;
  // A member in memory has no file to examine, so it gets a fixed mode of 0644 and its buffer's
  // byte count, or 0 without a buffer.
  if (member != nullptr && (member->flags & FILE_IN_MEMORY)) {
    date = mox_archive_identity_source.now();
    uid = mox_archive_identity_source.uid();
    gid = mox_archive_identity_source.gid();
    mode = 0644;
    auto* const* memory = std::get_if<mox_memory_buffer*>(&member->stream);
    size = memory != nullptr && *memory != nullptr ? (*memory)->byte_count : 0;
  } else {
    struct stat status;
    if (path == nullptr || stat(path, &status) != 0) {
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      return nullptr;
    }
    date = status.st_mtime;
    uid = static_cast<long>(status.st_uid);
    gid = static_cast<long>(status.st_gid);
    mode = static_cast<unsigned long>(status.st_mode);
    size = status.st_size;
  }
  // The member's size is kept in 32 bits: a larger file cannot be stored faithfully.
  if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return nullptr;
  }
  auto* info = static_cast<mox_member_info*>(
      mox_alloc_zeroed(&archive, sizeof(mox_member_info) + mox_member_header_size + 1));
  if (info == nullptr) return nullptr;
  info->header = reinterpret_cast<char*>(info + 1);
  char* h = info->header;
  blank_header(h);
  _mox_archive_header_field(h + AR_DATE_OFFSET, AR_DATE_SIZE, "%-12ld", static_cast<long>(date));
  _mox_archive_header_field(h + AR_UID_OFFSET, AR_UID_SIZE, "%ld", uid);
  _mox_archive_header_field(h + AR_GID_OFFSET, AR_GID_SIZE, "%ld", gid);
  // The mode is octal and keeps the file type bits of st_mode, so a regular file with permissions
  // 0644 is written as "100644".
  _mox_archive_header_field(h + AR_MODE_OFFSET, AR_MODE_SIZE, "%-8lo", mode);
  _mox_archive_header_field(h + AR_SIZE_OFFSET, AR_SIZE_SIZE, "%-10ld", static_cast<long>(size));
  info->data_size = static_cast<uint32_t>(size);
  info->name = member != nullptr ? member->file_name : path;
  return info;
}

// Cuts a name to the target's limit without any notice. The pad character marks the end only when
// the name is shorter than the limit; a name that fills it has no terminator.
void _mox_truncate_arname(mox_descriptor& archive, const char* path, char* header) {
  const char* name = base_name(path);
  size_t n = strlen(name);
  size_t limit = archive.target->archive_name_max;
  size_t copied = n < limit ? n : limit;
  memcpy(header, name, copied);
  if (copied < limit) header[copied] = archive.target->archive_pad_char;
}

// Unlike _mox_truncate_arname, this leaves the name field untouched when the name is too long, and
// _mox_build_long_names_worker later puts a table reference there. Archives in the traditional
// format have no such table, so their names are cut instead.
void mox_dont_truncate_arname(mox_descriptor& archive, const char* path, char* header) {
  if (archive.flags & FILE_TRADITIONAL_FORMAT) {
    _mox_truncate_arname(archive, path, header);
    return;
  }
  const char* name = base_name(path);
  // A path that is empty or ends in a slash has no name to store, and the program is stopped.
  if (*name == '\0') MOX_ABORT();
  size_t n = strlen(name);
  size_t limit = archive.target->archive_name_max;
  if (n > limit) return;  // left to the long-name table
  memcpy(header, name, n);
  // With a limit of 15, a 15-character name still gets its pad in the sixteenth column; with a
  // limit of 16, a 16-character name fills the field and gets none.
  if (n < limit || n < AR_NAME_SIZE) header[n] = archive.target->archive_pad_char;
}

// Works in two passes over the members, each of which must already have a header. The first adds
// up the table size and puts short names right in their headers; the second fills the table and
// writes each long name's offset into its header. Both must pick the same names and count the same
// bytes, or the second would run past the allocation. When no name is long the table is null, its
// size 0, and the result still true.
bool _mox_build_long_names_worker(mox_descriptor& archive, char** out_table,
                                  mox_size* out_size, bool trailing_slash) {
  const size_t limit = archive.target->archive_name_max;
  const bool traditional = (archive.flags & FILE_TRADITIONAL_FORMAT) != 0;
  uint64_t total = 0;
  for (mox_descriptor* m = archive.first_member; m != nullptr; m = m->next_member) {
    const char* name = base_name(m->file_name != nullptr ? m->file_name : "");
    size_t n = strlen(name);
    // Clipping here keeps `total` at 0 for traditional archives, so they return before a table is
    // made.
    if (n > limit && traditional) n = limit;
    if (n > limit) {
      total += n + 1 + (trailing_slash ? 1 : 0);
      continue;
    }
    char* h = m->member_header->header;
    char pad = m->target->archive_pad_char;
    // A header that already holds the current name with its pad is left alone; one whose member
    // now goes by another name is rewritten. Names over 15 characters leave no column in which to
    // check a pad.
    bool holds = memcmp(h, name, n) == 0 && (n > 15 || h[n] == pad);
    if (!holds) {
      memcpy(h, name, n);
      if (n < limit || n < AR_NAME_SIZE) h[n] = pad;
    }
  }
  *out_table = nullptr;
  *out_size = 0;
  if (total == 0) return true;
  if (total > 0x7fffffff) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  auto* table = static_cast<char*>(mox_alloc(&archive, static_cast<size_t>(total)));
  if (table == nullptr) return false;
  size_t used = 0;
  for (mox_descriptor* m = archive.first_member; m != nullptr; m = m->next_member) {
    const char* name = base_name(m->file_name != nullptr ? m->file_name : "");
    size_t n = strlen(name);
    if (n <= limit || traditional) continue;
    char* h = m->member_header->header;
    h[0] = m->target->archive_pad_char;
    // The reference is the pad character and the decimal offset of the name in the table. With
    // trailing slashes, a 20-character name at offset 0 takes 22 bytes, so the next long name gets
    // offset 22.
    _mox_archive_header_field(h + 1, limit - 1, "%-ld", static_cast<long>(used));
    memcpy(table + used, name, n);
    used += n;
    // The reader turns a slash before a newline into the terminating NUL, so the slash stays out
    // of the name it sees.
    if (trailing_slash) table[used++] = '/';
    table[used++] = '\n';
  }
  *out_table = table;
  *out_size = static_cast<mox_size>(used);
  return true;
}

// The table member is called "//", which is one of the two names _mox_read_long_names looks for.
// Its entries end in a slash and a newline.
bool _mox_build_long_names(mox_descriptor& archive, char** out_table, mox_size* out_size,
                           const char** out_name) {
  if (!_mox_build_long_names_worker(archive, out_table, out_size, true)) return false;
  *out_name = "//";
  return true;
}

// Writes the index as one member: a big-endian count, one big-endian member offset for each
// symbol, then the names, each with its NUL. `map` must follow the order of the member chain, and
// `string_size` must count the names with their NULs. `position_offset` is the room taken by
// whatever stands between the index and the first member. Everything is built in memory, so a bad
// map is refused before this member is begun.
bool _mox_write_counted_archive_index(mox_descriptor& archive, uint32_t position_offset,
                                      mox_index_symbol* map, uint32_t map_count,
                                      int32_t string_size) {
  uint64_t names = string_size < 0 ? 0 : static_cast<uint64_t>(string_size);
  // The names are padded to an even size: two symbols with 7 bytes of names make 4 + 8 + 7 + 1 =
  // 20.
  uint64_t data_size = 4 + 4 * static_cast<uint64_t>(map_count) + names + (names & 1);
  if (data_size > 0x7fffffff) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  char header[mox_member_header_size];
  blank_header(header);
  header[0] = '/';
  _mox_archive_header_field(header + AR_DATE_OFFSET, AR_DATE_SIZE, "%ld",
                            static_cast<long>(mox_archive_identity_source.now()));
  _mox_archive_header_field(header + AR_UID_OFFSET, AR_UID_SIZE, "%ld", 0L);
  _mox_archive_header_field(header + AR_GID_OFFSET, AR_GID_SIZE, "%ld", 0L);
  _mox_archive_header_field(header + AR_MODE_OFFSET, AR_MODE_SIZE, "%-7lo", 0UL);
  _mox_archive_header_field(header + AR_SIZE_OFFSET, AR_SIZE_SIZE, "%-10ld",
                            static_cast<long>(data_size));

  // Zero filling makes the padding byte after the names a NUL.
  std::vector<uint8_t> data(static_cast<size_t>(data_size), 0);
  mox_put_32_big(map_count, data.data());
  // The first member starts after the magic, the index header, the index data and the extra room:
  // 8 + 60 + 20 = 88 for 20 bytes of data and no long-name table.
  uint64_t offset = mox_archive_magic_size + mox_member_header_size + data_size + position_offset;
  mox_descriptor* current = archive.first_member;
  for (uint32_t i = 0; i < map_count; ++i) {
    // The walk only goes forward. Symbols of one member in a row share its offset, while a symbol
    // of a member already passed runs the walk off the end and is refused.
    while (current != nullptr && current != map[i].member) {
      // Must match how _mox_write_archive_contents lays members out, padding included: a 5-byte
      // member at 88 ends at 153, so the next starts at 154.
      offset += current->member_header->data_size + mox_member_header_size;
      offset += offset & 1;
      current = current->next_member;
    }
    if (current == nullptr) {
      // A symbol of a member that is not in the chain: no offset can be given for it.
      mox_set_error(MOX_ERROR_INVALID_OPERATION);
      return false;
    }
    if (offset > UINT32_MAX) {
      mox_set_error(MOX_ERROR_FILE_TOO_BIG);
      return false;
    }
    mox_put_32_big(static_cast<mox_vma>(offset), data.data() + 4 + 4 * static_cast<size_t>(i));
  }
  size_t at = 4 + 4 * static_cast<size_t>(map_count);
  for (uint32_t i = 0; i < map_count; ++i) {
    size_t length = strlen(*map[i].name) + 1;
    // The buffer was sized from the caller's `string_size`, so names that need more room than that
    // are refused rather than written past its end.
    if (at + length > data.size()) {
      mox_set_error(MOX_ERROR_INVALID_OPERATION);
      return false;
    }
    memcpy(data.data() + at, *map[i].name, length);
    at += length;
  }
  return write_all(archive, header, sizeof header) && write_all(archive, data.data(), data.size());
}

// Collects the symbols that the members define and hands them to the target's index writer. The
// map is filled in chain order, which the offset walk in _mox_write_counted_archive_index relies
// on.
bool _mox_write_archive_symbol_index(mox_descriptor& archive, uint32_t long_names_size) {
  uint64_t position_offset = 0;
  if (long_names_size != 0) {
    // The long-name table lies between the index and the members, so its header and its size
    // rounded to even shift every member: 21 bytes of names move them by 82.
    position_offset = static_cast<uint64_t>(long_names_size) + mox_member_header_size;
    position_offset += position_offset & 1;
  }
  // Leading members named "__.SYMDEF" are taken out of the chain itself, so the caller's later
  // loop does not write them either.
  while (archive.first_member != nullptr && archive.first_member->file_name != nullptr &&
         strcmp(archive.first_member->file_name, "__.SYMDEF") == 0) {
    archive.first_member = archive.first_member->next_member;
  }

  std::vector<mox_index_symbol> map;
  map.reserve(1024);
  std::vector<mox_symbol*> symbols;
  uint64_t name_bytes = 0;
  for (mox_descriptor* m = archive.first_member; m != nullptr; m = m->next_member) {
    bool unreadable;
    if (!member_is_object(m, &unreadable)) {
      if (unreadable) return member_unreadable(archive, m);
      continue;
    }
    if (!(m->flags & FILE_HAS_SYMBOLS)) continue;
    int64_t bound = m->target->symbol_table_bound(*m);
    if (bound < 0) return member_unreadable(archive, m);
    size_t slots = static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1;
    // The array is shared by the members and only grows, so entries beyond `count` may be left
    // from an earlier member.
    if (symbols.size() < slots) symbols.resize(slots);
    int32_t count = m->target->read_symbol_table(*m, symbols.data());
    if (count < 0) return member_unreadable(archive, m);
    if (static_cast<size_t>(count) >= symbols.size()) return false;
    for (int32_t i = 0; i < count; ++i) {
      const mox_symbol* s = symbols[i];
      if (s == nullptr || s->section == nullptr || s->name == nullptr) continue;
      bool wanted = (s->flags & (SYM_GLOBAL | SYM_WEAK | SYM_INDIRECT)) != 0 ||
                    (s->section->flags & SEC_COMMON) != 0;
      // Symbols that the member merely refers to stay out: the index tells which member supplies a
      // name.
      if (!wanted || mox_is_undefined_section(s->section)) continue;
      size_t length = strlen(s->name);
      // The name is copied because the member's cached data is dropped before the index is
      // written. The map wants a pointer to a name pointer, so one block holds that pointer with
      // the text right behind it.
      auto** holder = static_cast<const char**>(
          mox_alloc(&archive, sizeof(const char*) + length + 1));
      if (holder == nullptr) return false;
      char* copy = reinterpret_cast<char*>(holder + 1);
      memcpy(copy, s->name, length + 1);
      *holder = copy;
      if (name_bytes > UINT32_MAX) {
        mox_set_error(MOX_ERROR_FILE_TOO_BIG);
        return false;
      }
      map.push_back({holder, m, static_cast<uint32_t>(name_bytes)});
      name_bytes += length + 1;
    }
    if (!m->target->drop_cached_data(*m)) return member_unreadable(archive, m);
  }
  // The total is passed on as a signed 32-bit number, hence the limit of 0x7fffffff.
  if (name_bytes > 0x7fffffff || map.size() > UINT32_MAX) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  return archive.target->write_archive_index(
      archive, static_cast<uint32_t>(position_offset), map.data(),
      static_cast<uint32_t>(map.size()), static_cast<int32_t>(name_bytes));
}

namespace {

// Whether a member header, leading the members, names what readers take for the archive's
// own tables: with no index before it, the symbol index in either form or the long-name
// table; after an index, the long-name table or the second index-like member readers pass
// over. A member of such a name, a file named "__.SYMDEF" say, would read as a table.
bool names_a_table(const char* header, bool after_index) {
  static const char* const tables[] = {"/               ", "//              ",
                                       "ARFILENAMES/    ", "__.SYMDEF       ",
                                       "__.SYMDEF/      ", "/SYM64/         "};
  // The order of the table matters: its first three entries are the names still special after an
  // index.
  const size_t checked = after_index ? 3 : std::size(tables);
  for (size_t i = 0; i < checked; ++i) {
    if (memcmp(header, tables[i], AR_NAME_SIZE) == 0) return true;
  }
  return false;
}

}  // namespace

// Gives the member whose file stopped the latest write, or null when there was none or the
// descriptor has no archive data.
mox_descriptor* mox_archive_unreadable_member(mox_descriptor* archive) {
  mox_archive_data* data = mox_archive_data_of(archive);
  return data != nullptr ? data->unreadable_member : nullptr;
}

// First readies each member's header, then builds the long names, and only then writes the magic,
// index, name table and members in file order. The long names must come before the index because
// their size shifts the offsets it records, and because they change the member headers.
bool _mox_write_archive_contents(mox_descriptor& archive) {
  if (mox_archive_data* data = mox_archive_data_of(&archive)) data->unreadable_member = nullptr;
  bool has_objects = false;
  for (mox_descriptor* m = archive.first_member; m != nullptr; m = m->next_member) {
    if (is_open_for_writing(m)) {
      mox_set_error(MOX_ERROR_INVALID_OPERATION);
      return false;
    }
    // A member that already has a header keeps it, name and date included; only the long-name step
    // may still change its name field.
    if (m->member_header == nullptr) {
      mox_member_info* info = _mox_member_header_from_file(archive, m->file_name, m);
      if (info == nullptr) return member_unreadable(archive, m);
      m->member_header = info;
      archive.target->put_member_name(archive, m->file_name, info->header);
    }
    // One object is enough to call for an index, so later members are not probed once it is found.
    if (archive.has_index && !has_objects) {
      bool unreadable;
      has_objects = member_is_object(m, &unreadable);
      if (unreadable) return member_unreadable(archive, m);
    }
  }

  char* table = nullptr;
  mox_size table_size = 0;
  const char* table_name = nullptr;
  if (!archive.target->build_long_names(archive, &table, &table_size, &table_name)) return false;

  // Refused before a byte is written: the archive would not read back as what it holds.
  const bool index_follows = archive.has_index && has_objects;
  const mox_descriptor* leading = archive.first_member;
  // With a long-name table present, that table leads the members and no member can be mistaken for
  // it.
  if (table_size == 0 && leading != nullptr &&
      names_a_table(leading->member_header->header, index_follows)) {
    mox_error_handler("%B: member `%s' would read as the archive's symbol index or name table",
                      &archive, base_name(leading->file_name != nullptr ? leading->file_name : ""));
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }

  if (mox_seek(&archive, 0, SEEK_SET) != 0) return false;
  if (!write_all(archive, mox_archive_magic, mox_archive_magic_size)) return false;

  bool index_written = false;
  if (index_follows) {
    if (!_mox_write_archive_symbol_index(archive, table_size)) return false;
    index_written = true;
  }

  if (table_size != 0) {
    char header[mox_member_header_size];
    blank_header(header);
    size_t name_length = strlen(table_name);
    memcpy(header, table_name, name_length < AR_NAME_SIZE ? name_length : AR_NAME_SIZE);
    // The size is rounded up to count the newline written below, so 21 bytes of names are recorded
    // as 22. The remaining fields stay blank.
    _mox_archive_header_field(header + AR_SIZE_OFFSET, AR_SIZE_SIZE, "%-10ld",
                              static_cast<long>(table_size + (table_size & 1)));
    if (!write_all(archive, header, sizeof header)) return false;
    if (!write_all(archive, table, table_size)) return false;
    if ((table_size & 1) && !write_all(archive, "\n", 1)) return false;
  }

  for (mox_descriptor* m = archive.first_member; m != nullptr; m = m->next_member) {
    if (!write_all(archive, m->member_header->header, mox_member_header_size)) return false;
    if (!copy_member_data(archive, m)) return false;
    // Here, unlike in the name table, the padding is not counted in the recorded size; readers
    // round the next position up to even.
    if ((m->member_header->data_size & 1) && !write_all(archive, "\n", 1)) return false;
  }

  if (index_written) {
    // Stops at the first true result. After five false ones the archive still counts as written,
    // with only the warnings to tell of it.
    for (int tries = 0; tries < 5; ++tries) {
      if (archive.target->refresh_index_time(archive)) break;
      mox_error_handler("Warning: writing archive was slow: rewriting timestamp\n");
    }
  }
  return true;
}

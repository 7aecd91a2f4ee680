// ar archives: the records an archive descriptor and its members carry, the operations the
// target vectors put into their archive slots, the member walk and the member cache. Reading,
// writing and the member cache of ar archives live in this folder; it uses the core only.
//
// Which vector slots hold what:
//   recognize[archive]      _mox_archive_recognize            (ELF vectors)
//   init_format[archive]    _mox_archive_init_format          (all but raw binary)
//   write_contents[archive] _mox_write_archive_contents       (all but raw binary)
//   read_archive_index      _mox_read_archive_index           (ELF vectors)
//   read_long_names         _mox_read_long_names              (ELF vectors)
//   build_long_names        _mox_build_long_names             (ELF vectors)
//   put_member_name         mox_dont_truncate_arname          (ELF vectors)
//   write_archive_index     _mox_write_counted_archive_index  (ELF vectors)
//   read_member_header      _mox_read_member_header           (ELF vectors)
//   open_next_member        _mox_generic_next_member          (ELF vectors)
//   member_at_index         _mox_archive_member_at_index      (ELF vectors)
//   stat_member             _mox_stat_member                  (every vector)
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "mox/types.h"

struct hash_table;

inline constexpr char mox_archive_magic[] = "!<arch>\n";
inline constexpr char mox_archive_magic_bout[] = "!<bout>\n";
inline constexpr size_t mox_archive_magic_size = 8;
inline constexpr size_t mox_member_header_size = 60;
inline constexpr char mox_member_header_end[] = "`\n";

// Offsets and widths of the member header fields.
enum : size_t {
  AR_NAME_OFFSET = 0,  AR_NAME_SIZE = 16,
  AR_DATE_OFFSET = 16, AR_DATE_SIZE = 12,
  AR_UID_OFFSET = 28,  AR_UID_SIZE = 6,
  AR_GID_OFFSET = 34,  AR_GID_SIZE = 6,
  AR_MODE_OFFSET = 40, AR_MODE_SIZE = 8,
  AR_SIZE_OFFSET = 48, AR_SIZE_SIZE = 10,
  AR_END_OFFSET = 58,  AR_END_SIZE = 2,
};

struct mox_archive_index_entry {
  const char* name;
  mox_file_offset member_position;  // of the defining member's header
};

// Archive-private data of an archive descriptor (its private_data).
struct mox_archive_data {
  uint32_t tag;  // mox_archive_data_tag: tells this record from other format data
  mox_file_offset first_member_position;
  hash_table* member_cache;
  mox_archive_index_entry* index;
  uint32_t index_count;
  char* long_names;
  uint32_t long_names_size;
  int32_t index_timestamp;
  mox_file_offset index_date_position;
  // Writing: the member whose file could not be read when the archive was written.
  mox_descriptor* unreadable_member;
};
inline constexpr uint32_t mox_archive_data_tag = 0x61726368;

// Hung on a member descriptor's member_header.
struct mox_member_info {
  char* header;  // copy of the 60-byte header
  uint32_t data_size;
  const char* name;
  // Where the member's header lies in the outermost archive: its member cache key.
  mox_file_offset cache_position;
};

struct mox_member_cache_entry {
  mox_file_offset position;
  mox_descriptor* member;
};

// One symbol gathered for a new index.
struct mox_index_symbol {
  const char** name;
  mox_descriptor* member;
  uint32_t name_offset;
};

// The archive data of an archive descriptor, or null.
mox_archive_data* mox_archive_data_of(mox_descriptor* archive);
// Data size of an archive member (0 for other descriptors).
uint32_t mox_member_data_size(const mox_descriptor* member);

// ---- member walk ----
mox_descriptor* mox_next_archive_member(mox_descriptor* archive, mox_descriptor* previous);
mox_descriptor* _mox_generic_next_member(mox_descriptor& archive, mox_descriptor* previous);
mox_descriptor* _mox_archive_member_at_index(mox_descriptor& archive, uint32_t index);
mox_descriptor* _mox_archive_member_at_position(mox_descriptor* archive,
                                                mox_file_offset position);
// previous = -1 starts; answers the next index or -1.
int32_t _mox_archive_next_index_entry(mox_descriptor* archive, int32_t previous,
                                      mox_archive_index_entry** out_entry);
bool _mox_set_first_member(mox_descriptor* archive, mox_descriptor* member);

// ---- member cache ----
mox_descriptor* _mox_archive_cache_lookup(mox_descriptor* archive, mox_file_offset position);
bool _mox_archive_cache_add(mox_descriptor* archive, mox_file_offset position,
                            mox_descriptor* member);
// _mox_archive_descriptor_closing, which every descriptor deletion calls, is declared with
// the descriptor (mox/descriptor.h).
// Deletes every member an archive data record still holds and drops its cache.
void _mox_archive_release_members(mox_archive_data* data);

// ---- reading ----
const mox_target_vector* _mox_archive_recognize(mox_descriptor& d);
bool _mox_archive_init_format(mox_descriptor& d);
bool _mox_read_archive_index(mox_descriptor& d);
bool _mox_read_long_names(mox_descriptor& d);
mox_member_info* _mox_parse_member_header(mox_descriptor& archive, const char* magic);
mox_member_info* _mox_read_member_header(mox_descriptor& archive);
int _mox_stat_member(mox_descriptor& member, struct stat* buffer);

// ---- writing ----
bool _mox_write_archive_contents(mox_descriptor& archive);
// After writing an output archive failed: the member whose file could not be read (its
// recognition, its symbols or its bytes), so that the caller can name it; null when the
// writing failed otherwise (a write into the archive, a refused member).
mox_descriptor* mox_archive_unreadable_member(mox_descriptor* archive);
bool _mox_build_long_names(mox_descriptor& archive, char** out_table, mox_size* out_size,
                           const char** out_name);
bool _mox_build_long_names_worker(mox_descriptor& archive, char** out_table,
                                  mox_size* out_size, bool trailing_slash);
void mox_dont_truncate_arname(mox_descriptor& archive, const char* path, char* header);
void _mox_truncate_arname(mox_descriptor& archive, const char* path, char* header);
bool _mox_write_counted_archive_index(mox_descriptor& archive, uint32_t position_offset,
                                      mox_index_symbol* map, uint32_t map_count,
                                      int32_t string_size);
bool _mox_write_archive_symbol_index(mox_descriptor& archive, uint32_t long_names_size);
mox_member_info* _mox_member_header_from_file(mox_descriptor& archive, const char* path,
                                              mox_descriptor* member);
// Formats one number with a printf format and stores it space-padded (or cut) in a header
// field of `width` characters; no NUL is stored.
void _mox_archive_header_field(char* field, size_t width, const char* format, ...);

// Clock and identity that written headers record; tests replace them for repeatable bytes.
struct mox_archive_identity {
  int64_t (*now)();
  long (*uid)();
  long (*gid)();
};
extern mox_archive_identity mox_archive_identity_source;

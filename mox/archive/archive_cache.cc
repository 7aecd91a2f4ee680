// Archive members as descriptors: the member walk, opening the member whose header lies at a
// file position, and the member cache that makes a second open of the same position give the
// same descriptor. A member leaves the cache when it is closed; an archive that is closed
// deletes the members it still holds.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/target.h"
#include "support/hash_table.h"

namespace {

// Opens archive members by the file position of their header and keeps one descriptor for each
// position in a hash table hung on the archive's data. The walk and the index lookup both work out
// a position and pass it to _mox_archive_member_at_position, which asks the cache first and reads
// a header only on a miss. Positions are relative to the archive asked about until cache_owner
// turns them into positions in the containing archive, which holds the cache. Closing runs the
// other way: a member takes itself out of the table, and an archive closes the members still in
// it.
uint32_t cache_hash(const void* element) {
  return static_cast<uint32_t>(static_cast<const mox_member_cache_entry*>(element)->position);
}

// Compares the whole position, because the hash keeps only its low 32 bits and different positions
// may share one.
int cache_equal(const void* stored, const void* looked_up) {
  return static_cast<const mox_member_cache_entry*>(stored)->position ==
         static_cast<const mox_member_cache_entry*>(looked_up)->position;
}

// Members of a member archive live in the outermost archive's cache.
mox_descriptor* cache_owner(mox_descriptor* archive, mox_file_offset* position) {
  // A member archive's positions count from the start of its own data. With its origin at 200, a
  // header at 8 inside it lies at 208 in the containing archive, and that sum is the cache key.
  if (archive->containing_archive != nullptr) {
    *position += archive->origin;
    archive = archive->containing_archive;
  }
  return archive;
}

}  // namespace

mox_archive_data* mox_archive_data_of(mox_descriptor* archive) {
  if (archive == nullptr || archive->private_data == nullptr) return nullptr;
  // An unknown format passes as well, so the format alone proves nothing and the tag decides.
  if (archive->format != MOX_FORMAT_ARCHIVE && archive->format != MOX_FORMAT_UNKNOWN) {
    return nullptr;
  }
  uint32_t tag;
  // Reads the first four bytes of the private data, which works only while tag stays the first
  // field of mox_archive_data.
  memcpy(&tag, archive->private_data, sizeof tag);
  return tag == mox_archive_data_tag ? static_cast<mox_archive_data*>(archive->private_data)
                                     : nullptr;
}

uint32_t mox_member_data_size(const mox_descriptor* member) {
  return member->member_header != nullptr ? member->member_header->data_size : 0;
}

mox_descriptor* _mox_archive_cache_lookup(mox_descriptor* archive, mox_file_offset position) {
  mox_archive_data* data = mox_archive_data_of(archive);
  if (data == nullptr || data->member_cache == nullptr) return nullptr;
  mox_member_cache_entry key = {position, nullptr};
  auto* entry = static_cast<mox_member_cache_entry*>(hash_table_find(data->member_cache, &key));
  return entry != nullptr ? entry->member : nullptr;
}

// Creates the table on the first add. An entry already stored for the position is overwritten
// without closing its member, so callers look the position up first.
bool _mox_archive_cache_add(mox_descriptor* archive, mox_file_offset position,
                            mox_descriptor* member) {
  mox_archive_data* data = mox_archive_data_of(archive);
  if (data == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  if (data->member_cache == nullptr) {
    data->member_cache = hash_table_create(16, cache_hash, cache_equal, nullptr, calloc, free);
    if (data->member_cache == nullptr) {
      mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
      return false;
    }
  }
  // The entry is allocated on the archive descriptor, not by the table, and taking it out of the
  // table does not free it here.
  auto* entry = mox_alloc_object<mox_member_cache_entry>(archive);
  if (entry == nullptr) return false;
  entry->position = position;
  entry->member = member;
  void** slot = hash_table_find_slot(data->member_cache, entry, HASH_TABLE_INSERT);
  if (slot == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  *slot = entry;
  return true;
}

namespace {

int delete_cached_member(void** slot, void*) {
  auto* entry = static_cast<mox_member_cache_entry*>(*slot);
  mox_close_without_writing(entry->member);
  return 1;
}

}  // namespace

void _mox_archive_release_members(mox_archive_data* data) {
  if (data == nullptr || data->member_cache == nullptr) return;
  // Detach first: each deleted member would otherwise try to leave this very table.
  hash_table* cache = data->member_cache;
  data->member_cache = nullptr;
  hash_table_walk_no_shrink(cache, delete_cached_member, nullptr);
  hash_table_delete(cache);
}

// Leaves the containing archive's cache first, then closes the members that d holds if it is an
// archive itself. A descriptor without a member header has no cache key and skips the first step.
void _mox_archive_descriptor_closing(mox_descriptor* d) {
  if (d->containing_archive != nullptr && d->member_header != nullptr) {
    mox_archive_data* data = mox_archive_data_of(d->containing_archive);
    if (data != nullptr && data->member_cache != nullptr) {
      mox_member_cache_entry key = {d->member_header->cache_position, nullptr};
      auto* entry =
          static_cast<mox_member_cache_entry*>(hash_table_find(data->member_cache, &key));
      // The position may be cached for another descriptor, whose entry must stay.
      if (entry != nullptr && entry->member == d) hash_table_remove(data->member_cache, &key);
    }
  }
  _mox_archive_release_members(mox_archive_data_of(d));
}

// Gives the cached member or builds a new one; on failure the result is null and nothing stays in
// the cache. The order matters: the seek puts the stream at the header, reading the header moves
// it on to the member's data, and only then does mox_tell give the origin.
mox_descriptor* _mox_archive_member_at_position(mox_descriptor* archive,
                                                mox_file_offset position) {
  archive = cache_owner(archive, &position);
  if (mox_descriptor* cached = _mox_archive_cache_lookup(archive, position)) return cached;

  if (mox_seek(archive, position, SEEK_SET) != 0) return nullptr;
  mox_member_info* info = archive->target->read_member_header(*archive);
  if (info == nullptr) return nullptr;
  // A member placed where the stream cannot tell would read bytes from anywhere.
  mox_file_offset origin = mox_tell(archive);
  if (origin < 0) mox_set_error(MOX_ERROR_SYSTEM_CALL);
  mox_descriptor* member = origin < 0 ? nullptr : _mox_new_member_descriptor(archive);
  if (member == nullptr) {
    mox_release(archive, info);
    return nullptr;
  }
  member->origin = origin;
  member->member_header = info;
  member->file_name = info->name;
  // Must be the same position that is passed to the cache below, since closing the member looks
  // its entry up by this value.
  info->cache_position = position;
  if (!_mox_archive_cache_add(archive, position, member)) {
    member->member_header = nullptr;  // not in the cache: nothing to take out
    _mox_delete_descriptor(member);
    mox_release(archive, info);
    return nullptr;
  }
  return member;
}

mox_descriptor* mox_next_archive_member(mox_descriptor* archive, mox_descriptor* previous) {
  if (archive->format != MOX_FORMAT_ARCHIVE || archive->direction == MOX_DIRECTION_WRITE) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  return archive->target->open_next_member(*archive, previous);
}

// Computes where the next header lies from the end of the previous member's data. The end of the
// archive is not tested here; it shows up when the header there is read.
mox_descriptor* _mox_generic_next_member(mox_descriptor& archive, mox_descriptor* previous) {
  mox_archive_data* data = mox_archive_data_of(&archive);
  if (data == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  mox_file_offset position;
  if (previous == nullptr) {
    position = data->first_member_position;
  } else {
    position = previous->origin + mox_member_data_size(previous);
    // The origin of previous counts from the start of the containing archive. Taking off this
    // archive's own origin makes the position relative again, as cache_owner will add it back.
    if (archive.containing_archive != nullptr) position -= archive.origin;
  }
  // Headers start at even positions. A member with origin 68 and 5 bytes of data ends at 73, so
  // the next header is at 74.
  position += position & 1;
  return _mox_archive_member_at_position(&archive, position);
}

mox_descriptor* _mox_archive_member_at_index(mox_descriptor& archive, uint32_t index) {
  mox_archive_data* data = mox_archive_data_of(&archive);
  // The bound also covers an archive without an index as long as index_count is 0, since no index
  // is below it.
  if (data == nullptr || index >= data->index_count) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  return _mox_archive_member_at_position(&archive, data->index[index].member_position);
}

int32_t _mox_archive_next_index_entry(mox_descriptor* archive, int32_t previous,
                                      mox_archive_index_entry** out_entry) {
  mox_archive_data* data = mox_archive_data_of(archive);
  if (!archive->has_index || data == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return -1;
  }
  // Widened to 64 bits so that adding 1 to the largest previous cannot overflow. A previous of -1
  // gives entry 0, and running past the last entry gives -1 without setting an error, unlike the
  // failure above.
  int64_t next = static_cast<int64_t>(previous) + 1;
  if (next < 0 || next >= data->index_count) return -1;
  if (out_entry != nullptr) *out_entry = &data->index[next];
  return static_cast<int32_t>(next);
}

// Only stores the pointer: the member is neither checked nor entered in the cache, so the call
// cannot fail.
bool _mox_set_first_member(mox_descriptor* archive, mox_descriptor* member) {
  archive->first_member = member;
  return true;
}

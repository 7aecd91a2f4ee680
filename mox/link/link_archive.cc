// The archive side of a generic link: pulling in the members of an archive that define
// names the link still needs, pass after pass, by way of the archive's symbol index.

#include <cstring>
#include <string>

#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/hash_table.h"
#include "mox/link/link.h"
#include "mox/recognize.h"

namespace {

// One position in the archive index where a name is defined, in index order.
struct mox_archive_position {
  mox_archive_position* next;
  uint32_t index;
};

// A name of the archive index with every position that defines it.
struct mox_archive_scan_entry {
  mox_hash_entry root;
  mox_archive_position first;
  mox_archive_position* last;
};

mox_hash_entry* archive_scan_new_entry(mox_hash_entry* entry, mox_hash_table* table,
                                       const char* name) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(
        mox_hash_allocate(table, sizeof(mox_archive_scan_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto* scan = reinterpret_cast<mox_archive_scan_entry*>(entry);
  scan->first.next = nullptr;
  scan->first.index = UINT32_MAX;
  scan->last = nullptr;
  return entry;
}

// Builds the name table of the index; false on failure.
bool build_scan_table(mox_hash_table* table, const mox_archive_data* data) {
  for (uint32_t i = 0; i < data->index_count; i++) {
    const char* name = data->index[i].name;
    if (name == nullptr) continue;
    auto* entry = reinterpret_cast<mox_archive_scan_entry*>(
        mox_hash_lookup(table, name, true, false));
    if (entry == nullptr) return false;
    if (entry->last == nullptr) {
      entry->first.index = i;
      entry->last = &entry->first;
      continue;
    }
    auto* position = static_cast<mox_archive_position*>(
        mox_hash_allocate(table, sizeof(mox_archive_position)));
    if (position == nullptr) return false;
    position->next = nullptr;
    position->index = i;
    entry->last->next = position;
    entry->last = position;
  }
  return true;
}

bool still_needed(const mox_link_hash_entry* h) {
  return h->type == MOX_LINK_HASH_UNDEFINED || h->type == MOX_LINK_HASH_COMMON;
}

}  // namespace

bool _mox_generic_link_scan_archive(mox_descriptor* archive, mox_link_info* info,
                                    mox_link_member_check_fn check) {
  mox_archive_data* data = mox_archive_data_of(archive);
  if (!archive->has_index || data == nullptr) {
    if (mox_next_archive_member(archive, nullptr) == nullptr) return true;
    mox_set_error(MOX_ERROR_NO_ARCHIVE_INDEX);
    return false;
  }

  mox_hash_table names;
  if (!mox_hash_table_init(&names, archive_scan_new_entry, sizeof(mox_archive_scan_entry)))
    return false;
  mox_hash_table_set_growable(&names);
  if (!build_scan_table(&names, data)) {
    mox_hash_table_free(&names);
    return false;
  }

  int32_t pass = archive->archive_pass + 1;
  mox_link_hash_table* table = info->hash;
  bool ok = true;
  mox_link_hash_entry** link = &table->undefined_head;
  while (ok && *link != nullptr) {
    mox_link_hash_entry* h = *link;
    // Entries defined since they were listed leave the list, except the tail, which stays
    // so that appending keeps working.
    if (!still_needed(h)) {
      if (h != table->undefined_tail) {
        *link = h->next_undefined;
        h->next_undefined = nullptr;
      } else {
        link = &h->next_undefined;
      }
      continue;
    }

    auto* entry = reinterpret_cast<mox_archive_scan_entry*>(
        mox_hash_lookup(&names, h->root.key, false, false));
    if (entry == nullptr && info->retry_import_names) {
      std::string import_name = std::string("__imp_") + h->root.key;
      entry = reinterpret_cast<mox_archive_scan_entry*>(
          mox_hash_lookup(&names, import_name.c_str(), false, false));
    }
    if (entry != nullptr && entry->last != nullptr) {
      for (mox_archive_position* p = &entry->first; p != nullptr && still_needed(h);
           p = p->next) {
        mox_descriptor* member =
            _mox_archive_member_at_position(archive, data->index[p->index].member_position);
        if (member == nullptr) {
          ok = false;
          break;
        }
        if (member->archive_pass == -1 || member->archive_pass == pass) continue;
        if (!mox_recognize(member, MOX_FORMAT_OBJECT)) {
          member->archive_pass = -1;
          continue;
        }
        bool needed = false;
        if (!check(member, info, &needed)) {
          ok = false;
          break;
        }
        if (needed) {
          member->archive_pass = -1;
          pass++;
        } else {
          member->archive_pass = pass;
        }
      }
    }
    // The entry may have left the list meanwhile only through this walk; go on from it.
    if (*link == h) link = &h->next_undefined;
  }

  mox_hash_table_free(&names);
  archive->archive_pass = pass;
  return ok;
}

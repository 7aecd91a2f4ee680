// Pulling archive members into an ELF link: pass after pass over the archive index, every
// member that defines a name the link still lacks is included, until a pass adds no new
// undefined name; and the lookup of index names, which also tries the versioned forms.

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/recognize.h"
#include "mox/target.h"

namespace {

// Whether `member` defines `name` as global data (the only definitions that replace a
// common symbol): a global or OS-specific binding, not a function, defined in a section of
// the member, not common.
bool defines_global_data(mox_descriptor& member, const char* name) {
  if (!elf_link_is_elf_input(&member)) return false;
  elf_link_symbol_range range = elf_link_symbols_of(member);
  if (range.header == nullptr || range.count <= range.first_global) return false;
  uint32_t count = range.count - range.first_global;
  std::vector<elf_internal_symbol> symbols(count);
  if (_mox_elf_read_symbols(member, range.header, count, range.first_global, symbols.data()) ==
      nullptr) {
    return false;
  }
  for (const elf_internal_symbol& symbol : symbols) {
    uint8_t bind = elf_st_bind(symbol.info);
    if (bind != STB_GLOBAL && !(bind >= 10 && bind <= 12)) continue;
    if (elf_st_type(symbol.info) == STT_FUNC) continue;
    if (symbol.section_index == SHN_UNDEF || symbol.section_index == SHN_COMMON ||
        elf_index_is_reserved(symbol.section_index)) {
      continue;
    }
    const char* symbol_name = _mox_elf_symbol_name(member, range.header, &symbol, nullptr);
    if (symbol_name != nullptr && strcmp(symbol_name, name) == 0) return true;
  }
  return false;
}

// A member the link could not take: the caller knows only the archive it gave, so the
// member is named here, through the link's messages, with what went wrong. A failure that
// set no code was a callback's answer, which the callback has reported itself.
bool member_failed(mox_descriptor& member, mox_link_info& info) {
  const mox_error_code code = mox_get_error();
  if (code != MOX_ERROR_NONE) {
    info.callbacks->message("%X%B: %s\n", &member, mox_error_message(code));
  }
  return false;
}

}  // namespace

elf_link_entry* _mox_elf_link_find_archive_symbol(mox_descriptor&, mox_link_info* info,
                                                  const char* name) {
  auto* h =
      reinterpret_cast<elf_link_entry*>(mox_link_hash_lookup(info->hash, name, false, false, false));
  if (h != nullptr) return h;
  // A default version in the index (name@@VER) may be wanted as name@VER or as name.
  const char* at = strchr(name, '@');
  if (at == nullptr || at[1] != '@') return nullptr;
  std::string single(name, static_cast<size_t>(at - name) + 1);
  single += at + 2;
  h = reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, single.c_str(), false, false, false));
  if (h != nullptr) return h;
  std::string plain(name, static_cast<size_t>(at - name));
  return reinterpret_cast<elf_link_entry*>(
      mox_link_hash_lookup(info->hash, plain.c_str(), false, false, false));
}

bool elf_link_add_archive_members(mox_descriptor& archive, mox_link_info* info) {
  mox_archive_data* data = mox_archive_data_of(&archive);
  if (!archive.has_index || data == nullptr) {
    if (mox_next_archive_member(&archive, nullptr) == nullptr) return true;
    mox_set_error(MOX_ERROR_NO_ARCHIVE_INDEX);
    return false;
  }
  if (elf_link_table_of(info) == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const uint32_t count = data->index_count;
  if (count == 0) return true;
  const elf_backend_record* back_end = archive.target->back_end;
  auto lookup = back_end != nullptr && back_end->archive_map_lookup_hook != nullptr
                    ? back_end->archive_map_lookup_hook
                    : _mox_elf_link_find_archive_symbol;

  // Index entries of each member, so that including one marks all of its names.
  std::unordered_map<mox_file_offset, std::vector<uint32_t>> entries_of_member;
  for (uint32_t i = 0; i < count; i++) {
    entries_of_member[data->index[i].member_position].push_back(i);
  }
  std::vector<bool> included(count, false);
  std::vector<bool> defined(count, false);

  bool again;
  do {
    again = false;
    for (uint32_t i = 0; i < count; i++) {
      if (included[i] || defined[i]) continue;
      const char* name = data->index[i].name;
      if (name == nullptr) {
        defined[i] = true;
        continue;
      }
      elf_link_entry* h = lookup(archive, info, name);
      if (h == nullptr) continue;
      mox_descriptor* member = nullptr;
      if (h->root.type == MOX_LINK_HASH_COMMON) {
        // A common is replaced only by a definition of data, never by a function.
        member = _mox_archive_member_at_position(&archive, data->index[i].member_position);
        if (member == nullptr) return false;
        if (!mox_recognize(member, MOX_FORMAT_OBJECT) || !defines_global_data(*member, name)) {
          continue;
        }
      } else if (h->root.type != MOX_LINK_HASH_UNDEFINED) {
        if (h->root.type != MOX_LINK_HASH_UNDEFINED_WEAK) defined[i] = true;
        continue;
      }
      if (member == nullptr) {
        member = _mox_archive_member_at_position(&archive, data->index[i].member_position);
        if (member == nullptr) return false;
      }
      // Every name of an included member is marked at once; meeting it again means the
      // index names it twice over in a way the member cannot satisfy.
      if (member->archive_pass == -1) {
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      mox_set_error(MOX_ERROR_NONE);
      if (member->format != MOX_FORMAT_OBJECT && !mox_recognize(member, MOX_FORMAT_OBJECT)) {
        return member_failed(*member, *info);
      }
      member->archive_pass = -1;
      mox_link_hash_entry* tail_before = info->hash->undefined_tail;
      if (!info->callbacks->add_archive_element(info, member, name)) return false;
      mox_set_error(MOX_ERROR_NONE);
      if (!member->target->add_link_symbols(*member, info)) return member_failed(*member, *info);
      if (info->hash->undefined_tail != tail_before) again = true;
      for (uint32_t j : entries_of_member[data->index[i].member_position]) included[j] = true;
    }
  } while (again);
  return true;
}

// Reading the symbol-version tables (.gnu.version_r needs and .gnu.version_d definitions)
// into records. Every record offset is checked against the section, and record counts taken
// from the file are bounded by what the section can hold.

#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/target.h"

namespace {

// Builds linked records of needed and defined symbol versions from their two sections and hangs
// them on the descriptor's ELF data. Needs are read first, because the highest version number
// found there helps size the definition array when a default definition is wanted. Each reader
// copies its whole section into memory, then follows the relative offsets inside the records, so
// the chains may jump but their steps are limited by counts. A table whose reading fails is left
// null with a count of 0. The two name hashes share one loop and use none of this state.
bool read_section(mox_descriptor& d, const elf_internal_section_header& h,
                  std::vector<uint8_t>& out) {
  if (!elf_range_in_file(d, h.offset, h.size)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  out.resize(h.size);
  return elf_read_at(d, h.offset, out.data(), h.size, MOX_ERROR_FILE_TRUNCATED);
}

// Whether a record of `length` bytes at `position` lies inside `size` bytes.
bool fits(uint64_t position, uint32_t length, uint32_t size) {
  // The first test keeps the subtraction from wrapping when the section is shorter than the
  // record. For 16 bytes in a section of 64, position 48 passes and 49 does not.
  return size >= length && position <= size - length;
}

// Records land in one array in reading order, and their next pointers follow that order. The file
// data is set only at the end, after every record and name has been read.
bool read_needs(mox_descriptor& d, uint32_t* largest_other) {
  elf_file_data* ed = elf_data(d);
  const elf_internal_section_header& h = ed->verneed_header;
  const mox_swap_set& s = d.target->header;
  uint32_t count = h.info;
  if (count > h.size / 16) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!read_section(d, h, bytes)) return false;
  if (count != 0 && h.size < 16) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  auto* needs = static_cast<elf_version_need*>(
      mox_alloc_zeroed_array(&d, count == 0 ? 1 : count, sizeof(elf_version_need)));
  if (needs == nullptr) return false;
  // Shared by all needs. Offsets may send several records to the same auxiliary entries, so
  // without a common limit each need could claim a full set and multiply the allocations. A
  // 64-byte section allows 4 in total.
  uint64_t aux_budget = h.size / 16;
  uint64_t position = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!fits(position, 16, h.size)) return false;
    const uint8_t* x = bytes.data() + position;
    elf_version_need* need = &needs[i];
    need->version = static_cast<uint16_t>(s.get_16(x));
    need->count = static_cast<uint16_t>(s.get_16(x + 2));
    need->file_offset = s.get_32(x + 4);
    need->aux_offset = s.get_32(x + 8);
    need->next_offset = s.get_32(x + 12);
    need->owner = &d;
    need->file_name = _mox_elf_string_at(d, h.link, need->file_offset);
    if (need->file_name == nullptr) return false;
    if (need->count > aux_budget) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    aux_budget -= need->count;
    auto* aux = static_cast<elf_version_need_aux*>(mox_alloc_zeroed_array(
        &d, need->count == 0 ? 1 : need->count, sizeof(elf_version_need_aux)));
    if (aux == nullptr) return false;
    // Auxiliary offsets count from their own record, not from the section start. The 64-bit sum
    // cannot wrap, so fits() sees the true position.
    uint64_t aux_position = position + need->aux_offset;
    for (uint32_t j = 0; j < need->count; j++) {
      if (!fits(aux_position, 16, h.size)) return false;
      const uint8_t* a = bytes.data() + aux_position;
      aux[j].hash = s.get_32(a);
      aux[j].flags = static_cast<uint16_t>(s.get_16(a + 4));
      aux[j].other = static_cast<uint16_t>(s.get_16(a + 6));
      aux[j].name_offset = s.get_32(a + 8);
      aux[j].next_offset = s.get_32(a + 12);
      aux[j].name = _mox_elf_string_at(d, h.link, aux[j].name_offset);
      if (aux[j].name == nullptr) return false;
      // Kept for the caller, so that a default definition can be numbered above every version
      // needed.
      if (aux[j].other > *largest_other) *largest_other = aux[j].other;
      aux[j].next = j + 1 < need->count ? &aux[j + 1] : nullptr;
      aux_position += aux[j].next_offset;
    }
    need->aux = need->count != 0 ? aux : nullptr;
    need->next = i + 1 < count ? &needs[i + 1] : nullptr;
    position += need->next_offset;
  }
  // A table without records stays null, so it counts as not yet loaded on the next call.
  ed->verneeds = count != 0 ? needs : nullptr;
  ed->verneed_count = count;
  return true;
}

bool read_definitions(mox_descriptor& d, bool add_default, uint32_t largest_other) {
  elf_file_data* ed = elf_data(d);
  const elf_internal_section_header& h = ed->verdef_header;
  const mox_swap_set& s = d.target->header;
  uint32_t count = h.info;
  if (count > h.size / 20) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  std::vector<uint8_t> bytes;
  if (!read_section(d, h, bytes)) return false;
  if (count != 0 && h.size < 20) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  uint32_t largest = 0;
  uint64_t position = 0;
  // The first pass checks every position and finds the highest index. The second follows the same
  // offsets over the same bytes, so it needs no position check for the main records and no bound
  // check on the slot.
  for (uint32_t i = 0; i < count; i++) {
    if (!fits(position, 20, h.size)) return false;
    uint32_t index = s.get_16(bytes.data() + position + 4) & 0x7fff;
    if (index > largest) largest = index;
    position += s.get_32(bytes.data() + position + 16);
  }
  if (add_default) {
    // Leaves one slot past every number in use for the default definition: with definitions up to
    // 2 and needs up to 5, the array gets 6 slots.
    uint32_t both = (largest > largest_other ? largest : largest_other) + 1;
    largest = both;
  }
  if (largest == 0) return true;
  auto* defs = static_cast<elf_version_definition*>(
      mox_alloc_zeroed_array(&d, largest, sizeof(elf_version_definition)));
  if (defs == nullptr) return false;
  uint64_t aux_budget = h.size / 8;
  position = 0;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* x = bytes.data() + position;
    uint32_t index = s.get_16(x + 4) & 0x7fff;
    // Slots are numbered from 1, so index 0 would land before the array.
    if (index == 0) return false;
    // The slot follows the index, not the file order. Gaps stay zeroed, and a repeated index
    // overwrites the earlier record.
    elf_version_definition* def = &defs[index - 1];
    def->version = static_cast<uint16_t>(s.get_16(x));
    def->flags = static_cast<uint16_t>(s.get_16(x + 2));
    def->index = static_cast<uint16_t>(s.get_16(x + 4));
    def->aux_count = static_cast<uint16_t>(s.get_16(x + 6));
    def->hash = s.get_32(x + 8);
    def->aux_offset = s.get_32(x + 12);
    def->next_offset = s.get_32(x + 16);
    def->owner = &d;
    if (def->aux_count > aux_budget) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    aux_budget -= def->aux_count;
    auto* aux = static_cast<elf_version_def_aux*>(mox_alloc_zeroed_array(
        &d, def->aux_count == 0 ? 1 : def->aux_count, sizeof(elf_version_def_aux)));
    if (aux == nullptr) return false;
    uint64_t aux_position = position + def->aux_offset;
    for (uint32_t j = 0; j < def->aux_count; j++) {
      if (!fits(aux_position, 8, h.size)) return false;
      aux[j].name_offset = s.get_32(bytes.data() + aux_position);
      aux[j].next_offset = s.get_32(bytes.data() + aux_position + 4);
      aux[j].name = _mox_elf_string_at(d, h.link, aux[j].name_offset);
      if (aux[j].name == nullptr) return false;
      aux[j].next = j + 1 < def->aux_count ? &aux[j + 1] : nullptr;
      aux_position += aux[j].next_offset;
    }
    def->aux = def->aux_count != 0 ? aux : nullptr;
    // The first auxiliary entry names the version itself; the ones after it name its parents.
    def->node_name = def->aux != nullptr ? aux[0].name : nullptr;
    // Links to the neighbouring slot by number, whether or not a record filled it.
    def->next = index < largest ? &defs[index] : nullptr;
    position += def->next_offset;
  }
  ed->verdefs = defs;
  ed->verdef_count = largest;
  return true;
}

}  // namespace

// Tables that already have records are not read again. `add_default` also puts a definition named
// after the file's needed_name into the last slot, and fails when there is no such name.
bool _mox_elf_read_version_tables(mox_descriptor& d, bool add_default) {
  elf_file_data* ed = elf_data(d);
  uint32_t largest_other = 0;
  if (ed->verneed_index != 0 && ed->verneeds == nullptr) {
    if (!read_needs(d, &largest_other)) {
      ed->verneeds = nullptr;
      ed->verneed_count = 0;
      return false;
    }
  }
  if (ed->verdef_index != 0 && ed->verdefs == nullptr) {
    if (!read_definitions(d, add_default, largest_other)) {
      ed->verdefs = nullptr;
      ed->verdef_count = 0;
      return false;
    }
  } else if (ed->verdef_index == 0 && add_default) {
    // Without a definition section the array has at least 3 slots, or one more than the highest
    // needed version: 5 gives 6.
    uint32_t count = largest_other + 1 > 3 ? largest_other + 1 : 3;
    auto* defs = static_cast<elf_version_definition*>(
        mox_alloc_zeroed_array(&d, count, sizeof(elf_version_definition)));
    if (defs == nullptr) return false;
    ed->verdefs = defs;
    ed->verdef_count = count;
  }
  if (add_default && ed->verdefs != nullptr && ed->verdef_count != 0) {
    elf_version_definition* last = &ed->verdefs[ed->verdef_count - 1];
    const char* soname = ed->needed_name;
    if (soname == nullptr) return false;
    auto* aux = mox_alloc_object<elf_version_def_aux>(&d);
    if (aux == nullptr) return false;
    aux->name = soname;
    *last = {};
    last->version = 1;
    last->index = static_cast<uint16_t>(ed->verdef_count);
    last->aux_count = 1;
    last->owner = &d;
    last->node_name = soname;
    last->aux = aux;
  }
  return true;
}

namespace {

// The ELF hash of the name up to `stop` or its end.
uint32_t name_hash_until(const char* name, unsigned char stop) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p && *p != stop;
       p++) {
    // Unsigned bytes keep characters above 0x7f from being sign-extended. For "ab" the hash goes
    // from 0x61 to 0x610 + 0x62 = 0x672.
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    // Folds the top four bits back into bits 4 to 7 before they are cleared, so the result stays
    // below 2^28.
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

}  // namespace

// Stopping at 0 adds nothing to the end-of-string test, so the whole name is hashed, "@VERSION"
// included.
uint32_t mox_elf_symbol_name_hash(const char* name) { return name_hash_until(name, 0); }

uint32_t mox_elf_unversioned_name_hash(const char* name) { return name_hash_until(name, '@'); }

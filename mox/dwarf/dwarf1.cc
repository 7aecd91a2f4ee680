// DWARF version 1 line lookup: compilation-unit entries of ".debug" found by walking sibling
// links, their line tables in ".line", and the subroutine entries below them. Entries are
// parsed lazily and kept for later lookups; damaged data ends a walk without a message.
#include "mox/dwarf/dwarf1.h"

#include <cstring>

#include "mox/descriptor.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Tag values the walks compare against. parse_entry leaves the tag at 0, TAG_padding, for an entry
// too short to hold one, so no walk takes it for a unit or a function.
enum : uint32_t {
  TAG_padding = 0x0000,
  TAG_entry_point = 0x0003,
  TAG_global_subroutine = 0x0006,
  TAG_compile_unit = 0x0011,
  TAG_subroutine = 0x0014,
  TAG_inlined_subroutine = 0x001d,
};
// The low four bits of each attribute code are its form, one of the FORM_ values below: AT_name
// 0x0038 ends in 8, FORM_STRING, and AT_low_pc 0x0111 ends in 1, FORM_ADDR.
enum : uint32_t {
  AT_sibling = 0x0012,
  AT_name = 0x0038,
  AT_stmt_list = 0x0106,
  AT_low_pc = 0x0111,
  AT_high_pc = 0x0121,
};
enum : uint32_t {
  FORM_ADDR = 1,
  FORM_REF = 2,
  FORM_BLOCK2 = 3,
  FORM_BLOCK4 = 4,
  FORM_DATA2 = 5,
  FORM_DATA4 = 6,
  FORM_DATA8 = 7,
  FORM_STRING = 8,
};

// One parsed entry, used only while walking. Attributes that the entry lacks stay zero or null;
// what must last is copied into a unit or function record.
struct dwarf1_entry {
  uint32_t length;
  uint32_t sibling;  // 0: none
  mox_vma low;
  mox_vma high;
  uint32_t line_offset;
  bool has_line_table;
  const char* name;
  uint32_t tag;
};

struct dwarf1_line {
  mox_vma address;
  uint32_t line;
};

struct dwarf1_function {
  dwarf1_function* next;
  const char* name;
  mox_vma low;
  mox_vma high;
};

// A compilation unit covering low up to but not including high. Its lines and functions are read
// at the first lookup that falls inside it; the two read flags tell "not read yet" from "read and
// empty".
struct dwarf1_unit {
  dwarf1_unit* next;
  const char* name;
  mox_vma low;
  mox_vma high;
  bool has_line_table;
  uint32_t line_offset;
  uint32_t first_child;  // 0: none (an entry at 0 cannot be a child)
  bool lines_read;
  uint32_t line_count;
  dwarf1_line* lines;
  bool functions_read;
  dwarf1_function* functions;
};

// Per-file state kept behind the caller's slot. It is allocated zeroed, so the walk starts at
// offset 0 with no units and nothing tried.
struct mox_dwarf1_file_state {
  mox_descriptor* file;
  bool no_debug;  // no ".debug", or it could not be read: every lookup answers at once
  uint8_t* debug;
  uint32_t debug_size;
  dwarf1_unit* units;
  // Offset in ".debug" where the unit walk resumes; the units found before it are already on the
  // list.
  uint32_t next_entry;
  bool line_tried;
  uint8_t* line;
  uint32_t line_size;
};

mox_size read_length(const mox_section* s) { return s->raw_size != 0 ? s->raw_size : s->size; }

// Reads a whole section into the pool; null when it is missing or cannot be read.
uint8_t* read_section(mox_descriptor* d, const char* name, uint32_t* size) {
  mox_section* s = mox_get_section_by_name(d, name);
  if (s == nullptr) return nullptr;
  if (!_mox_section_read_fits_file(d, s)) return nullptr;
  mox_size length = read_length(s);
  // An empty section still yields a non-null buffer with size 0, so null is left to mean missing
  // or unreadable.
  auto* buffer = static_cast<uint8_t*>(mox_alloc(d, length != 0 ? length : 1));
  if (buffer == nullptr) return nullptr;
  if (!mox_get_section_contents(d, s, buffer, 0, length)) {
    mox_release(d, buffer);
    return nullptr;
  }
  *size = length;
  return buffer;
}

// Parses the entry at `position`; false when it does not fit in the buffer. Attribute values
// that would run past the entry end its attribute list.
bool parse_entry(const mox_dwarf1_file_state& state, uint32_t position, dwarf1_entry& out) {
  const mox_swap_set& swap = state.file->target->data;
  out = dwarf1_entry{};
  uint32_t size = state.debug_size;
  // The position is compared first so that the subtraction cannot wrap.
  if (position > size || size - position < 4) return false;
  const uint8_t* p = state.debug + position;
  out.length = swap.get_32(p);
  // A zero length would keep a walk on the same entry. The upper bound lets callers add the length
  // to the position without overflow or leaving the buffer.
  if (out.length == 0 || out.length > size - position) return false;
  if (out.length < 6) return true;  // padding
  const uint8_t* end = p + out.length;
  p += 4;
  out.tag = swap.get_16(p);
  p += 2;
  while (end - p >= 2) {
    uint32_t attribute = swap.get_16(p);
    p += 2;
    size_t left = static_cast<size_t>(end - p);
    // The form alone decides how many bytes to step over, so attributes this reader does not use
    // are skipped correctly.
    switch (attribute & 0xf) {
      case FORM_ADDR:
      case FORM_REF:
      case FORM_DATA4: {
        if (left < 4) return true;
        uint32_t value = swap.get_32(p);
        p += 4;
        if (attribute == AT_sibling) out.sibling = value;
        if (attribute == AT_low_pc) out.low = value;
        if (attribute == AT_high_pc) out.high = value;
        if (attribute == AT_stmt_list) {
          out.line_offset = value;
          out.has_line_table = true;
        }
        break;
      }
      case FORM_BLOCK2: {
        if (left < 2) return true;
        uint32_t n = swap.get_16(p);
        // Comparing with what is left, rather than adding to the pointer first, keeps a huge block
        // length from moving it past the entry.
        if (left - 2 < n) return true;
        p += 2 + n;
        break;
      }
      case FORM_BLOCK4: {
        if (left < 4) return true;
        uint32_t n = swap.get_32(p);
        if (left - 4 < n) return true;
        p += 4 + n;
        break;
      }
      case FORM_DATA2:
        if (left < 2) return true;
        p += 2;
        break;
      case FORM_DATA8:
        if (left < 8) return true;
        p += 8;
        break;
      case FORM_STRING: {
        const void* nul = memchr(p, 0, left);
        // The terminator must lie inside the entry. The name is not copied: it points into the
        // section buffer, which therefore has to stay allocated as long as the units and
        // functions.
        if (nul == nullptr) return true;
        if (attribute == AT_name) out.name = reinterpret_cast<const char*>(p);
        p = static_cast<const uint8_t*>(nul) + 1;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

bool read_lines(mox_dwarf1_file_state& state, dwarf1_unit& unit) {
  mox_descriptor* d = state.file;
  if (!state.line_tried) {
    state.line_tried = true;
    state.line = read_section(d, ".line", &state.line_size);
  }
  // Here lines_read stays false, so each lookup in the unit fails at this point, while line_tried
  // keeps the section from being read again.
  if (state.line == nullptr) return false;
  unit.lines_read = true;
  // No room for the 8-byte table header counts as an empty table, not a failure, so the function
  // lookup still goes ahead.
  if (unit.line_offset >= state.line_size || state.line_size - unit.line_offset < 8) return true;
  const mox_swap_set& swap = d->target->data;
  const uint8_t* p = state.line + unit.line_offset;
  uint32_t total = swap.get_32(p);
  mox_vma base = swap.get_32(p + 4);
  // The total includes the 8 header bytes and each row takes 10: a total of 38 gives (38 - 8) / 10
  // = 3 rows.
  uint32_t count = total >= 8 ? (total - 8) / 10 : 0;
  // Rows past the section end are not there to read.
  uint32_t room = (state.line_size - unit.line_offset - 8) / 10;
  if (count > room) count = room;
  if (count == 0) return true;
  unit.lines = static_cast<dwarf1_line*>(mox_alloc_array(d, count, sizeof(dwarf1_line)));
  if (unit.lines == nullptr) return false;
  p += 8;
  for (uint32_t i = 0; i < count; i++, p += 10) {
    // A row is a 4-byte line number, 2 bytes not used here and a 4-byte address offset from the
    // table's base.
    unit.lines[i].line = swap.get_32(p);
    unit.lines[i].address = base + swap.get_32(p + 6);
  }
  unit.line_count = count;
  return true;
}

bool read_functions(mox_dwarf1_file_state& state, dwarf1_unit& unit) {
  // Set before the walk, so a walk that fails is not repeated; later lookups use the functions it
  // had already linked in.
  unit.functions_read = true;
  uint32_t position = unit.first_child;
  // Walks the unit's direct children through their sibling links; entries nested inside a child
  // are not visited. A unit without children has position 0 and skips the loop.
  while (position != 0) {
    dwarf1_entry entry;
    if (!parse_entry(state, position, entry)) return false;
    if (entry.tag == TAG_entry_point || entry.tag == TAG_global_subroutine ||
        entry.tag == TAG_subroutine || entry.tag == TAG_inlined_subroutine) {
      auto* f = mox_alloc_object<dwarf1_function>(state.file);
      if (f == nullptr) return false;
      f->name = entry.name;
      f->low = entry.low;
      f->high = entry.high;
      f->next = unit.functions;
      unit.functions = f;
    }
    // Only forward links are followed, so every walk ends.
    if (entry.sibling == 0 || entry.sibling >= state.debug_size || entry.sibling <= position) {
      // An entry without a sibling link, padding included, also ends the walk here.
      break;
    }
    position = entry.sibling;
  }
  return true;
}

bool unit_nearest_line(mox_dwarf1_file_state& state, dwarf1_unit& unit, mox_vma address,
                       const char** out_file, const char** out_function, unsigned* out_line) {
  if (!(unit.low <= address && address < unit.high) || !unit.has_line_table) return false;
  if (!unit.lines_read && !read_lines(state, unit)) return false;
  if (!unit.functions_read && !read_functions(state, unit)) return false;
  bool found = false;
  // Each row covers the addresses up to the next row's, so the last row only closes the one before
  // it: 3 rows give 2 ranges, and a single row matches nothing.
  for (uint32_t i = 0; i + 1 < unit.line_count; i++) {
    if (unit.lines[i].address <= address && address < unit.lines[i + 1].address) {
      *out_file = unit.name;
      *out_line = unit.lines[i].line;
      found = true;
      break;
    }
  }
  // Searched whether or not a line matched, since either one makes the lookup succeed. The file
  // and line may thus stay unset while a function is reported.
  for (dwarf1_function* f = unit.functions; f != nullptr; f = f->next) {
    if (f->low <= address && address < f->high) {
      *out_function = f->name;
      found = true;
      break;
    }
  }
  return found;
}

}  // namespace

bool _mox_dwarf1_nearest_line(mox_descriptor* d, mox_section* section, mox_symbol**,
                              mox_vma offset, const char** out_file,
                              const char** out_function, unsigned* out_line,
                              void** state_slot) {
  mox_vma address = offset + section->vma;
  *out_file = nullptr;
  *out_function = nullptr;
  *out_line = 0;

  auto* state = static_cast<mox_dwarf1_file_state*>(*state_slot);
  if (state == nullptr) {
    state = mox_alloc_object<mox_dwarf1_file_state>(d);
    if (state == nullptr) return false;
    // The state reaches the slot before the section is read, so a failed read is remembered
    // through no_debug and not tried again.
    state->file = d;
    *state_slot = state;
    state->debug = read_section(d, ".debug", &state->debug_size);
    if (state->debug == nullptr) state->no_debug = true;
  }
  if (state->no_debug) return false;

  // Units parsed by earlier lookups come first. The first one containing the address gives the
  // final answer, even when it finds nothing.
  for (dwarf1_unit* unit = state->units; unit != nullptr; unit = unit->next) {
    if (unit->low <= address && address < unit->high) {
      return unit_nearest_line(*state, *unit, address, out_file, out_function, out_line);
    }
  }

  while (state->next_entry < state->debug_size) {
    uint32_t position = state->next_entry;
    dwarf1_entry entry;
    // next_entry has not moved yet, so later lookups that get this far stop at the same damaged
    // entry.
    if (!parse_entry(*state, position, entry)) return false;
    uint32_t after = position + entry.length;
    // A link that does not lead forward would walk in circles; the walk ends there.
    uint32_t next = entry.sibling != 0 ? entry.sibling : after;
    if (next <= position) next = state->debug_size;
    // Saved before the unit is handled, so that returning from inside the loop lets the next
    // lookup continue behind this entry.
    state->next_entry = next;
    if (entry.tag != TAG_compile_unit) continue;
    auto* unit = mox_alloc_object<dwarf1_unit>(d);
    if (unit == nullptr) return false;
    unit->name = entry.name;
    unit->low = entry.low;
    unit->high = entry.high;
    unit->has_line_table = entry.has_line_table;
    unit->line_offset = entry.line_offset;
    // Children are the entries between the unit's end and its sibling. A unit at 0 of length 50
    // with sibling 400 has its first child at 50; with sibling 50 it has none. Without a sibling
    // link the extent is unknown and no children are recorded.
    if (entry.sibling != 0 && after < state->debug_size && after != entry.sibling) {
      unit->first_child = after;
    }
    unit->next = state->units;
    state->units = unit;
    if (unit->low <= address && address < unit->high) {
      return unit_nearest_line(*state, *unit, address, out_file, out_function, out_line);
    }
  }
  return false;
}

// The DWARF 2 lookups a file offers: the nearest line of an address, the line of a symbol and
// the walk out of inlined functions; with the per-file state, the reading of the debugging
// sections, the addresses given to the sections of relocatable files, and the index that
// finds the units covering an address.
#include "mox/dwarf/dwarf2.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/dwarf/dwarf2_internal.h"
#include "mox/error.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"

namespace {

mox_size read_length(const mox_section* s) { return s->raw_size != 0 ? s->raw_size : s->size; }

// Reads a section with its relocations applied into `out` (its read length plus a NUL).
bool read_relocated(mox_dwarf2_file_state& state, mox_section* s, std::vector<uint8_t>& out) {
  if (state.placing) {
    for (size_t i = 0; i < state.placed_sections.size(); i++) {
      state.placed_sections[i]->vma = state.placed_vmas[i];
    }
  }
  uint8_t* bytes = mox_read_section_relocated(state.file, s, nullptr, state.symbols);
  if (state.placing) {
    for (mox_section* p : state.placed_sections) p->vma = 0;
  }
  if (bytes == nullptr) return false;
  mox_size length = read_length(s);
  out.assign(bytes, bytes + length);
  out.push_back(0);
  free(bytes);
  return true;
}

bool is_info_section(const mox_section* s) {
  return strcmp(s->name, ".debug_info") == 0 ||
         strncmp(s->name, ".gnu.linkonce.wi.", strlen(".gnu.linkonce.wi.")) == 0;
}

// Reads every .debug_info section, one after the other, on first use.
bool load_info(mox_dwarf2_file_state& state) {
  if (state.info_ready) return true;
  if (state.info_failed) return false;
  uint64_t total = 0;
  uint64_t from_file = 0;
  for (mox_section* s = state.file->first_section; s != nullptr; s = s->next) {
    if (!is_info_section(s)) continue;
    // Every part must be readable before room for all of them is set aside.
    if (!_mox_section_read_fits_file(state.file, s)) {
      state.info_failed = true;
      return false;
    }
    total += read_length(s);
    if (!((s->flags & SEC_IN_MEMORY) && s->contents != nullptr)) from_file += read_length(s);
  }
  // Sections of one file that share their bytes are a corrupt header: all the parts together
  // cannot be more than the file holds, so overlapping ones cannot multiply the memory.
  int64_t file_size = _mox_readable_file_size(state.file);
  if (total == 0 || (file_size >= 0 && from_file > static_cast<uint64_t>(file_size))) {
    state.info_failed = true;
    return false;
  }
  state.info.reserve(total + 1);
  std::vector<uint8_t> one;
  for (mox_section* s = state.file->first_section; s != nullptr; s = s->next) {
    if (!is_info_section(s) || read_length(s) == 0) continue;
    if (!read_relocated(state, s, one)) {
      state.info_failed = true;
      state.info.clear();
      state.info_section_starts.clear();
      return false;
    }
    state.info_section_starts.push_back(state.info.size());
    state.info.insert(state.info.end(), one.begin(), one.end() - 1);
  }
  MOX_ASSERT(state.info.size() == total);
  state.info_ready = true;
  return true;
}

}  // namespace

const dwarf2_loaded_section& dwarf2_load_section(mox_dwarf2_file_state& state,
                                                 dwarf2_loaded_section& slot, const char* name) {
  if (slot.tried) return slot;
  slot.tried = true;
  mox_section* s = mox_get_section_by_name(state.file, name);
  if (s == nullptr) return slot;
  if (!read_relocated(state, s, slot.bytes)) {
    slot.bytes.clear();
    return slot;
  }
  slot.size = slot.bytes.size() - 1;
  slot.present = true;
  return slot;
}

namespace {

// Adds to the unit index the unit's ranges that are new or grown since `before` (a range
// only ever grows, so what the index held of it stays true).
void index_unit_ranges(mox_dwarf2_file_state& state, const mox_dwarf2_unit& unit,
                       const std::vector<dwarf2_range_list::record>& before) {
  const std::vector<dwarf2_range_list::record>& now = unit.ranges.records;
  for (size_t i = 0; i < now.size(); i++) {
    if (i < before.size() && now[i].low == before[i].low && now[i].high == before[i].high) {
      continue;
    }
    state.unit_index.add(now[i].low, now[i].high, unit.sequence);
  }
}

}  // namespace

bool dwarf2_prepare_unit(mox_dwarf2_unit& unit) {
  if (unit.error) return false;
  if (unit.decoded) return true;
  unit.decoded = true;
  std::vector<dwarf2_range_list::record> before = unit.ranges.records;
  if (!unit.has_line_program || !dwarf2_decode_line_program(unit)) {
    unit.error = true;
  } else if (unit.first_child < unit.end && !scan_unit_for_symbols(unit)) {
    unit.error = true;
  }
  if (!unit.error) dwarf2_build_function_index(unit);
  // Line sequences widen the unit's coverage, also when the unit turns out unusable.
  index_unit_ranges(*unit.state, unit, before);
  return !unit.error;
}

namespace {

// Nearest line within one unit; the inliner chain is set from the function found.
bool unit_nearest_line(mox_dwarf2_unit& unit, mox_vma address, const char** out_file,
                       const char** out_function, unsigned* out_line) {
  if (!dwarf2_prepare_unit(unit)) return false;
  const dwarf2_function* function = dwarf2_lookup_function(unit, address);
  if (function != nullptr) {
    *out_function = function->name;
    if (function->tag == DW_TAG_inlined_subroutine) {
      unit.state->inliner_chain = const_cast<dwarf2_function*>(function);
    }
  }
  bool line_found = dwarf2_lookup_line(unit, address, function, out_file, out_line);
  return line_found || function != nullptr;
}

// Units already read whose ranges hold the address, newest first.
void covering_units(mox_dwarf2_file_state& state, mox_vma address, std::vector<uint32_t>& out) {
  out.clear();
  state.unit_index.find(address, out);
  std::sort(out.begin(), out.end(), std::greater<uint32_t>());
  out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Reads the next unit from .debug_info; false when the buffer is exhausted. `unit` is null
// for a unit that could not be used.
bool next_unit(mox_dwarf2_file_state& state, mox_dwarf2_unit** unit) {
  *unit = nullptr;
  dwarf2_unit_extent extent;
  if (!dwarf2_read_unit_extent(state, state.info_position, extent)) {
    state.info_position = state.info.size();
    return false;
  }
  state.info_position = extent.end;
  if (extent.end == extent.body) return true;
  std::unique_ptr<mox_dwarf2_unit> parsed = dwarf2_parse_unit(state, extent);
  if (parsed == nullptr) return true;
  parsed->sequence = static_cast<uint32_t>(state.units.size());
  *unit = parsed.get();
  index_unit_ranges(state, *parsed, {});
  state.units.push_back(std::move(parsed));
  return true;
}

mox_vma section_vma(const mox_dwarf2_file_state& state, const mox_section* s) {
  auto placed = state.placed_vma_of.find(s);
  return placed != state.placed_vma_of.end() ? placed->second : s->vma;
}

mox_vma address_of(const mox_dwarf2_file_state& state, const mox_section* s, mox_vma offset) {
  if (s->output_section != nullptr) {
    return offset + s->output_offset + section_vma(state, s->output_section);
  }
  return offset + section_vma(state, s);
}

// Relocatable files have every section at 0: the loadable ones are laid out one after the
// other, once, so that their addresses differ during the lookups.
void place_sections(mox_dwarf2_file_state& state) {
  mox_descriptor* d = state.file;
  if (mox_is_linked_file(d->flags) || state.placement_done) return;
  state.placement_done = true;
  mox_vma running = 0;
  bool first = true;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if (s->vma != 0 || (s->flags & SEC_LOAD) == 0 || read_length(s) == 0) continue;
    mox_vma vma = 0;
    if (!first) {
      uint32_t power = s->alignment_power < 32 ? s->alignment_power : 31;
      mox_vma align = static_cast<mox_vma>(1u << power);
      vma = (running + align - 1) & ~(align - 1);
    }
    first = false;
    // The next section starts after this one ends. Adding the placed address to a running
    // sum instead would double it with every section and wrap after a few dozen of them.
    running = vma + read_length(s);
    state.placed_sections.push_back(s);
    state.placed_vmas.push_back(vma);
    state.placed_vma_of[s] = vma;
  }
}

}  // namespace

namespace {

mox_dwarf2_file_state* get_state(mox_descriptor* d, mox_symbol** symbols, unsigned address_size,
                                 void** slot) {
  auto* state = static_cast<mox_dwarf2_file_state*>(*slot);
  if (state == nullptr) {
    state = new mox_dwarf2_file_state();
    state->file = d;
    state->symbols = symbols;
    if (address_size == 0) address_size = 4;
    MOX_ASSERT(address_size == 4 || address_size == 8);
    state->address_size = address_size;
    *slot = state;
  }
  return state;
}

}  // namespace

bool _mox_dwarf2_nearest_line(mox_descriptor* d, mox_section* section, mox_symbol** symbols,
                              mox_vma offset, const char** out_file,
                              const char** out_function, unsigned* out_line,
                              unsigned address_size, void** state_slot) {
  *out_file = nullptr;
  *out_function = nullptr;
  *out_line = 0;
  mox_dwarf2_file_state* state = get_state(d, symbols, address_size, state_slot);
  state->inliner_chain = nullptr;
  place_sections(*state);
  state->placing = true;
  bool found = false;
  if (load_info(*state)) {
    mox_vma address = address_of(*state, section, offset);
    std::vector<uint32_t>& candidates = state->lookup_units;
    covering_units(*state, address, candidates);
    for (uint32_t seq : candidates) {
      mox_dwarf2_unit& unit = *state->units[seq];
      if (unit.error) continue;
      if (unit_nearest_line(unit, address, out_file, out_function, out_line)) {
        found = true;
        break;
      }
    }
    mox_dwarf2_unit* unit = nullptr;
    while (!found && next_unit(*state, &unit)) {
      if (unit == nullptr) continue;
      if ((unit->ranges.empty() || unit->ranges.holds(address)) &&
          unit_nearest_line(*unit, address, out_file, out_function, out_line)) {
        found = true;
      }
    }
  }
  state->placing = false;
  return found;
}

bool _mox_dwarf2_symbol_line(mox_descriptor* d, mox_symbol** symbols, mox_symbol* symbol,
                             const char** out_file, unsigned* out_line, unsigned address_size,
                             void** state_slot) {
  *out_file = nullptr;
  *out_line = 0;
  mox_dwarf2_file_state* state = get_state(d, symbols, address_size, state_slot);
  if (!load_info(*state)) return false;
  mox_vma address = address_of(*state, symbol->section, symbol->value);
  bool is_function = (symbol->flags & SYM_FUNCTION) != 0;

  auto in_unit = [&](mox_dwarf2_unit& unit) {
    if (!dwarf2_prepare_unit(unit)) return false;
    if (is_function) {
      dwarf2_function* best = nullptr;
      mox_vma best_size = 0;
      for (size_t i = unit.functions.size(); i-- > 0;) {
        dwarf2_function& f = unit.functions[i];
        if (f.section != nullptr && f.section != symbol->section) continue;
        if (f.name == nullptr || strcmp(f.name, symbol->name) != 0) continue;
        const dwarf2_range_list::record* r = dwarf2_stretch_holding(f, address);
        if (r != nullptr && (best == nullptr || r->high - r->low < best_size)) {
          best = &f;
          best_size = r->high - r->low;
        }
      }
      if (best == nullptr) return false;
      best->section = symbol->section;
      *out_file = best->file;
      *out_line = best->line;
      return true;
    }
    // The variable list runs newest first.
    for (size_t i = unit.variables.size(); i-- > 0;) {
      dwarf2_variable& v = unit.variables[i];
      if (v.on_stack || v.file == nullptr || v.name == nullptr) continue;
      if (strcmp(v.name, symbol->name) != 0 || v.address != address) continue;
      if (v.section != nullptr && v.section != symbol->section) continue;
      v.section = symbol->section;
      *out_file = v.file;
      *out_line = v.line;
      return true;
    }
    return false;
  };

  if (is_function) {
    std::vector<uint32_t>& candidates = state->lookup_units;
    covering_units(*state, address, candidates);
    for (uint32_t seq : candidates) {
      mox_dwarf2_unit& unit = *state->units[seq];
      if (!unit.error && in_unit(unit)) return true;
    }
  } else {
    for (size_t i = state->units.size(); i-- > 0;) {
      mox_dwarf2_unit& unit = *state->units[i];
      if (!unit.error && in_unit(unit)) return true;
    }
  }
  mox_dwarf2_unit* unit = nullptr;
  while (next_unit(*state, &unit)) {
    if (unit == nullptr) continue;
    if ((!is_function || unit->ranges.empty() || unit->ranges.holds(address)) && in_unit(*unit)) {
      return true;
    }
  }
  return false;
}

bool _mox_dwarf2_inlined_caller(mox_descriptor*, const char** out_file,
                                const char** out_function, unsigned* out_line,
                                void** state_slot) {
  auto* state = static_cast<mox_dwarf2_file_state*>(*state_slot);
  if (state == nullptr || state->inliner_chain == nullptr) return false;
  dwarf2_function* chain = state->inliner_chain;
  if (chain->caller == nullptr) return false;
  *out_file = chain->call_file;
  *out_line = chain->call_line;
  *out_function = chain->caller->name;
  state->inliner_chain = chain->caller;
  return true;
}

void _mox_dwarf2_cleanup(void** state_slot) {
  delete static_cast<mox_dwarf2_file_state*>(*state_slot);
  *state_slot = nullptr;
}

// Reading DWARF 2 compilation units: the bounded cursor, abbreviation tables, attribute
// values by form, address range lists and the header and first entry of a unit.
#include <cstring>

#include "mox/descriptor.h"
#include "mox/dwarf/dwarf2_internal.h"
#include "mox/error.h"
#include "mox/number.h"
#include "mox/target.h"

// ---- cursor ----

dwarf2_cursor dwarf2_make_cursor(const mox_descriptor* file, const uint8_t* start,
                                 const uint8_t* end) {
  // An end that lies before the start is pulled up to the start, so the cursor begins empty
  // instead of spanning a negative length.
  return dwarf2_cursor{file, start, end < start ? start : end, false};
}

// Checks for room without stepping, so the caller moves `p` itself after the read. A failure parks
// the cursor at the end and leaves `overrun` set; later reads of one byte or more then fail too
// and give 0. A caller can thus read several fields and test `overrun` once, but must test it
// before trusting a 0.
bool dwarf2_cursor::take(size_t n) {
  if (left() < n) {
    p = end;
    overrun = true;
    return false;
  }
  return true;
}

uint8_t dwarf2_cursor::u8() {
  if (!take(1)) return 0;
  return *p++;
}

uint32_t dwarf2_cursor::u16() {
  if (!take(2)) return 0;
  uint32_t v = file->target->data.get_16(p);
  p += 2;
  return v;
}

uint32_t dwarf2_cursor::u32() {
  if (!take(4)) return 0;
  uint32_t v = file->target->data.get_32(p);
  p += 4;
  return v;
}

uint64_t dwarf2_cursor::u64() {
  if (!take(8)) return 0;
  uint64_t v = file->target->data.get_64(p);
  p += 8;
  return v;
}

// Both LEB128 forms step the cursor the same way: a number cut off by the end of the data
// marks the cursor overrun and reads as 0.
template <typename T, typename Reader>
static T read_leb128(dwarf2_cursor& c, Reader reader) {
  unsigned length = 0;
  bool truncated = false;
  T v = reader(c.file, c.p, c.end, &length, &truncated);
  // The reader reports how many bytes it used, also for a number it found cut off; that case
  // overrides the step and parks the cursor at the end, as take() does.
  c.p += length;
  if (truncated) {
    c.p = c.end;
    c.overrun = true;
    return 0;
  }
  return v;
}

uint32_t dwarf2_cursor::uleb() { return read_leb128<uint32_t>(*this, mox_read_unsigned_leb128); }

int32_t dwarf2_cursor::sleb() { return read_leb128<int32_t>(*this, mox_read_signed_leb128); }

const char* dwarf2_cursor::string() {
  // The search stops at the cursor's end, so an unterminated string overruns instead of reading
  // on. The result points into the buffer being read and lives no longer than that buffer.
  const void* nul = memchr(p, 0, left());
  if (nul == nullptr) {
    p = end;
    overrun = true;
    return nullptr;
  }
  const char* s = reinterpret_cast<const char*>(p);
  p = static_cast<const uint8_t*>(nul) + 1;
  return s;
}

uint64_t dwarf2_cursor::offset(unsigned offset_size) {
  // Offsets follow the unit's offset size, not its address size. Sizes other than 4 and 8 abort,
  // which is why dwarf2_read_unit_header checks the size before it calls this.
  if (offset_size == 4) return u32();
  if (offset_size == 8) return u64();
  MOX_ABORT();
}

// ---- addresses ----

mox_vma dwarf2_read_address(const dwarf2_unit_header& unit, dwarf2_cursor& c) {
  bool sign = mox_get_sign_extend_vma(unit.file) > 0;
  switch (unit.address_size) {
    case 2: {
      uint32_t v = c.u16();
      // On targets that sign-extend addresses, a 2-byte 0x8000 becomes 0xffff8000, while 0x7fff
      // stays as it is. A 4-byte address already fills the type and needs no such step.
      if (sign && (v & 0x8000) != 0) v |= 0xffff0000u;
      return v;
    }
    case 4:
      return c.u32();
    case 8:
      return static_cast<mox_vma>(c.u64());  // addresses are 32 bits wide here
    default:
      MOX_ABORT();
  }
}

// ---- abbreviations ----

const dwarf2_abbrev_table* dwarf2_read_abbrevs(mox_dwarf2_file_state& state, uint64_t offset) {
  const dwarf2_loaded_section& section = dwarf2_load_section(state, state.abbrev, ".debug_abbrev");
  if (!section.present) {
    dwarf2_error("Dwarf Error: Can't find .debug_abbrev section.");
    return nullptr;
  }
  // `size` leaves out the NUL added on loading, so with 100 bytes of section, offset 99 is
  // accepted and 100 is refused.
  if (offset >= section.size) {
    dwarf2_error("Dwarf Error: Abbrev offset (%lu) greater than or equal to .debug_abbrev size "
                 "(%lu).",
                 static_cast<unsigned long>(static_cast<uint32_t>(offset)),
                 static_cast<unsigned long>(static_cast<uint32_t>(section.size)));
    return nullptr;
  }
  // Tables are kept by offset, so units that name the same offset share one parse. The state owns
  // the table; units hold plain pointers into it and must not outlive the state.
  std::unique_ptr<dwarf2_abbrev_table>& table = state.abbrev_tables[offset];
  if (table != nullptr) return table.get();
  table = std::make_unique<dwarf2_abbrev_table>();
  const uint8_t* base = section.bytes.data();
  dwarf2_cursor c = dwarf2_make_cursor(state.file, base + offset, base + section.size);
  uint32_t number = c.uleb();
  while (number != 0 && !c.overrun) {
    dwarf2_abbrev abbrev{};
    abbrev.number = number;
    abbrev.tag = c.uleb();
    abbrev.has_children = c.u8();
    for (;;) {
      uint32_t name = c.uleb();
      uint32_t form = c.uleb();
      // A pair of zeros closes the attribute list; a pair with only one zero is stored. Reads past
      // the end also give zeros, so the overrun is tested again below to tell a cut-off list from
      // a closed one.
      if (c.overrun || (name == 0 && form == 0)) break;
      abbrev.attributes.push_back({name, form});
    }
    if (c.overrun) break;  // a declaration cut short by the section end is not used
    (*table)[number] = std::move(abbrev);
    // A table may run up to the section's end without its closing 0; what was read so far is kept.
    if (c.left() == 0) break;
    number = c.uleb();
    // A number seen before ends the table, so the first declaration stands: numbers 1, 2, 1 yield
    // two entries.
    if (table->count(number) != 0) break;
  }
  return table.get();
}

// ---- attribute values ----

namespace {

const char* read_strp(const dwarf2_unit_header& unit, uint64_t offset) {
  const dwarf2_loaded_section& section =
      dwarf2_load_section(*unit.state, unit.state->str, ".debug_str");
  if (!section.present) {
    dwarf2_error("Dwarf Error: Can't find .debug_str section.");
    return nullptr;
  }
  if (offset >= section.size) {
    dwarf2_error("Dwarf Error: DW_FORM_strp offset (%lu) greater than or equal to .debug_str "
                 "size (%lu).",
                 static_cast<unsigned long>(static_cast<uint32_t>(offset)),
                 static_cast<unsigned long>(static_cast<uint32_t>(section.size)));
    return nullptr;
  }
  // An empty string is returned as null, so callers see it as no string. Other results point into
  // the state's loaded copy of .debug_str and are not to be freed.
  const char* s = reinterpret_cast<const char*>(section.bytes.data() + offset);
  // The loaded copy ends with a NUL of its own, so every offset inside ends in a string.
  return *s == '\0' ? nullptr : s;
}

void read_block(dwarf2_cursor& c, uint64_t size, dwarf2_attribute& out) {
  out.block_size = size;
  // The block is not copied: it points into the cursor's buffer. The start is noted before take(),
  // which moves the cursor when the bytes run out; a failed block is then null with size 0, while
  // a block of true length 0 keeps a non-null pointer.
  out.block = c.p;
  if (!c.take(size)) {
    out.block_size = 0;
    out.block = nullptr;
    return;
  }
  c.p += size;
}

}  // namespace

// Decodes one value and steps the cursor past it. Running out of data inside a known form still
// returns true, with a zero or null value, so callers must check `c.overrun` as well as the
// result.
bool dwarf2_read_attribute(const dwarf2_unit_header& unit, const dwarf2_attribute_spec& spec,
                           dwarf2_cursor& c, dwarf2_attribute& out) {
  out = dwarf2_attribute{};
  out.name = spec.name;
  uint32_t form = spec.form;
  // An indirect form names the real one in the data; a run of them is followed in a loop.
  while (form == DW_FORM_indirect && !c.overrun) form = c.uleb();
  out.form = form;
  switch (form) {
    case DW_FORM_addr:
    // In DWARF 2 a DW_FORM_ref_addr is as wide as an address, not as an offset.
    case DW_FORM_ref_addr:
      out.value = dwarf2_read_address(unit, c);
      break;
    case DW_FORM_block2:
      // The cursor goes in by reference and the length is read before the body of read_block runs,
      // so the block starts just after its length.
      read_block(c, c.u16(), out);
      break;
    case DW_FORM_block4:
      read_block(c, c.u32(), out);
      break;
    case DW_FORM_block:
      read_block(c, c.uleb(), out);
      break;
    case DW_FORM_block1:
      read_block(c, c.u8(), out);
      break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
      out.value = c.u16();
      break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
      out.value = c.u32();
      break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
      out.value = c.u64();
      break;
    case DW_FORM_string: {
      const char* s = c.string();
      out.string = s != nullptr && *s != '\0' ? s : nullptr;
      break;
    }
    case DW_FORM_data1:
    case DW_FORM_flag:
    case DW_FORM_ref1:
      out.value = c.u8();
      break;
    case DW_FORM_sdata:
      // Widened with its sign: -1 is stored as 0xffffffffffffffff, and a cast back to a signed
      // type restores it.
      out.value = static_cast<uint64_t>(static_cast<int64_t>(c.sleb()));
      break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
      out.value = c.uleb();
      break;
    case DW_FORM_strp: {
      uint64_t offset = c.offset(unit.offset_size);
      // After an overrun the offset reads as 0, which would wrongly fetch the string at the start
      // of .debug_str.
      if (!c.overrun) out.string = read_strp(unit, offset);
      break;
    }
    default:
      // An indirect form cut off by the end of the data arrives here as form 0; it fails without a
      // message.
      if (c.overrun) return false;
      dwarf2_error("Dwarf Error: Invalid or unhandled FORM value: %u.",
                   form);
      return false;
  }
  return true;
}

// ---- address ranges ----

void dwarf2_range_list::add(mox_vma low, mox_vma high) {
  // Adds [low, high), growing a record that touches it where there is one. `by_low` and `by_high`
  // map each record's ends to its index, which spares a scan of all records. Records are never
  // removed or reordered here, and index_unit_ranges relies on that when it compares old and new
  // lists index by index.
  if (records.empty()) {
    records.push_back({low, high});
    by_low.emplace(low, 0);
    by_high.emplace(high, 0);
    return;
  }
  // The first record in chain order is [0], then the highest index.
  auto chain_rank = [](uint32_t i) { return i == 0 ? UINT64_MAX : static_cast<uint64_t>(i); };
  bool found = false;
  uint32_t best = 0;
  bool extend_down = false;
  // Only one record grows, even if the new range bridges two. With [0] = 0x10-0x20 and [1] =
  // 0x30-0x40, adding 0x20-0x30 touches both; [0] ranks first and becomes 0x10-0x30, and [1] stays
  // as it is.
  auto consider = [&](uint32_t i, bool down) {
    if (!found || chain_rank(i) > chain_rank(best) ||
        (i == best && down && !extend_down)) {
      found = true;
      best = i;
      extend_down = down;
    }
  };
  auto lows = by_low.equal_range(high);
  for (auto it = lows.first; it != lows.second; ++it) consider(it->second, true);
  auto highs = by_high.equal_range(low);
  for (auto it = highs.first; it != highs.second; ++it) consider(it->second, false);
  if (!found) {
    uint32_t i = static_cast<uint32_t>(records.size());
    records.push_back({low, high});
    by_low.emplace(low, i);
    by_high.emplace(high, i);
    return;
  }
  record& r = records[best];
  // Several records can share an end address, so only the pair that carries this record's index
  // may go.
  auto erase = [best](std::unordered_multimap<mox_vma, uint32_t>& map, mox_vma key) {
    auto range = map.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == best) {
        map.erase(it);
        return;
      }
    }
  };
  // The old key must leave the map before the record changes, or it could no longer be found and
  // would point at a stale end.
  if (extend_down) {
    erase(by_low, r.low);
    r.low = low;
    by_low.emplace(low, best);
  } else {
    erase(by_high, r.high);
    r.high = high;
    by_high.emplace(high, best);
  }
}

bool dwarf2_range_list::holds(mox_vma address) const {
  for (const record& r : records) {
    // The high end is exclusive: 0x10-0x20 holds 0x1f but not 0x20.
    if (r.low <= address && address < r.high) return true;
  }
  return false;
}

// Ranges read before a failure stay in `list`; false does not mean that it is unchanged.
bool dwarf2_read_range_list(mox_dwarf2_unit& unit, dwarf2_range_list& list, uint64_t offset) {
  const dwarf2_loaded_section& section =
      dwarf2_load_section(*unit.state, unit.state->ranges, ".debug_ranges");
  if (!section.present) {
    dwarf2_error("Dwarf Error: Can't find .debug_ranges section.");
    return false;
  }
  if (offset >= section.size) return false;
  const uint8_t* base = section.bytes.data();
  dwarf2_cursor c = dwarf2_make_cursor(unit.file, base + offset, base + section.size);
  mox_vma base_address = unit.base_address;
  for (;;) {
    uint64_t first;
    uint64_t second;
    uint64_t all_ones;
    if (unit.address_size == 4) {
      first = c.u32();
      second = c.u32();
      all_ones = 0xffffffffu;
    } else {
      first = c.u64();
      second = c.u64();
      all_ones = UINT64_MAX;
    }
    // Tested before the end marker, since a pair read past the end comes back as two zeros and
    // would pass for a proper end of the list.
    if (c.overrun) return false;
    if (first == 0 && second == 0) break;
    // A first value of all ones selects a new base for the pairs that follow and adds no range
    // itself.
    if (first == all_ones && second != all_ones) {
      base_address = static_cast<mox_vma>(second);
      continue;
    }
    // Pairs are relative to the current base: with base 0x1000, the pair 0x10, 0x20 adds
    // 0x1010-0x1020.
    list.add(base_address + static_cast<mox_vma>(first),
             base_address + static_cast<mox_vma>(second));
  }
  return true;
}

// ---- units ----

namespace {

// "host.:/path" names a directory on another host; only the path is of use here.
const char* strip_host_prefix(const char* dir) {
  if (dir == nullptr) return nullptr;
  const char* colon = strchr(dir, ':');
  // "host.:/src" becomes "/src", while "C:/src" is kept because no dot precedes its colon. Only
  // the first colon is looked at, and `colon > dir` guards the look back.
  if (colon != nullptr && colon > dir && colon[-1] == '.' && colon[1] == '/') return colon + 1;
  return dir;
}

}  // namespace

bool dwarf2_read_unit_extent(const mox_dwarf2_file_state& state, size_t position,
                             dwarf2_unit_extent& out) {
  if (position >= state.info.size()) return false;
  const uint8_t* base = state.info.data();
  const uint8_t* end = base + state.info.size();
  dwarf2_cursor c = dwarf2_make_cursor(state.file, base + position, end);
  uint64_t length = c.u32();
  unsigned offset_size;
  // The length field also decides the offset size. All ones announce an 8-byte length after them.
  if (length == 0xffffffffu) {
    length = c.u64();
    offset_size = 8;
  } else if (length == 0) {
    // Four zero bytes count as the upper half of an 8-byte length: big-endian 00000000 00000040
    // gives length 0x40 with 8-byte offsets.
    length = c.u32();
    offset_size = 8;
  } else if (state.address_size == 8) {
    // Files with 8-byte addresses use a plain 8-byte length here, so the cursor goes back and
    // reads the field again in full.
    c.p = base + position;
    length = c.u64();
    offset_size = 8;
  } else {
    offset_size = state.address_size;
  }
  if (c.overrun) return false;
  out.start = position;
  out.body = static_cast<size_t>(c.p - base);
  // A length that reaches past the buffer is cut to its end; comparing before adding keeps a huge
  // length from wrapping. As the length field itself was consumed, `end` is always beyond
  // `position`, so walks from unit to unit finish.
  out.end = length < c.left() ? out.body + static_cast<size_t>(length) : state.info.size();
  out.offset_size = offset_size;
  return true;
}

bool dwarf2_read_unit_header(mox_dwarf2_file_state& state, const dwarf2_unit_extent& extent,
                             dwarf2_unit_header& out, dwarf2_cursor& c) {
  const uint8_t* base = state.info.data();
  c = dwarf2_make_cursor(state.file, base + extent.body, base + extent.end);
  uint32_t version = c.u16();
  if (c.overrun) return false;
  if (version != 2) {
    dwarf2_error("Dwarf Error: found dwarf version '%u', this reader only handles version 2 "
                 "information.",
                 version);
    return false;
  }
  if (extent.offset_size != 4 && extent.offset_size != 8) MOX_ABORT();
  uint64_t abbrev_offset = c.offset(extent.offset_size);
  uint32_t address_size = c.u8();
  if (c.overrun) return false;
  if (address_size > 4) {
    dwarf2_error("Dwarf Error: found address size '%u', this reader can not handle sizes "
                 "greater than '%u'.",
                 address_size, 4u);
    return false;
  }
  if (address_size != 2 && address_size != 4) {
    dwarf2_error("Dwarf Error: found address size '%u', this reader can only handle address "
                 "sizes '2', '4' and '8'.",
                 address_size);
    return false;
  }
  out.state = &state;
  out.file = state.file;
  // `start` is the length field, not the body, because unit-relative references count from there.
  // With a 4-byte length and 4-byte offsets the first entry lies at start + 11: 4 + 2 for the
  // version + 4 + 1 for the address size.
  out.start = base + extent.start;
  out.end = base + extent.end;
  out.address_size = static_cast<uint8_t>(address_size);
  out.offset_size = static_cast<uint8_t>(extent.offset_size);
  out.abbrevs = dwarf2_read_abbrevs(state, abbrev_offset);
  if (out.abbrevs == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  out.first_entry = c.p;
  return true;
}

std::unique_ptr<mox_dwarf2_unit> dwarf2_parse_unit(mox_dwarf2_file_state& state,
                                                   const dwarf2_unit_extent& extent) {
  auto unit = std::make_unique<mox_dwarf2_unit>();
  dwarf2_cursor c{};
  // Null drops this unit alone: next_unit has already moved past its extent and goes on with the
  // following one.
  if (!dwarf2_read_unit_header(state, extent, *unit, c)) return nullptr;

  uint32_t number = c.uleb();
  if (c.overrun) return nullptr;
  if (number == 0) {
    dwarf2_error("Dwarf Error: Bad abbrev number: %u.", number);
    return nullptr;
  }
  auto found = unit->abbrevs->find(number);
  if (found == unit->abbrevs->end()) {
    dwarf2_error("Dwarf Error: Could not find abbrev number %u.",
                 number);
    return nullptr;
  }
  mox_vma low = 0;
  mox_vma high = 0;
  for (const dwarf2_attribute_spec& spec : found->second.attributes) {
    dwarf2_attribute a;
    if (!dwarf2_read_attribute(*unit, spec, c, a)) continue;
    switch (a.name) {
      case DW_AT_name:
        unit->name = a.string;
        break;
      case DW_AT_stmt_list:
        unit->line_offset = a.value;
        // Kept as a flag because 0 is a valid line offset. Without it, dwarf2_prepare_unit marks
        // the unit as unusable.
        unit->has_line_program = true;
        break;
      case DW_AT_low_pc:
        low = static_cast<mox_vma>(a.value);
        unit->base_address = low;
        break;
      case DW_AT_high_pc:
        high = static_cast<mox_vma>(a.value);
        break;
      case DW_AT_comp_dir:
        unit->comp_dir = strip_host_prefix(a.string);
        break;
      case DW_AT_ranges:
        // The result is ignored on purpose of lookup: a unit left with no ranges is still tried
        // for an address, only without being ruled out early.
        dwarf2_read_range_list(*unit, unit->ranges, a.value);
        break;
      default:
        break;
    }
  }
  if (c.overrun) return nullptr;
  // Added after the loop because the two bounds may come in either order. The high bound is an
  // address, not a length: 0x1000 and 0x1400 give 0x1000-0x1400.
  if (high != 0) unit->ranges.add(low, high);
  // The cursor now stands after the first entry's attributes, where its children begin;
  // dwarf2_prepare_unit skips the symbol scan if this is already the unit's end.
  unit->first_child = c.p;
  return unit;
}

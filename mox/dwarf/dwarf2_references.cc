// Following DWARF 2 references to the entry they name. A unit-relative form counts from the
// start of the unit that holds it; DW_FORM_ref_addr counts from the start of the .debug_info
// section and may lead into another unit (link-time optimisation puts abstract instances in
// one unit and refers to them from all others), whose own header then reads the entry.
#include <algorithm>

#include "mox/dwarf/dwarf2_internal.h"

namespace {

// Every unit's extent, walked once by length alone, so that the unit holding a position is
// found by bisection whether or not the lookups have parsed it yet.
void find_unit_extents(mox_dwarf2_file_state& state) {
  if (state.extents_ready) return;
  state.extents_ready = true;
  dwarf2_unit_extent extent;
  for (size_t position = 0; dwarf2_read_unit_extent(state, position, extent);
       position = extent.end) {
    state.unit_extents.push_back(extent);
  }
}

// The header of the unit that starts at `extent`, read once; null (after its message) when
// the unit cannot be read.
const dwarf2_unit_header* header_of(mox_dwarf2_file_state& state,
                                    const dwarf2_unit_extent& extent) {
  std::unique_ptr<dwarf2_unit_header>& header = state.referred_headers[extent.start];
  if (header == nullptr) {
    auto read = std::make_unique<dwarf2_unit_header>();
    dwarf2_cursor c{};
    if (!dwarf2_read_unit_header(state, extent, *read, c)) {
      state.referred_headers.erase(extent.start);
      return nullptr;
    }
    header = std::move(read);
  }
  return header.get();
}

// The header of the unit whose entries hold `position` of the .debug_info buffer; null
// when there is none (after a message naming `offset`, the reference's value) or the unit
// cannot be read (after its own message).
const dwarf2_unit_header* header_holding(mox_dwarf2_file_state& state, size_t position,
                                         uint64_t offset) {
  find_unit_extents(state);
  auto after = std::upper_bound(
      state.unit_extents.begin(), state.unit_extents.end(), position,
      [](size_t p, const dwarf2_unit_extent& e) { return p < e.start; });
  if (after != state.unit_extents.begin() && position < after[-1].end) {
    const dwarf2_unit_header* header = header_of(state, after[-1]);
    if (header == nullptr) return nullptr;
    if (state.info.data() + position >= header->first_entry) return header;
  }
  dwarf2_error("Dwarf Error: Reference offset (%lu) does not point at an entry.",
               static_cast<unsigned long>(static_cast<uint32_t>(offset)));
  return nullptr;
}

}  // namespace

bool dwarf2_follow_reference(const dwarf2_unit_header& from, const dwarf2_attribute& reference,
                             const dwarf2_unit_header** holder, const uint8_t** entry) {
  if (reference.form != DW_FORM_ref_addr) {
    if (reference.value >= static_cast<uint64_t>(from.end - from.start)) return false;
    *holder = &from;
    *entry = from.start + reference.value;
    return true;
  }
  mox_dwarf2_file_state& state = *from.state;
  size_t from_position = static_cast<size_t>(from.start - state.info.data());
  // The section holding `from`: the last one to start at or before it.
  const std::vector<size_t>& starts = state.info_section_starts;
  auto next = std::upper_bound(starts.begin(), starts.end(), from_position);
  size_t section_start = next == starts.begin() ? 0 : next[-1];
  size_t section_end = next == starts.end() ? state.info.size() : *next;
  if (reference.value >= section_end - section_start) {
    dwarf2_error("Dwarf Error: Reference offset (%lu) greater than or equal to .debug_info size "
                 "(%lu).",
                 static_cast<unsigned long>(static_cast<uint32_t>(reference.value)),
                 static_cast<unsigned long>(static_cast<uint32_t>(section_end - section_start)));
    return false;
  }
  size_t position = section_start + static_cast<size_t>(reference.value);
  const uint8_t* at = state.info.data() + position;
  if (from.first_entry <= at && at < from.end) {
    *holder = &from;
  } else {
    *holder = header_holding(state, position, reference.value);
    if (*holder == nullptr) return false;
  }
  *entry = at;
  return true;
}

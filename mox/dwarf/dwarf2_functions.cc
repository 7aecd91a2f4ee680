// DWARF 2 functions and variables of a unit: the walk over its entries that records them,
// the names reached through abstract origins and declaration links, each function's ranges
// joined into stretches and indexed, and the choice of the innermost function holding an
// address.
#include <algorithm>

#include "mox/dwarf/dwarf2_internal.h"
#include "mox/error.h"

namespace {

// Origin and declaration references can form cycles, and an entry may list several
// declaration links; real chains are a few links long, so one name may visit this many entries.
constexpr unsigned max_name_entries = 32;

// The names an entry offers for a function, gathered over all its attributes so that the
// choice does not depend on the order a compiler lists them in: the linkage name tells
// constructors, overloads and lambdas apart, so it wins; then the name of the entry that a
// declaration link or an abstract origin leads to; then the entry's own short name.
struct entry_names {
  const char* linkage = nullptr;
  const char* referred = nullptr;
  const char* own = nullptr;

  // Takes the entry's own name or its linkage name; false for any other attribute.
  bool take(const dwarf2_attribute& a) {
    if (a.name == DW_AT_name) {
      if (own == nullptr) own = a.string;
      return true;
    }
    if (a.name == DW_AT_MIPS_linkage_name) {
      linkage = a.string;
      return true;
    }
    return false;
  }
  void refer(const char* found) {
    if (found != nullptr) referred = found;
  }
  const char* chosen() const {
    if (linkage != nullptr) return linkage;
    if (referred != nullptr) return referred;
    return own;
  }
};

// The name of the entry `reference` names, read with the header of the unit holding it.
const char* name_at_reference(const dwarf2_unit_header& from, const dwarf2_attribute& reference,
                              unsigned& budget) {
  if (budget == 0) return nullptr;
  budget--;
  const dwarf2_unit_header* unit = nullptr;
  const uint8_t* entry = nullptr;
  if (!dwarf2_follow_reference(from, reference, &unit, &entry)) return nullptr;
  dwarf2_cursor c = dwarf2_make_cursor(unit->file, entry, unit->end);
  uint32_t number = c.uleb();
  if (number == 0 || c.overrun) return nullptr;
  auto found = unit->abbrevs->find(number);
  if (found == unit->abbrevs->end()) {
    dwarf2_error("Dwarf Error: Could not find abbrev number %u.", number);
    return nullptr;
  }
  entry_names names;
  for (const dwarf2_attribute_spec& spec : found->second.attributes) {
    dwarf2_attribute a;
    if (!dwarf2_read_attribute(*unit, spec, c, a) || names.take(a)) continue;
    if (a.name == DW_AT_specification) names.refer(name_at_reference(*unit, a, budget));
  }
  return names.chosen();
}

bool is_function_tag(uint32_t tag) {
  return tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine ||
         tag == DW_TAG_entry_point;
}

void read_function_attributes(mox_dwarf2_unit& unit, const dwarf2_abbrev& abbrev,
                              dwarf2_cursor& c, dwarf2_function& f) {
  mox_vma low = 0;
  mox_vma high = 0;
  entry_names names;
  for (const dwarf2_attribute_spec& spec : abbrev.attributes) {
    dwarf2_attribute a;
    if (!dwarf2_read_attribute(unit, spec, c, a) || names.take(a)) continue;
    switch (a.name) {
      // An out-of-line definition names itself through its declaration in the class or
      // namespace, an inlined or concrete instance through its abstract origin.
      case DW_AT_abstract_origin:
      case DW_AT_specification: {
        unsigned budget = max_name_entries;
        names.refer(name_at_reference(unit, a, budget));
        break;
      }
      case DW_AT_low_pc:
        low = static_cast<mox_vma>(a.value);
        break;
      case DW_AT_high_pc:
        high = static_cast<mox_vma>(a.value);
        break;
      case DW_AT_ranges:
        dwarf2_read_range_list(unit, f.ranges, a.value);
        break;
      case DW_AT_decl_file:
        f.file = dwarf2_file_name(unit, static_cast<uint32_t>(a.value));
        break;
      case DW_AT_decl_line:
        f.line = static_cast<uint32_t>(a.value);
        break;
      case DW_AT_call_file:
        f.call_file = dwarf2_file_name(unit, static_cast<uint32_t>(a.value));
        break;
      case DW_AT_call_line:
        f.call_line = static_cast<uint32_t>(a.value);
        break;
      default:
        break;
    }
  }
  f.name = names.chosen();
  if (high != 0) f.ranges.add(low, high);
}

void read_variable_attributes(mox_dwarf2_unit& unit, const dwarf2_abbrev& abbrev,
                              dwarf2_cursor& c, dwarf2_variable& v) {
  for (const dwarf2_attribute_spec& spec : abbrev.attributes) {
    dwarf2_attribute a;
    if (!dwarf2_read_attribute(unit, spec, c, a)) continue;
    switch (a.name) {
      case DW_AT_name:
        v.name = a.string;
        break;
      case DW_AT_decl_file:
        v.file = dwarf2_file_name(unit, static_cast<uint32_t>(a.value));
        break;
      case DW_AT_decl_line:
        v.line = static_cast<uint32_t>(a.value);
        break;
      case DW_AT_external:
        if (a.value != 0) v.on_stack = false;
        break;
      case DW_AT_location:
        if (a.block_size >= 1 && a.block != nullptr && a.block[0] == DW_OP_addr) {
          v.on_stack = false;
          if (a.block_size == static_cast<uint64_t>(unit.address_size) + 1) {
            dwarf2_cursor b = dwarf2_make_cursor(unit.file, a.block + 1, a.block + a.block_size);
            switch (unit.address_size) {
              case 1: v.address = b.u8(); break;
              case 2: v.address = b.u16(); break;
              case 4: v.address = b.u32(); break;
              case 8: v.address = static_cast<mox_vma>(b.u64()); break;
              default: MOX_ABORT();
            }
          }
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool scan_unit_for_symbols(mox_dwarf2_unit& unit) {
  dwarf2_cursor c = dwarf2_make_cursor(unit.file, unit.first_child, unit.end);
  // The function of every open level (null where the entry is not a function).
  std::vector<dwarf2_function*> stack;
  stack.reserve(32);
  while (c.p < c.end) {
    uint32_t number = c.uleb();
    if (c.overrun) return false;
    if (number == 0) {
      if (stack.empty()) return true;
      stack.pop_back();
      continue;
    }
    auto found = unit.abbrevs->find(number);
    if (found == unit.abbrevs->end()) {
      dwarf2_error("Dwarf Error: Could not find abbrev number %u.", number);
      return false;
    }
    const dwarf2_abbrev& abbrev = found->second;
    dwarf2_function* function = nullptr;
    if (is_function_tag(abbrev.tag)) {
      unit.functions.emplace_back();
      function = &unit.functions.back();
      function->tag = abbrev.tag;
      if (abbrev.tag == DW_TAG_inlined_subroutine) {
        for (size_t i = stack.size(); i-- > 0;) {
          if (stack[i] != nullptr) {
            function->caller = stack[i];
            break;
          }
        }
      }
      read_function_attributes(unit, abbrev, c, *function);
    } else if (abbrev.tag == DW_TAG_variable) {
      dwarf2_variable v{};
      v.tag = abbrev.tag;
      v.on_stack = true;
      read_variable_attributes(unit, abbrev, c, v);
      unit.variables.push_back(v);
    } else {
      for (const dwarf2_attribute_spec& spec : abbrev.attributes) {
        dwarf2_attribute a;
        dwarf2_read_attribute(unit, spec, c, a);
      }
    }
    if (c.overrun) return false;
    if (abbrev.has_children) stack.push_back(function);
  }
  return true;
}

// ---- stretches and the function index ----

namespace {

// Joins the ranges: sorted by their low end, each that starts at or before the end of the
// stretch so far extends it.
void join_stretches(dwarf2_function& f) {
  std::vector<dwarf2_range_list::record>& out = f.stretches;
  out.clear();
  f.ranges.for_each([&](const dwarf2_range_list::record& r) {
    if (r.low < r.high) out.push_back(r);
  });
  std::sort(out.begin(), out.end(),
            [](const dwarf2_range_list::record& a, const dwarf2_range_list::record& b) {
              return a.low < b.low;
            });
  size_t kept = 0;
  for (const dwarf2_range_list::record& r : out) {
    if (kept != 0 && r.low <= out[kept - 1].high) {
      out[kept - 1].high = std::max(out[kept - 1].high, r.high);
    } else {
      out[kept++] = r;
    }
  }
  out.resize(kept);
}

}  // namespace

void dwarf2_build_function_index(mox_dwarf2_unit& unit) {
  dwarf2_interval_index& index = unit.function_index;
  index.entries.clear();
  for (size_t i = 0; i < unit.functions.size(); i++) {
    dwarf2_function& f = unit.functions[i];
    join_stretches(f);
    for (const dwarf2_range_list::record& r : f.stretches) {
      index.entries.push_back({r.low, r.high, static_cast<uint32_t>(i)});
    }
  }
  index.build();
}

const dwarf2_function* dwarf2_lookup_function(const mox_dwarf2_unit& unit, mox_vma address) {
  // A function's stretches do not meet, so each function holding the address is met once.
  // The list of functions runs newest first: of equal stretches the higher key wins.
  bool found = false;
  uint32_t best = 0;
  mox_vma best_size = 0;
  unit.function_index.visit(address, [&](const dwarf2_interval_index::entry& e) {
    mox_vma size = e.high - e.low;
    if (!found || size < best_size || (size == best_size && e.key > best)) {
      found = true;
      best = e.key;
      best_size = size;
    }
  });
  return found ? &unit.functions[best] : nullptr;
}

const dwarf2_range_list::record* dwarf2_stretch_holding(const dwarf2_function& f,
                                                        mox_vma address) {
  auto after = std::upper_bound(
      f.stretches.begin(), f.stretches.end(), address,
      [](mox_vma a, const dwarf2_range_list::record& r) { return a < r.low; });
  if (after == f.stretches.begin() || !(address < after[-1].high)) return nullptr;
  return &after[-1];
}

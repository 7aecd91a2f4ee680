// The IEEE-695 writer's units and the ".debug" section: each unit's lists joined with its
// BB10 block of section ranges, the tags still waiting for a definition, the global types
// put in front, the blocks that describe the parts of sections no unit covers, and the
// section that receives it all.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "questry/debug/debug_writers.h"
#include "questry/debug/ieee_write_internal.h"

namespace {

// Drives the whole conversion: debug_write calls the operations in ieee_writer_ops, which fill the
// per-unit lists of one ieee_writer, and finish_unit joins those lists into the output whenever a
// new unit starts and once more at the end. Along the way the address ranges of each unit are
// matched to sections and gathered in global_ranges, from which the uncovered parts are worked out
// last. The global types can only be put in front after the final unit, since any unit may add to
// them. The .debug section is created once all bytes are known.
constexpr char tool_name[] = "Oxa recast";
// Ranges of one unit closer than this are described together.
constexpr uint64_t range_join_distance = 4096;
// Uncovered parts of a section between ranges are described from this size up.
constexpr uint64_t smallest_gap = 256;

// A name without its directory and its extension.
std::string base_name(const char* path) {
  std::string name = path != nullptr ? path : "";
  // The directory goes first, so that a dot in it is not taken for an extension: "lib.d/main"
  // gives "main", and "src/io.v2.cc" gives "io.v2". A null path gives an empty name.
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

}  // namespace

// The output's sections as a partition of the address space, each piece answering the
// first section (in section order) that holds its addresses.
class ieee_section_map {
 public:
  // Sweeps over the section starts and ends in address order, keeping the set of sections open at
  // each point; the lowest index in it owns the piece up to the next event. With section 0 at
  // [0x100, 0x300) and section 1 at [0x200, 0x400), section 0 owns everything up to 0x300 and
  // section 1 the rest.
  explicit ieee_section_map(mox_descriptor* d) {
    std::vector<mox_section*> order;
    std::vector<std::pair<uint64_t, int64_t>> events;  // (address, +index+1 start / -index-1 end)
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      // An empty section has to be left out: its end sorts before its start at the same address,
      // so the erase would find nothing and the insert would leave it active for the rest of the
      // sweep.
      if (s->size == 0) continue;
      int64_t i = static_cast<int64_t>(order.size());
      order.push_back(s);
      events.emplace_back(s->vma, i + 1);
      events.emplace_back(static_cast<uint64_t>(s->vma) + s->size, -(i + 1));
    }
    std::sort(events.begin(), events.end());
    std::set<int64_t> active;
    for (size_t e = 0; e < events.size();) {
      uint64_t at = events[e].first;
      for (; e < events.size() && events[e].first == at; ++e) {
        if (events[e].second > 0) active.insert(events[e].second - 1);
        else active.erase(-events[e].second - 1);
      }
      if (!active.empty() && e < events.size())
        pieces_.push_back({at, events[e].first, order[static_cast<size_t>(*active.begin())]});
    }
  }

  mox_section* find(uint64_t address) const {
    // The pieces are sorted and disjoint, so only the last one starting at or below the address
    // can hold it; the check against its high end rejects addresses in a gap between sections.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), address,
                               [](uint64_t a, const piece& p) { return a < p.low; });
    if (it == pieces_.begin()) return nullptr;
    --it;
    return address < it->high ? it->section : nullptr;
  }

 private:
  struct piece {
    uint64_t low, high;
    mox_section* section;
  };
  std::vector<piece> pieces_;
};

namespace {

uint32_t section_type(const mox_section* s) {
  // Code is tested first, so a read-only code section counts as code.
  if (s->flags & SEC_CODE) return 1;
  if (s->flags & SEC_READONLY) return 3;
  return 2;
}

// BB11 for [low, high) of a section, with its closing BE.
void put_section_block(ieee_buffer& b, const mox_section* s, uint64_t low, uint64_t high) {
  ieee_put_bb(b, ieee_block_section, "");
  ieee_put_number(b, section_type(s));
  ieee_put_number(b, static_cast<uint32_t>(s->index + 1));
  ieee_put_number(b, static_cast<uint32_t>(low));
  ieee_put_byte(b, ieee_be_record);
  // The number after this BE is the length of the range, not its last address as in
  // ieee_end_block.
  ieee_put_number(b, static_cast<uint32_t>(high - low));
}

// Leaves the block open for the section blocks that follow; the caller writes the closing BE.
bool put_tool_block(ieee_buffer& b, const char* name) {
  if (!ieee_put_bb(b, ieee_block_tool, name) || !ieee_put_id(b, "")) return false;
  ieee_put_number(b, 0);
  return ieee_put_id(b, tool_name);
}

bool finish_unit(ieee_writer& w) {
  const ieee_section_map& sections = *w.sections;
  // Makes the call harmless before the first unit and after a unit that is already finished.
  if (!w.unit_open) return true;
  w.unit_open = false;
  if (!w.local_types.empty()) ieee_put_byte(w.local_types, ieee_be_record);
  if (!w.cxx.empty()) {
    // The C++ records go into a block of their own at the end of the variables.
    mox_vma last = w.highest_block_end - 1;
    if (!ieee_put_bb(w.vars, ieee_block_local_function, ieee_cxx_block_name)) return false;
    ieee_put_number(w.vars, 0);
    ieee_put_number(w.vars, 0);
    ieee_put_number(w.vars, last);
    w.vars.append(w.cxx);
    ieee_put_byte(w.vars, ieee_be_record);
    ieee_put_number(w.vars, last);
  }
  ieee_put_byte(w.vars, ieee_be_record);
  // Has to come before the test below: a unit with a single line number still has an empty list
  // until this flush.
  if (!ieee_flush_pending_line(w)) return false;
  if (!w.linenos.empty()) {
    ieee_put_byte(w.linenos, ieee_be_record);
    // If the last line was in another file, the BE above closed only that file's nested block, and
    // the unit's own block needs a second one.
    if (w.lineno_filename != w.filename) ieee_put_byte(w.linenos, ieee_be_record);
  }
  w.output.append(w.local_types);
  w.output.append(w.vars);
  w.output.append(w.linenos);
  if (!put_tool_block(w.output, w.modname.c_str())) return false;
  for (auto it = w.ranges.begin(); it != w.ranges.end();) {
    uint64_t low = it->first, high = it->second;
    ++it;
    mox_section* s = sections.find(low);
    if (s == nullptr) continue;
    uint64_t section_end = static_cast<uint64_t>(s->vma) + s->size;
    // Joins following ranges while the gap is at most 4096 bytes and they end inside the same
    // section. [0x1000, 0x1100) and [0x1800, 0x1900) become [0x1000, 0x1900); a range at 0x3000
    // lies beyond 0x2900 and starts a new block.
    while (it != w.ranges.end() && it->first <= high + range_join_distance &&
           it->second <= section_end) {
      high = it->second;
      ++it;
    }
    put_section_block(w.output, s, low, high);
    // The joined range is recorded, so the gaps bridged above count as covered in
    // describe_uncovered.
    ieee_add_range(w.global_ranges, low, high);
  }
  ieee_put_byte(w.output, ieee_be_record);
  return true;
}

// Every tag and enumeration that was referred to but never defined gets an empty
// definition among the global types.
bool define_waiting_tags(ieee_writer& w) {
  auto define = [&](uint32_t indx, const char* name, uint32_t code) {
    // The index is the one handed out when the tag was first referred to, so the references
    // already written resolve to this definition.
    ieee_buffer* b = ieee_write_type_definition(w, name, &indx, false);
    if (b == nullptr) return false;
    ieee_put_number(*b, code);
    ieee_put_number(*b, 0);
    return true;
  };
  for (const auto& e : w.tag_order) {
    if (e->defined) continue;
    uint32_t code = e->kind == DEBUG_KIND_UNION || e->kind == DEBUG_KIND_UNION_CLASS ? 'U' : 'S';
    if (!define(e->indx, e->name.c_str(), code)) return false;
  }
  for (const auto& e : w.enums)
    if (!e->defined && !define(e->indx, e->tag, 'E')) return false;
  return true;
}

// The parts of each section that no unit describes: gaps of more than 256 bytes between
// described ranges, and whatever follows the last one.
bool describe_uncovered(ieee_writer& w, ieee_buffer& b) {
  std::string name = base_name(w.abfd->file_name);
  for (mox_section* s = w.abfd->first_section; s != nullptr; s = s->next) {
    uint64_t low = s->vma, high = low + s->size;
    uint64_t start = low;
    auto emit = [&](uint64_t from, uint64_t to) {
      // The tool block is opened by the first uncovered part, so b stays empty when there is none.
      if (b.empty() && !put_tool_block(b, name.c_str())) return false;
      put_section_block(b, s, from, to);
      return true;
    };
    // upper_bound skips a range that starts at or before the section, so the loop steps back when
    // that range reaches into it. For a section [0x1000, 0x3000) with ranges [0x1000, 0x1800) and
    // [0x1880, 0x2000), the gap of 0x80 bytes is too small to write, and the tail [0x2000, 0x3000)
    // is written, as a tail of any size is.
    auto it = w.global_ranges.upper_bound(low);
    if (it != w.global_ranges.begin() && std::prev(it)->second > low) --it;
    for (; it != w.global_ranges.end() && it->first < high; ++it) {
      if (it->first > start && it->first - start > smallest_gap && !emit(start, it->first))
        return false;
      start = std::max(start, it->second);
    }
    if (start < high && !emit(start, high)) return false;
  }
  if (!b.empty()) ieee_put_byte(b, ieee_be_record);
  return true;
}

bool report_failure(mox_descriptor* output, const char* step) {
  // Prints the library's last error, so it must be called before anything else can change that
  // error.
  std::fprintf(stderr, "%s: %s: %s\n", output->file_name, step,
               mox_error_message(mox_get_error()));
  return false;
}

// Each operation casts its void pointer to ieee_writer unchecked, so this table may only be passed
// to debug_write together with one.
const debug_writer_ops ieee_writer_ops = {
    .start_compilation_unit = ieee_start_compilation_unit,
    .start_source = ieee_start_source,
    .empty_type = ieee_empty_type,
    .void_type = ieee_void_type,
    .int_type = ieee_int_type,
    .float_type = ieee_float_type,
    .complex_type = ieee_complex_type,
    .bool_type = ieee_bool_type,
    .enum_type = ieee_enum_type,
    .pointer_type = ieee_pointer_type,
    .function_type = ieee_function_type,
    .reference_type = ieee_reference_type,
    .range_type = ieee_range_type,
    .array_type = ieee_array_type,
    .set_type = ieee_set_type,
    .offset_type = ieee_offset_type,
    .method_type = ieee_method_type,
    .const_type = ieee_const_type,
    .volatile_type = ieee_volatile_type,
    .start_struct_type = ieee_start_struct_type,
    .struct_field = ieee_struct_field,
    .end_struct_type = ieee_end_struct_type,
    .start_class_type = ieee_start_class_type,
    .class_static_member = ieee_class_static_member,
    .class_baseclass = ieee_class_baseclass,
    .class_start_method = ieee_class_start_method,
    .class_method_variant = ieee_class_method_variant,
    .class_static_method_variant = ieee_class_static_method_variant,
    .class_end_method = ieee_class_end_method,
    .end_class_type = ieee_end_class_type,
    .typedef_type = ieee_typedef_type,
    .tag_type = ieee_tag_type,
    .define_typedef = ieee_define_typedef,
    .define_tag = ieee_define_tag,
    .int_constant = ieee_int_constant,
    .float_constant = ieee_float_constant,
    .typed_constant = ieee_typed_constant,
    .variable = ieee_variable,
    .start_function = ieee_start_function,
    .function_parameter = ieee_function_parameter,
    .start_block = ieee_start_block,
    .end_block = ieee_end_block,
    .end_function = ieee_end_function,
    .lineno = ieee_lineno,
};

}  // namespace

bool ieee_start_compilation_unit(void* p, const char* filename) {
  ieee_writer& w = ieee_state(p);
  // Comes first because it still reads the previous unit's names, lists and ranges, which are
  // replaced below.
  if (!finish_unit(w)) return false;
  w.filename = filename != nullptr ? filename : "";
  w.modname = base_name(filename);
  w.local_types.clear();
  w.vars.clear();
  w.cxx.clear();
  w.linenos.clear();
  w.ranges.clear();
  w.line_pending = false;
  w.lineno_filename.clear();
  w.unit_open = true;
  if (!ieee_put_bb(w.local_types, ieee_block_module, w.modname.c_str())) return false;
  ++w.name_indx;
  return ieee_put_bb(w.vars, ieee_block_variables, w.modname.c_str());
}

// Nothing to record here: ieee_lineno is given the file name with each line.
bool ieee_start_source(void*, const char*) { return true; }

bool write_ieee_debugging_section(mox_descriptor* output, debug_info_handle* handle) {
  ieee_writer w;
  w.abfd = output;
  ieee_section_map sections(output);
  w.sections = &sections;
  if (!debug_write(handle, &ieee_writer_ops, &w) || !finish_unit(w) || !define_waiting_tags(w))
    return false;

  if (!w.global_types.empty()) {
    // The global types end with a pointer to void of their own and their block end; they
    // come before the units that use them.
    uint32_t nindx = w.name_indx++;
    ieee_put_nn(w.global_types, nindx, "");
    ieee_put_byte(w.global_types, ieee_ty_record);
    ieee_put_number(w.global_types, w.type_indx++);
    ieee_put_byte(w.global_types, ieee_record_ce);
    ieee_put_number(w.global_types, nindx);
    ieee_put_number(w.global_types, 'P');
    ieee_put_number(w.global_types, ieee_builtin_pointer_base + ieee_builtin_void);
    ieee_put_byte(w.global_types, ieee_be_record);
    w.output.insert(0, w.global_types);
  }
  // Runs before .debug is made, so that the new section is not itself listed as uncovered.
  ieee_buffer uncovered;
  if (!describe_uncovered(w, uncovered)) return false;
  w.output.append(uncovered);
  if (w.output.empty()) return true;

  if (w.output.size() > 0xffffffffu) {
    // An output of 4 GiB or more is refused before its size is cast to mox_size. The error is set
    // by hand, as report_failure prints whatever was set last.
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return report_failure(output, "mox_set_section_size");
  }
  mox_section* s = mox_make_section(output, ".debug");
  if (s == nullptr) return report_failure(output, "mox_make_section");
  if (!mox_set_section_flags(output, s, SEC_CONTENTS | SEC_DEBUG))
    return report_failure(output, "mox_set_section_flags");
  mox_size size = static_cast<mox_size>(w.output.size());
  if (!mox_set_section_size(output, s, size)) return report_failure(output, "mox_set_section_size");
  if (!mox_set_section_contents(output, s, w.output.data(), 0, size))
    return report_failure(output, "mox_set_section_contents");
  return true;
}

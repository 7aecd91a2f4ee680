// The copy slot for program headers: an output that changes nothing a segment holds keeps
// the input's segments as they are; otherwise the segments are rebuilt from the input's
// program headers around the output sections (elf_segment_rewrite.cc). A core keeps the
// segments of its dump (elf_core_segment_copy.cc).

#include "mox/elf/elf_segment_copy.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_segment_members.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// What decides the sections a kept segment holds.
struct segment_ranges {
  uint32_t type, offset, filesz, vaddr, memsz;
  bool operator==(const segment_ranges& o) const {
    return std::tie(type, offset, filesz, vaddr, memsz) ==
           std::tie(o.type, o.offset, o.filesz, o.vaddr, o.memsz);
  }
};

struct segment_ranges_hash {
  size_t operator()(const segment_ranges& r) const {
    uint64_t h = r.type;
    for (uint32_t v : {r.offset, r.filesz, r.vaddr, r.memsz}) h = h * 0x100000001b3ull ^ v;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

bool unchanged(const mox_section* in) {
  const mox_section* o = in->output_section;
  return o != nullptr && o->flags == in->flags && o->vma == in->vma && o->lma == in->lma &&
         o->size == in->size && o->raw_size == in->raw_size &&
         o->alignment_power == in->alignment_power;
}

// Tries to keep the segments; false when anything they hold has changed.
bool keep_segments(mox_descriptor& input, mox_descriptor& output) {
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  if (input.target != output.target) return false;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) o->in_segment = 0;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    if (s->output_section != nullptr && s->output_section->owner == &output) {
      s->output_section->in_segment = 1;
    }
  }
  bool changed = false;
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    if (!o->in_segment) changed = true;
    o->in_segment = 0;
  }
  // Only a section that lies in some segment must be unchanged.
  const uint32_t count = in->header.segment_header_count;
  elf_segment_members index(input);
  for (uint32_t position = 0; position < index.section_count() && !changed; position++) {
    const mox_section* s = index.section(position);
    if (s->size != 0 && !unchanged(s) && index.in_some_segment(position)) changed = true;
  }
  if (changed) return false;

  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  bool load_holds_headers = false;
  std::vector<uint32_t> found;
  std::vector<mox_section*> outputs;
  std::vector<bool> placed_empty(index.section_count());
  // Where load segments overlap, segments of one type over the same ranges hold the same
  // sections: they share one array of them (which the layout takes for the same bytes),
  // unless an empty section went with the first. The plans say that their load segments
  // may hold sections in common.
  const bool overlap = index.load_segments_overlap();
  std::unordered_map<segment_ranges, elf_segment_plan*, segment_ranges_hash> same_ranges;
  if (overlap) same_ranges.reserve(count);
  for (uint32_t i = 0; i < count; i++) {
    const elf_internal_segment_header& p = in->segment_headers[i];
    if (p.type == PT_NULL) continue;
    const segment_ranges ranges{p.type, p.offset, p.filesz, p.vaddr, p.memsz};
    const auto earlier = overlap ? same_ranges.find(ranges) : same_ranges.end();
    elf_segment_plan* plan = nullptr;
    if (earlier != same_ranges.end()) {
      plan = elf_new_segment_plan(output, p.type, 0);
      if (plan == nullptr) return false;
      plan->sections = earlier->second->sections;
      plan->section_count = earlier->second->section_count;
      plan->same_sections_as = earlier->second;
    } else {
      outputs.clear();
      bool took_empty = false;
      index.collect(p, found);
      for (uint32_t position : found) {
        mox_section* s = index.section(position);
        if (s->output_section == nullptr) continue;
        // An empty allocated section goes with the first segment that holds its address, so
        // that it keeps its place in the file instead of landing after the segments.
        if (s->size == 0) {
          if (!(elf_section_data(s)->this_header.flags & SHF_ALLOC) || p.type != PT_LOAD) {
            continue;
          }
          if (placed_empty[position]) continue;
          placed_empty[position] = true;
          took_empty = true;
        }
        outputs.push_back(s->output_section);
      }
      plan = elf_new_segment_plan(output, p.type, static_cast<uint32_t>(outputs.size()));
      if (plan == nullptr) return false;
      plan->section_count = static_cast<uint32_t>(outputs.size());
      std::copy(outputs.begin(), outputs.end(), plan->sections);
      if (overlap && !took_empty && !outputs.empty()) same_ranges.emplace(ranges, plan);
    }
    plan->flags = p.flags;
    plan->physical_address = p.paddr;
    plan->bits = elf_input_segment_bits(in->header, p, !(p.type == PT_LOAD && load_holds_headers)) |
                 ELF_PLAN_INPUT_ALIGN | (overlap ? ELF_PLAN_OVERLAPPING_LOADS : 0);
    plan->align = p.align;
    if (p.type == PT_LOAD && (plan->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)) {
      load_holds_headers = true;
    }
    *tail = plan;
    tail = &plan->next;
  }
  out->segment_plans = first;
  return true;
}

}  // namespace

bool _mox_elf_copy_program_headers(mox_descriptor& input, mox_descriptor& output) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  if (out->segment_plans != nullptr || in->segment_headers == nullptr ||
      in->header.segment_header_count == 0) {
    return true;
  }
  if (input.format == MOX_FORMAT_CORE) return elf_copy_core_segments(input, output);
  if (keep_segments(input, output)) return true;
  return elf_rewrite_segments(input, output);
}

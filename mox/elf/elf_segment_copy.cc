// The copy slot for program headers: an output that changes nothing a segment holds keeps
// the input's segments as they are; otherwise the segments are rebuilt from the input's
// program headers around the output sections (elf_segment_rewrite.cc). A core keeps the
// segments of its dump (elf_core_segment_copy.cc).

#include "mox/elf/elf_segment_copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Whether the input section with header `h` lies in segment `p` (keeping test).
bool lies_in_segment(const elf_internal_segment_header& p, const elf_internal_section_header& h) {
  if (p.type == PT_TLS && !(h.flags & SHF_TLS)) return false;
  if (h.flags & SHF_ALLOC) {
    uint64_t end = static_cast<uint64_t>(h.addr) + h.size;
    return h.addr >= p.vaddr && end <= static_cast<uint64_t>(p.vaddr) + p.memsz;
  }
  uint64_t start = static_cast<uint64_t>(h.offset);
  return start >= p.offset && start + h.size <= static_cast<uint64_t>(p.offset) + p.filesz;
}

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
  bool changed = false;
  uint32_t count = in->header.segment_header_count;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    if (s->output_section != nullptr && s->output_section->owner == &output) {
      s->output_section->in_segment = 1;
    }
    elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr || s->size == 0) continue;
    for (uint32_t i = 0; i < count && !changed; i++) {
      if (lies_in_segment(in->segment_headers[i], rec->this_header) && !unchanged(s)) {
        changed = true;
      }
    }
  }
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    if (!o->in_segment) changed = true;
    o->in_segment = 0;
  }
  if (changed) return false;

  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  bool load_holds_headers = false;
  std::vector<mox_section*> members;
  std::vector<mox_section*> placed_empty;
  for (uint32_t i = 0; i < count; i++) {
    const elf_internal_segment_header& p = in->segment_headers[i];
    if (p.type == PT_NULL) continue;
    members.clear();
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
      elf_section_record* rec = elf_section_data(s);
      if (rec == nullptr || s->output_section == nullptr) continue;
      if (!lies_in_segment(p, rec->this_header)) continue;
      // An empty allocated section goes with the first segment that holds its address, so
      // that it keeps its place in the file instead of landing after the segments.
      if (s->size == 0) {
        if (!(rec->this_header.flags & SHF_ALLOC) || p.type != PT_LOAD ||
            std::find(placed_empty.begin(), placed_empty.end(), s) != placed_empty.end()) {
          continue;
        }
        placed_empty.push_back(s);
      }
      members.push_back(s->output_section);
    }
    elf_segment_plan* plan =
        elf_new_segment_plan(output, p.type, static_cast<uint32_t>(members.size()));
    if (plan == nullptr) return false;
    plan->flags = p.flags;
    plan->physical_address = p.paddr;
    plan->bits = elf_input_segment_bits(in->header, p, !(p.type == PT_LOAD && load_holds_headers)) |
                 ELF_PLAN_INPUT_ALIGN;
    plan->align = p.align;
    if (p.type == PT_LOAD && (plan->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)) {
      load_holds_headers = true;
    }
    plan->section_count = static_cast<uint32_t>(members.size());
    std::copy(members.begin(), members.end(), plan->sections);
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

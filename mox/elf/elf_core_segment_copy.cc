// The program headers of a copied core (elf_segment_copy.h). A core keeps its segments as the
// dump wrote them, each with the sections the reader made of it: the same types, addresses,
// sizes, flags and alignments, and the same bytes behind them. A request that moves a
// segment's sections moves the segment with them, and only where the core stays whole:
//  - a segment's sections move together, as the one range of memory they are;
//  - a load segment's load address stays congruent to its file offset, as its run address
//    is (the layout places its bytes so), modulo its alignment;
//  - a load segment moved onto the memory of another is refused;
//  - a moved segment stays inside the 32-bit address space, at its run and its load address.
// A segment whose bytes are removed keeps its place and memory without them, and a note
// segment's notes, which are those bytes again, go with them.

#include "mox/elf/elf_segment_copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_segment_cuts.h"
#include "mox/error.h"
#include "mox/section.h"

namespace {

bool within(uint64_t address, uint64_t size, uint64_t start, uint64_t length) {
  return address >= start && address + size <= start + length;
}

// Whether `s` is a section the reader made of core segment `p`: its bytes (all of them, or
// those the file holds when the segment asks for more memory), the memory past them, or one
// of the notes in them.
bool core_bytes_of(const mox_section* s, const elf_internal_segment_header& p) {
  return (s->flags & SEC_CONTENTS) && s->vma == p.vaddr && s->lma == p.paddr &&
         s->size == p.filesz && s->file_position == static_cast<mox_file_offset>(p.offset);
}

bool core_memory_past_bytes_of(const mox_section* s, const elf_internal_segment_header& p) {
  return !(s->flags & SEC_CONTENTS) && s->vma == p.vaddr + p.filesz &&
         s->lma == p.paddr + p.filesz && s->size == p.memsz - p.filesz;
}

bool core_note_of(const mox_section* s, const elf_internal_segment_header& p) {
  return p.type == PT_NOTE && (s->flags & SEC_CONTENTS) && !(s->flags & SEC_ALLOC) &&
         s->vma == 0 && s->lma == 0 &&
         within(static_cast<uint64_t>(s->file_position), s->size, p.offset, p.filesz);
}

bool refuse(mox_descriptor& input, const char* message, const mox_section* s,
            const mox_section* other) {
  mox_error_handler(message, &input, s, other);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// A core segment as the copy plans it: the input section it was made of first (kept or not)
// and the first one kept, how far a request moved its run and load addresses, and whether
// one of its sections got there by an address that wrapped round.
struct core_segment {
  elf_segment_plan* plan;
  const elf_internal_segment_header* header;
  const mox_section* made_of;
  const mox_section* first_kept = nullptr;
  mox_vma run_shift = 0;
  mox_vma load_shift = 0;
  bool wrapped = false;
};

// The shift of the first `count` kept sections of a segment, its bytes and the memory past
// them, which must be one, and whether an address of theirs wrapped round. (The notes in a
// note segment's bytes have no addresses of their own.)
bool shift_together(mox_descriptor& input, const std::vector<mox_section*>& kept, size_t count,
                    core_segment& segment) {
  if (count == 0) return true;
  const mox_section* first = kept.front();
  segment.first_kept = first;
  segment.run_shift = elf_run_shift(first);
  segment.load_shift = first->output_section->lma - first->lma;
  segment.wrapped = first->output_section->address_wrapped != 0;
  for (size_t k = 1; k < count; k++) {
    const mox_section* s = kept[k];
    segment.wrapped |= s->output_section->address_wrapped != 0;
    if (elf_run_shift(s) == segment.run_shift &&
        s->output_section->lma - s->lma == segment.load_shift) {
      continue;
    }
    const bool first_moved = segment.run_shift != 0 || segment.load_shift != 0;
    return refuse(input,
                  "%B: section `%A' at its new address would move apart from section `%A', "
                  "which lies in the same core segment",
                  first_moved ? first : s, first_moved ? s : first);
  }
  return true;
}

bool congruent(const core_segment& segment) {
  const uint32_t align = segment.header->align;
  return align <= 1 || (segment.run_shift - segment.load_shift) % align == 0;
}

// Whether a request moved the segment past either end of the address space: its new range
// ends past the top, or a section of it came there only by an address that wrapped round.
bool outside_address_space(const core_segment& segment) {
  const elf_internal_segment_header& p = *segment.header;
  const uint64_t extent = std::max(p.memsz, p.filesz);
  constexpr uint64_t top = uint64_t{1} << 32;
  if (segment.run_shift != 0 && uint64_t{segment.plan->virtual_address} + extent > top) {
    return true;
  }
  if (segment.load_shift != 0 && uint64_t{segment.plan->physical_address} + extent > top) {
    return true;
  }
  return segment.wrapped;
}

// Where a load segment lies in memory once copied.
struct memory_range {
  const core_segment* segment;
  uint64_t low, high;
  bool moved() const { return segment->run_shift != 0; }
};

// Refuses a load segment a request moved onto another's memory: in address order, each
// range against the reach of those before it, of all of them and of the moved ones.
bool check_overlaps(mox_descriptor& input, const std::vector<core_segment>& segments) {
  std::vector<memory_range> ranges;
  bool any_moved = false;
  for (const core_segment& s : segments) {
    if (s.header->type != PT_LOAD || s.header->memsz == 0 || s.made_of == nullptr) continue;
    const uint64_t low = s.plan->virtual_address;
    ranges.push_back({&s, low, low + s.header->memsz});
    any_moved |= s.run_shift != 0;
  }
  if (!any_moved) return true;
  std::sort(ranges.begin(), ranges.end(),
            [](const memory_range& a, const memory_range& b) { return a.low < b.low; });
  const memory_range* reach = nullptr;
  const memory_range* moved_reach = nullptr;
  for (const memory_range& r : ranges) {
    const memory_range* other = nullptr;
    if (moved_reach != nullptr && r.low < moved_reach->high) {
      other = moved_reach;
    } else if (r.moved() && reach != nullptr && r.low < reach->high) {
      other = reach;
    }
    if (other != nullptr) {
      const memory_range& moved = other->moved() ? *other : r;
      const memory_range& still = &moved == &r ? *other : r;
      return refuse(input, "%B: section `%A' at its new address would overlap section `%A'",
                    moved.segment->made_of, still.segment->made_of);
    }
    if (reach == nullptr || r.high > reach->high) reach = &r;
    if (r.moved() && (moved_reach == nullptr || r.high > moved_reach->high)) moved_reach = &r;
  }
  return true;
}

}  // namespace

// The reader made each segment's sections in the order of the program headers, so they are
// taken in that order; a section that is no segment's (a note of a note segment whose bytes
// were removed) is left to the layout as any other.
bool elf_copy_core_segments(mox_descriptor& input, mox_descriptor& output) {
  const elf_file_data* in = elf_data(input);
  std::vector<core_segment> segments;
  segments.reserve(in->header.segment_header_count);
  std::vector<mox_section*> kept;
  mox_section* next = input.first_section;
  auto take = [&](bool (*made_of)(const mox_section*, const elf_internal_segment_header&),
                  const elf_internal_segment_header& p, core_segment& segment) {
    if (next == nullptr || !made_of(next, p)) return false;
    if (segment.made_of == nullptr) segment.made_of = next;
    if (next->output_section != nullptr && next->output_section->owner == &output) {
      kept.push_back(next);
    }
    next = next->next;
    return true;
  };
  for (uint32_t i = 0; i < in->header.segment_header_count; i++) {
    const elf_internal_segment_header& p = in->segment_headers[i];
    core_segment segment{nullptr, &p, nullptr};
    kept.clear();
    take(core_bytes_of, p, segment);
    // The notes are the note segment's bytes again, written with them or not at all.
    const bool bytes_kept = !kept.empty();
    if (p.filesz != 0 && p.memsz > p.filesz) take(core_memory_past_bytes_of, p, segment);
    const size_t before_notes = kept.size();
    while (take(core_note_of, p, segment)) {
    }
    if (!bytes_kept) kept.resize(before_notes);
    if (!shift_together(input, kept, before_notes, segment)) return false;
    if (p.type == PT_LOAD && !congruent(segment)) {
      return refuse(input,
                    "%B: section `%A' at its new address would give its core segment a load "
                    "address not congruent to its file offset modulo the segment's alignment",
                    kept.front(), nullptr);
    }
    elf_segment_plan* plan =
        elf_new_segment_plan(output, p.type, static_cast<uint32_t>(kept.size()));
    if (plan == nullptr) return false;
    plan->flags = p.flags;
    plan->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID | ELF_PLAN_VADDR_VALID |
                 ELF_PLAN_CORE_SEGMENT;
    plan->virtual_address = p.vaddr + segment.run_shift;
    plan->physical_address = p.paddr + segment.load_shift;
    plan->align = p.align;
    plan->memory_size = p.memsz;
    plan->file_offset = p.offset;
    plan->section_count = static_cast<uint32_t>(kept.size());
    for (uint32_t k = 0; k < plan->section_count; k++) {
      plan->sections[k] = kept[k]->output_section;
    }
    segment.plan = plan;
    segments.push_back(segment);
  }
  if (!check_overlaps(input, segments)) return false;
  for (const core_segment& s : segments) {
    if (outside_address_space(s)) {
      return refuse(input,
                    "%B: section `%A' at its new address would put its core segment outside the "
                    "32-bit address space",
                    s.first_kept, nullptr);
    }
  }
  elf_segment_plan** tail = &elf_data(output)->segment_plans;
  for (const core_segment& s : segments) {
    *tail = s.plan;
    tail = &s.plan->next;
  }
  return true;
}

// Whether a loader can start a linked program as its segments were laid out. A loader maps
// each load segment whole pages at a time with that segment's permissions; a kernel hands a
// program its program headers by address, through the first load segment, while a dynamic
// loader reads a shared object's from the file. A layout that the placement of a caller's
// sections (or its start address) bent out of that shape is refused here rather than written
// as a file that dies before its first instruction; so is one whose segments would not even
// fit the 32-bit address space.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/error.h"
#include "mox/section.h"

namespace {

const char* first_section_name(const elf_segment_plan* plan) {
  return plan->section_count > 0 ? plan->sections[0]->name : "(none)";
}

struct load_segment {
  const elf_segment_plan* plan;
  const elf_internal_segment_header* header;
  uint64_t first_page;  // the page of its first byte
  uint64_t end_page;    // the page after its last byte
};

bool refuse() {
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// The end of a range of 32-bit addresses, which may lie past the last one.
uint64_t end_of(uint32_t start, uint32_t size) { return uint64_t{start} + size; }

constexpr uint64_t address_space_end = uint64_t{1} << 32;

}  // namespace

// A link that ran out of addresses has wrapped its later sections round to the bottom,
// where they overlie whatever is there; the segment and the section that pass the top are
// the ones to name.
bool elf_check_address_space(mox_descriptor& d, const elf_segment_plan* plans,
                             const elf_internal_segment_header* headers) {
  uint32_t i = 0;
  for (const elf_segment_plan* m = plans; m != nullptr; m = m->next, i++) {
    const elf_internal_segment_header& p = headers[i];
    const uint64_t end = end_of(p.vaddr, p.memsz);
    if (end <= address_space_end) continue;
    const char* name = m->section_count > 0 ? m->sections[m->section_count - 1]->name : "(none)";
    for (uint32_t k = 0; k < m->section_count; k++) {
      const mox_section* s = m->sections[k];
      if (end_of(s->vma, s->size) > address_space_end) {
        name = s->name;
        break;
      }
    }
    mox_error_handler(
        "%B: section `%s' would run past the top of the address space (its segment ends at "
        "0x%llx)",
        &d, name, static_cast<unsigned long long>(end));
    return refuse();
  }
  return true;
}

bool elf_check_loadable(mox_descriptor& d, const elf_segment_plan* plans,
                        const elf_internal_segment_header* headers, uint32_t header_bytes,
                        uint32_t page) {
  std::vector<load_segment> loads;
  uint32_t i = 0;
  for (const elf_segment_plan* m = plans; m != nullptr; m = m->next, i++) {
    const elf_internal_segment_header& p = headers[i];
    if (p.type != PT_LOAD) continue;
    uint64_t start = p.vaddr;
    uint64_t end = start + std::max<uint64_t>(p.memsz, 1);
    loads.push_back({m, &p, start / page, (end + page - 1) / page});
  }
  if (loads.empty()) return true;

  const load_segment& first = loads.front();  // in program-header order
  const bool program = !(d.flags & FILE_DYNAMIC);
  if (program && !(first.plan->bits & ELF_PLAN_HOLDS_FILE_HEADER)) {
    mox_error_handler(
        "%B: no load segment holds the headers (0x%x bytes): section `%s' starts 0x%x bytes "
        "into its page",
        &d, header_bytes, first_section_name(first.plan),
        static_cast<unsigned>(first.header->vaddr % page));
    return refuse();
  }
  // A program is mapped where it was linked; the page at address zero is never mapped.
  if (program) {
    for (const load_segment& l : loads) {
      if (l.first_page != 0) continue;
      mox_error_handler(
          "%B: section `%s' would be loaded in page zero (its load segment starts at 0x%x)", &d,
          first_section_name(l.plan), static_cast<unsigned>(l.header->vaddr));
      return refuse();
    }
  }
  // A segment that starts in a page an earlier one covers is mapped over that page with its
  // own permissions. In address order, the one before and the one reaching furthest cover.
  std::stable_sort(loads.begin(), loads.end(), [](const load_segment& a, const load_segment& b) {
    return a.header->vaddr < b.header->vaddr;
  });
  load_segment* reach = &loads.front();
  for (size_t k = 1; k < loads.size(); k++) {
    const load_segment& l = loads[k];
    for (const load_segment* other : {&loads[k - 1], reach}) {
      if (other->end_page > l.first_page && other->header->flags != l.header->flags) {
        mox_error_handler(
            "%B: section `%s' starts a load segment in the page at 0x%x, which the load segment "
            "of section `%s' covers with other permissions",
            &d, first_section_name(l.plan), static_cast<unsigned>(l.first_page * page),
            first_section_name(other->plan));
        return refuse();
      }
    }
    if (l.end_page > reach->end_page) reach = &loads[k];
  }
  return true;
}

// The copy slot for program headers: an output that changes nothing a segment holds keeps
// the input's segments as they are; otherwise the segments are rebuilt from the input's
// program headers around the output sections.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_segment_cuts.h"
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

uint32_t header_bits(const elf_internal_header& eh, const elf_internal_segment_header& p,
                     bool may_hold_segment_headers) {
  uint32_t bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID;
  if (p.offset == 0 && p.filesz >= eh.file_header_size) bits |= ELF_PLAN_HOLDS_FILE_HEADER;
  uint64_t ph_end = static_cast<uint64_t>(eh.segment_header_offset) +
                    static_cast<uint64_t>(eh.segment_header_count) * eh.segment_header_entry_size;
  if (may_hold_segment_headers && eh.segment_header_offset >= p.offset &&
      ph_end <= static_cast<uint64_t>(p.offset) + p.filesz) {
    bits |= ELF_PLAN_HOLDS_SEGMENT_HEADERS;
  }
  return bits;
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
    plan->bits = header_bits(in->header, p, !(p.type == PT_LOAD && load_holds_headers)) |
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

uint64_t extent(const elf_internal_segment_header& p) { return std::max(p.memsz, p.filesz); }

bool within(uint64_t address, uint64_t size, uint64_t start, uint64_t length) {
  return address >= start && address + size <= start + length;
}

// Rebuilds segments around the output sections.
bool rewrite_segments(mox_descriptor& input, mox_descriptor& output) {
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  const elf_internal_header& eh = in->header;
  uint32_t page = elf_backend_of(output)->max_page_size;
  if (page == 0) page = 1;
  bool zero_paddr = elf_backend_has(elf_backend_of(input), ELF_BACKEND_ZERO_PHYSICAL_ADDRESSES);
  uint32_t count = eh.segment_header_count;
  std::vector<elf_internal_segment_header> headers(in->segment_headers,
                                                   in->segment_headers + count);
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) s->in_segment = 0;

  // b. Fix the input headers.
  for (auto& p : headers) {
    if (p.type == PT_INTERP && p.vaddr == 0 && p.paddr == 0 && p.memsz == 0 && p.filesz != 0) {
      for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
        if (!(s->flags & SEC_CONTENTS) || s->size == 0) continue;
        if (within(static_cast<uint64_t>(s->file_position), s->size, p.offset, p.filesz)) {
          p.vaddr = s->vma;
          break;
        }
      }
    }
  }
  for (bool again = true; again;) {
    again = false;
    for (uint32_t i = 0; i < count && !again; i++) {
      for (uint32_t j = i + 1; j < count && !again; j++) {
        auto& a = headers[i];
        auto& b = headers[j];
        if (a.type != PT_LOAD || b.type != PT_LOAD) continue;
        uint64_t ea = extent(a), eb = extent(b);
        bool v = a.vaddr < b.vaddr + eb && b.vaddr < a.vaddr + ea;
        bool pa = a.paddr < b.paddr + eb && b.paddr < a.paddr + ea;
        if (!v || !pa) continue;
        auto& low = a.vaddr <= b.vaddr ? a : b;
        auto& high = a.vaddr <= b.vaddr ? b : a;
        uint64_t low_end = low.vaddr + extent(low), high_end = high.vaddr + extent(high);
        if (high_end > low_end) {
          low.memsz += static_cast<uint32_t>(high_end - low_end);
          low.filesz += static_cast<uint32_t>(high_end - low_end);
        }
        high.type = PT_NULL;
        again = true;
      }
    }
  }

  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  bool load_holds_headers = false;
  uint32_t plan_count = 0;
  elf_segment_plan* header_plan = nullptr;
  bool header_plan_computed = false;
  // A program's load segments keep their place in memory: the reader gave each section the
  // load address its segment gives it only when some segment has a physical address.
  const bool program = mox_is_linked_file(input.flags);
  bool any_paddr = false;
  for (uint32_t i = 0; i < count; i++) any_paddr |= in->segment_headers[i].paddr != 0;
  mox_section* moved = nullptr;  // the first section a cut segment was cut for
  std::vector<elf_program_load> loads;  // a program's load plans
  std::unordered_set<mox_section*> tls_loaded;  // zeroed thread-local sections a load holds
  bool run_moved = false;  // a request moved some allocated section's run address
  if (program) {
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
      if (s->output_section != nullptr && (s->flags & SEC_ALLOC) && elf_run_shift(s) != 0) {
        run_moved = true;
      }
    }
    if (!elf_check_thread_local_sections(input)) return false;
  }
  bool header_room_known = false;
  int64_t header_room = 0;  // bytes from the headers' segment's start to its first section
  for (const auto& p : headers) {
    if (p.type == PT_NULL) continue;
    // The marks say what this segment's plans have taken. A section belongs to every segment
    // that holds it (".interp" to PT_INTERP and to a PT_LOAD): marks left by an earlier
    // segment would take it out of the PT_LOAD and leave it unloaded.
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) s->in_segment = 0;
    // c. The sections that belong to this segment.
    std::vector<mox_section*> belonging;
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
      if (s->in_segment || s->output_section == nullptr || p.type == PT_GNU_STACK) continue;
      uint32_t size = elf_size_in_segment(s, p);
      bool by_address = p.paddr != 0 ? within(s->lma, size, p.paddr, extent(p))
                                     : within(s->vma, size, p.vaddr, extent(p));
      if (!by_address || !(s->flags & SEC_ALLOC)) continue;
      bool tls = (s->flags & SEC_THREAD_LOCAL) != 0;
      if (p.type == PT_TLS && !tls) continue;
      if (p.type != PT_LOAD && p.type != PT_TLS && tls) continue;
      if (p.type == PT_DYNAMIC && size == 0 && s->vma == p.vaddr &&
          strcmp(s->name, ".dynamic") != 0) {
        continue;
      }
      // Zeroed thread-local data takes no memory of a load segment (each thread's block
      // holds it): at the end of one and the start of the next, it goes with the first.
      if (program && p.type == PT_LOAD && tls && size == 0 && !tls_loaded.insert(s).second) {
        continue;
      }
      belonging.push_back(s);
    }
    uint32_t bits = header_bits(eh, p, !(p.type == PT_LOAD && load_holds_headers));
    uint32_t header_bytes = ((bits & ELF_PLAN_HOLDS_FILE_HEADER) ? eh.file_header_size : 0) +
                            ((bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)
                                 ? eh.segment_header_count * eh.segment_header_entry_size
                                 : 0);
    const bool holds_headers = header_bytes != 0;
    if (p.type == PT_LOAD && holds_headers && !belonging.empty()) {
      int64_t lowest = INT64_MAX;
      for (mox_section* s : belonging) {
        lowest = std::min<int64_t>(lowest, s->output_section->vma);
      }
      header_room = lowest - static_cast<int64_t>(p.vaddr);
      header_room_known = true;
    }
    const mox_vma header_delta = any_paddr ? p.paddr - p.vaddr : 0;
    if (p.type == PT_LOAD && program && !belonging.empty() &&
        elf_load_segment_needs_cut(p, holds_headers, header_delta, belonging)) {
      elf_load_cut cut;
      if (!elf_cut_load_segment(input, output, p, bits, header_delta, belonging, cut, loads)) {
        return false;
      }
      if (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) load_holds_headers = true;
      *tail = cut.first;
      tail = &cut.last->next;
      plan_count += cut.count;
      if (moved == nullptr) moved = cut.moved;
      continue;
    }
    if (p.type == PT_TLS && program && !belonging.empty()) {
      elf_segment_plan* plan = elf_plan_thread_local_segment(output, p, belonging);
      if (plan == nullptr) return false;
      *tail = plan;
      tail = &plan->next;
      plan_count++;
      continue;
    }
    elf_segment_plan* plan =
        elf_new_segment_plan(output, p.type, static_cast<uint32_t>(belonging.size()));
    if (plan == nullptr) return false;
    plan->flags = p.flags;
    plan->physical_address = p.paddr;
    plan->bits = bits;
    if (p.type == PT_LOAD && (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)) load_holds_headers = true;
    *tail = plan;
    tail = &plan->next;
    plan_count++;
    // The sections of a segment that needs no cut moved alike, if at all.
    const mox_vma segment_shift = belonging.empty() ? 0 : elf_run_shift(belonging.front());
    if (program && p.type == PT_LOAD) loads.push_back({plan, segment_shift});
    if (belonging.empty()) {
      if (p.type == PT_LOAD) {
        mox_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?\n",
                          &input);
      }
      continue;
    }
    // e. Place what lies within the segment by load address.
    std::vector<mox_section*> unplaced;
    bool placed_any = false;
    mox_vma matching_lma = 0, suggested_lma = 0;
    bool have_suggested = false;
    for (mox_section* s : belonging) {
      mox_section* o = s->output_section;
      if (p.paddr == 0 && p.vaddr != 0 && !zero_paddr && !placed_any && o->lma != 0 &&
          o->vma == p.vaddr + header_bytes) {
        plan->physical_address = p.vaddr;
      }
      uint32_t size = elf_size_in_segment(s, p);
      bool fits_lma = within(o->lma, size, plan->physical_address, extent(p));
      bool fits_vma = zero_paddr && within(o->vma, size, p.vaddr, extent(p));
      if (fits_lma || fits_vma) {
        if (!placed_any) matching_lma = o->lma;
        placed_any = true;
        plan->sections[plan->section_count++] = o;
        s->in_segment = 1;
      } else {
        if (!have_suggested) suggested_lma = o->lma;
        have_suggested = true;
        unplaced.push_back(s);
      }
    }
    if (unplaced.empty()) {
      // The segment's address will be its first section's; its physical address must move
      // with it, or a segment whose leading sections were removed would give every section
      // left in it a load address lower by what was removed.
      if (!zero_paddr && header_bytes == 0) {
        mox_vma lowest = plan->sections[0]->lma;
        for (uint32_t k = 1; k < plan->section_count; k++) {
          lowest = std::min(lowest, plan->sections[k]->lma);
        }
        if (lowest > plan->physical_address) plan->physical_address = lowest;
      }
      continue;
    }
    // f. Split into several plans by load address.
    plan->section_count = 0;
    for (mox_section* s : belonging) s->in_segment = 0;
    plan->physical_address = (placed_any ? matching_lma : suggested_lma) - header_bytes;
    if (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) {
      header_plan = plan;
      header_plan_computed = true;
    }
    std::vector<mox_section*> remaining = belonging;
    elf_segment_plan* current = plan;
    while (!remaining.empty()) {
      std::vector<mox_section*> rest;
      mox_section* previous = nullptr;
      mox_vma next_suggested = 0;
      bool have_next = false;
      for (mox_section* s : remaining) {
        mox_section* o = s->output_section;
        uint32_t size = elf_size_in_segment(s, p);
        bool inside = within(o->lma, size, current->physical_address, extent(p));
        bool add = false;
        if (inside) {
          if (current->section_count == 0) {
            add = true;
          } else if (previous != nullptr) {
            uint64_t prev_end = static_cast<uint64_t>(previous->lma) + previous->size;
            uint64_t rounded_prev = (prev_end + page - 1) / page * page;
            uint64_t rounded_this = (static_cast<uint64_t>(o->lma) + page - 1) / page * page;
            add = rounded_prev >= rounded_this && o->lma >= prev_end;
          }
        }
        if (add) {
          current->sections[current->section_count++] = o;
          s->in_segment = 1;
          previous = o;
        } else {
          if (!have_next) next_suggested = o->lma;
          have_next = true;
          rest.push_back(s);
        }
      }
      if (current->section_count == 0) {
        // Nothing fits where the plan starts: the input cannot be rebuilt.
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
      }
      remaining.swap(rest);
      if (remaining.empty()) break;
      elf_segment_plan* more =
          elf_new_segment_plan(output, p.type, static_cast<uint32_t>(remaining.size()));
      if (more == nullptr) return false;
      more->flags = p.flags;
      more->physical_address = next_suggested;
      more->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID;
      more->next = current->next;
      current->next = more;
      if (tail == &current->next) tail = &more->next;
      current = more;
      plan_count++;
      if (program && p.type == PT_LOAD) loads.push_back({more, segment_shift});
    }
  }
  if (run_moved && !elf_order_moved_loads(input, first, loads, page)) return false;
  // Segments cut for new load addresses need more program headers. They must fit where the
  // headers are, ahead of the first section of their segment: a header table that grew
  // into that section would take the segment's start to another address.
  if (moved != nullptr && header_room_known && plan_count > eh.segment_header_count) {
    const elf_class_info* cls = elf_backend_of(output)->class_info;
    int64_t need = static_cast<int64_t>(cls->file_header_size) +
                   static_cast<int64_t>(plan_count) * cls->segment_header_size;
    if (need > header_room) {
      mox_error_handler(
          "%B: section `%A' needs a load segment of its own, and the program headers have no "
          "room for another one",
          &input, moved);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
  }
  // g. No physical address anywhere: none is given.
  bool any = false;
  for (elf_segment_plan* p = first; p != nullptr; p = p->next) {
    if (p->physical_address != 0) any = true;
  }
  if (!any) {
    for (elf_segment_plan* p = first; p != nullptr; p = p->next) p->bits &= ~ELF_PLAN_PADDR_VALID;
  }
  // h. More plans than before push the header plan's address down.
  if (header_plan_computed && header_plan != nullptr && plan_count > eh.segment_header_count) {
    header_plan->physical_address -= (plan_count - eh.segment_header_count) *
                                     eh.segment_header_entry_size;
  }
  out->segment_plans = first;
  return true;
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

// A core keeps its segments as the dump wrote them, each with the sections the reader made
// of it: the same types, addresses, sizes, flags and alignments, and the same bytes behind
// them. A segment's addresses follow its first section's, should a request move it; one
// whose sections are all removed keeps its addresses and memory, without bytes.
//
// The reader made each segment's sections in the order of the program headers, so they are
// taken in that order; a section that is no segment's (none, from this reader) is left to
// the layout as any other.
bool copy_core_segments(mox_descriptor& input, mox_descriptor& output) {
  const elf_file_data* in = elf_data(input);
  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  std::vector<mox_section*> members;
  mox_section* next = input.first_section;
  auto take = [&](bool (*made_of)(const mox_section*, const elf_internal_segment_header&),
                  const elf_internal_segment_header& p) {
    if (next == nullptr || !made_of(next, p)) return false;
    if (next->output_section != nullptr && next->output_section->owner == &output) {
      members.push_back(next->output_section);
    }
    next = next->next;
    return true;
  };
  for (uint32_t i = 0; i < in->header.segment_header_count; i++) {
    const elf_internal_segment_header& p = in->segment_headers[i];
    members.clear();
    take(core_bytes_of, p);
    if (p.filesz != 0 && p.memsz > p.filesz) take(core_memory_past_bytes_of, p);
    while (take(core_note_of, p)) {
    }
    elf_segment_plan* plan =
        elf_new_segment_plan(output, p.type, static_cast<uint32_t>(members.size()));
    if (plan == nullptr) return false;
    plan->flags = p.flags;
    plan->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID | ELF_PLAN_VADDR_VALID |
                 ELF_PLAN_CORE_SEGMENT;
    plan->virtual_address = p.vaddr;
    plan->physical_address = members.empty() ? p.paddr : members[0]->lma;
    plan->align = p.align;
    plan->memory_size = p.memsz;
    plan->section_count = static_cast<uint32_t>(members.size());
    std::copy(members.begin(), members.end(), plan->sections);
    *tail = plan;
    tail = &plan->next;
  }
  elf_data(output)->segment_plans = first;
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
  if (input.format == MOX_FORMAT_CORE) return copy_core_segments(input, output);
  if (keep_segments(input, output)) return true;
  return rewrite_segments(input, output);
}

// The load segments of a copied program whose sections a request moved (elf_segment_cuts.h).
//
// A load segment maps one range of the file to one range of memory, and its physical address
// says where that image lies in physical memory: its sections keep, among themselves, the
// distances they have in the file, and one distance from run to load address. A request that
// moves one section's run or load address apart from the others' takes it out of that
// shape: the segment is cut into runs of sections that still share one placement, each a
// load segment of its own, so that every byte keeps the place the segment gave it in memory.

#include "mox/elf/elf_segment_cuts.h"

#include <algorithm>
#include <unordered_set>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_layout.h"
#include "mox/error.h"
#include "mox/section.h"

namespace {

bool refuse(mox_descriptor& input, const char* message, const mox_section* s) {
  mox_error_handler(message, &input, s);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

bool refuse(mox_descriptor& input, const char* message, const mox_section* s,
            const mox_section* other) {
  mox_error_handler(message, &input, s, other);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

constexpr const char* takes_no_room =
    "%B: section `%A' takes no room in the file: its load address cannot change apart from the "
    "bytes its load segment loads before it";

bool is_zeroed_thread_local(const mox_section* s) {
  return (s->flags & SEC_THREAD_LOCAL) && !(s->flags & SEC_CONTENTS);
}

// The memory an output section of a load segment takes.
uint64_t memory_size(const mox_section* o) { return is_zeroed_thread_local(o) ? 0 : o->size; }

void append(elf_load_cut& cut, elf_segment_plan* plan) {
  if (cut.last != nullptr) {
    cut.last->next = plan;
  } else {
    cut.first = plan;
  }
  cut.last = plan;
  cut.count++;
}

}  // namespace

uint32_t elf_size_in_segment(const mox_section* s, const elf_internal_segment_header& p) {
  return is_zeroed_thread_local(s) && p.type != PT_TLS ? 0 : s->size;
}

bool elf_load_segment_needs_cut(const elf_internal_segment_header& p, bool headers,
                                mox_vma header_delta, const std::vector<mox_section*>& sections) {
  bool delta_known = headers;
  mox_vma delta = header_delta;
  // Headers never move: sections that share their segment keep their run addresses.
  bool shift_known = headers;
  mox_vma shift = 0;
  for (mox_section* s : sections) {
    if (!shift_known) {
      shift = elf_run_shift(s);
      shift_known = true;
    } else if (elf_run_shift(s) != shift) {
      return true;
    }
    if (elf_size_in_segment(s, p) == 0) continue;
    mox_vma d = elf_load_delta(s->output_section);
    if (!delta_known) {
      delta = d;
      delta_known = true;
    } else if (d != delta) {
      return true;
    }
  }
  return false;
}

// The runs follow the sections in run address order. A new one starts where a section's run
// address moved apart from the one before it, and where a section with bytes in the file
// has another distance to its load address. The headers the segment holds keep their
// physical address; when the run that follows them has another placement, they stay in a
// segment of their own at their virtual address.
//
// A section that takes no room in the file (.bss) starts no run of its own for a load
// address: a load segment without file bytes makes loaders map its first page anew, zeroed,
// and that page holds the bytes the run before it loads. It stays in the run of the bytes
// before it, as their zeroed tail, at the physical address that run gives it; it has no
// image in physical memory of its own, so that is only refused when a request asked for
// another one. Moved to another run address it is a run of its own.
bool elf_cut_load_segment(mox_descriptor& input, mox_descriptor& output,
                          const elf_internal_segment_header& p, uint32_t header_bits,
                          mox_vma header_delta, std::vector<mox_section*> sections,
                          elf_load_cut& cut, std::vector<elf_program_load>& loads) {
  std::stable_sort(sections.begin(), sections.end(), [](mox_section* a, mox_section* b) {
    return a->output_section->vma < b->output_section->vma;
  });
  const bool headers =
      (header_bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)) != 0;
  auto moved = [](const mox_section* s) {
    return elf_run_shift(s) != 0 || elf_load_delta(s->output_section) != elf_load_delta(s);
  };
  for (mox_section* s : sections) {
    if (moved(s)) {
      cut.moved = s;
      break;
    }
  }
  if (cut.moved == nullptr) cut.moved = sections.front();
  struct run {
    size_t begin = 0, end = 0;
    mox_vma delta = 0;
    bool delta_known = false;
    mox_vma shift = 0;
  };
  std::vector<run> runs;
  if (headers) runs.push_back({0, 0, header_delta, true, 0});
  for (size_t i = 0; i < sections.size(); i++) {
    mox_section* s = sections[i];
    mox_section* o = s->output_section;
    const mox_vma shift = elf_run_shift(s);
    // An empty section holds no byte to place: it goes with the run it stands in.
    const bool sized = elf_size_in_segment(s, p) != 0;
    const bool file_bytes = sized && (s->flags & SEC_LOAD) != 0;
    if (runs.empty() || shift != runs.back().shift ||
        (file_bytes && runs.back().delta_known &&
         elf_load_delta(o) != runs.back().delta)) {
      runs.push_back({i, i, 0, false, shift});
    }
    run& r = runs.back();
    r.end = i + 1;
    if (sized && !r.delta_known) {
      r.delta = elf_load_delta(o);
      r.delta_known = true;
    }
    if (r.delta_known && elf_load_delta(o) != r.delta) {
      if (sized && elf_load_delta(o) != elf_load_delta(s)) {
        return refuse(input, takes_no_room, s);
      }
      o->lma = o->vma + r.delta;
    }
  }
  for (size_t k = 0; k < runs.size(); k++) {
    const run& r = runs[k];
    uint32_t count = static_cast<uint32_t>(r.end - r.begin);
    elf_segment_plan* plan = elf_new_segment_plan(output, PT_LOAD, count);
    if (plan == nullptr) return false;
    plan->flags = p.flags;
    plan->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID;
    if (k == 0 && headers) {
      plan->bits |= header_bits | ELF_PLAN_VADDR_VALID;
      plan->virtual_address = p.vaddr;
      plan->physical_address = p.vaddr + header_delta;
    } else {
      const mox_section* o = sections[r.begin]->output_section;
      plan->physical_address = o->vma + (r.delta_known ? r.delta : elf_load_delta(o));
    }
    plan->section_count = count;
    for (uint32_t j = 0; j < count; j++) plan->sections[j] = sections[r.begin + j]->output_section;
    append(cut, plan);
    loads.push_back({plan, r.shift});
  }
  return true;
}

bool elf_check_thread_local_sections(mox_descriptor& input) {
  std::vector<mox_section*> sections;
  for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
    if ((s->flags & SEC_THREAD_LOCAL) && s->output_section != nullptr) sections.push_back(s);
  }
  if (sections.empty()) return true;
  // The code finds each thread-local variable at its distance from the start of the block
  // the loader builds from the template: the sections move alike or not at all.
  const mox_vma shift = elf_run_shift(sections.front());
  for (mox_section* s : sections) {
    if (elf_run_shift(s) == shift) continue;
    return refuse(input,
                  "%B: section `%A' is thread-local: its address cannot change apart from the "
                  "other thread-local sections",
                  shift != 0 ? sections.front() : s);
  }
  // The template's data is one image in physical memory.
  const mox_section* data = nullptr;
  for (mox_section* s : sections) {
    if (!(s->flags & SEC_LOAD) || s->size == 0) continue;
    if (data == nullptr) {
      data = s;
    } else if (elf_load_delta(s->output_section) != elf_load_delta(data->output_section)) {
      const bool first_moved =
          elf_load_delta(data->output_section) != elf_load_delta(data);
      return refuse(input,
                    "%B: section `%A' is thread-local data: its load address cannot change "
                    "apart from the other thread-local data",
                    first_moved ? data : s);
    }
  }
  for (mox_section* s : sections) {
    if (!is_zeroed_thread_local(s) || s->size == 0) continue;
    mox_section* o = s->output_section;
    const bool moved = elf_load_delta(o) != elf_load_delta(s);
    if (data == nullptr) {
      if (moved) return refuse(input, takes_no_room, s);
      continue;
    }
    const mox_vma delta = elf_load_delta(data->output_section);
    if (elf_load_delta(o) == delta) continue;
    if (moved) return refuse(input, takes_no_room, s);
    o->lma = o->vma + delta;
  }
  return true;
}

elf_segment_plan* elf_plan_thread_local_segment(mox_descriptor& output,
                                                const elf_internal_segment_header& p,
                                                std::vector<mox_section*> sections) {
  std::stable_sort(sections.begin(), sections.end(), [](mox_section* a, mox_section* b) {
    return a->output_section->vma < b->output_section->vma;
  });
  auto count = static_cast<uint32_t>(sections.size());
  elf_segment_plan* plan = elf_new_segment_plan(output, PT_TLS, count);
  if (plan == nullptr) return nullptr;
  plan->flags = p.flags;
  plan->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID;
  plan->physical_address = sections.front()->output_section->lma;
  plan->section_count = count;
  for (uint32_t k = 0; k < count; k++) plan->sections[k] = sections[k]->output_section;
  return plan;
}

namespace {

// Where a planned load segment lies in memory, and whether it loads bytes from the file.
struct load_extent {
  const elf_program_load* load;
  uint64_t low, high;
  bool file_bytes;
  bool headers;
};

load_extent extent_of(const elf_program_load& l) {
  const elf_segment_plan* m = l.plan;
  load_extent e{&l, UINT64_MAX, 0, false, false};
  if (m->bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)) {
    e.headers = e.file_bytes = true;
    e.low = e.high = m->virtual_address;
  }
  for (uint32_t k = 0; k < m->section_count; k++) {
    const mox_section* o = m->sections[k];
    e.low = std::min<uint64_t>(e.low, o->vma);
    e.high = std::max<uint64_t>(e.high, uint64_t{o->vma} + memory_size(o));
    if ((o->flags & SEC_LOAD) && o->size != 0) e.file_bytes = true;
  }
  if (e.low == UINT64_MAX) e.low = e.high = 0;
  return e;
}

// The section of `plan` that takes memory in [low, high), else its first (a plan that takes
// memory has one).
const mox_section* section_within(const elf_segment_plan* plan, uint64_t low, uint64_t high) {
  for (uint32_t k = 0; k < plan->section_count; k++) {
    const mox_section* o = plan->sections[k];
    if (uint64_t{o->vma} < high && uint64_t{o->vma} + memory_size(o) > low) return o;
  }
  return plan->section_count > 0 ? plan->sections[0] : nullptr;
}

// Refuses two segments that clash, naming a section of the one a request moved first.
bool clash(mox_descriptor& input, const char* message, const load_extent& a,
           const load_extent& b) {
  const load_extent& moved = a.load->shift != 0 || b.load->shift == 0 ? a : b;
  const load_extent& other = &moved == &a ? b : a;
  return refuse(input, message, section_within(moved.load->plan, other.low, other.high),
                section_within(other.load->plan, moved.low, moved.high));
}

}  // namespace

bool elf_order_moved_loads(mox_descriptor& input, elf_segment_plan*& plans,
                           std::vector<elf_program_load>& loads, uint32_t page) {
  // A plan with neither sections nor headers (a segment whose sections were all removed)
  // lies nowhere and keeps its slot.
  std::vector<load_extent> extents;
  for (const elf_program_load& l : loads) {
    load_extent e = extent_of(l);
    if (e.headers || l.plan->section_count != 0) extents.push_back(e);
  }
  std::stable_sort(extents.begin(), extents.end(),
                   [](const load_extent& a, const load_extent& b) { return a.low < b.low; });
  bool headers = false;
  for (const load_extent& e : extents) headers |= e.headers;
  if (headers && !extents.empty() && !extents.front().headers) {
    const load_extent& e = extents.front();
    return refuse(input,
                  "%B: section `%A' at its new address would lie below the load segment of the "
                  "program headers, which loaders need first",
                  e.load->plan->sections[0]);
  }
  // A loader maps whole pages, each with one segment's permissions, and a segment that takes
  // no room in the file as fresh zeroed pages: a page two segments share holds what the one
  // mapped last gives it. The layout keeps two segments' bytes where they belong in a page
  // they share (it places them in the file as they lie in memory), but not their
  // permissions, nor bytes over zeros. Segments whose placement a request left as it was
  // share pages as before.
  const load_extent* reach = extents.empty() ? nullptr : &extents.front();
  for (size_t k = 1; k < extents.size(); k++) {
    const load_extent& e = extents[k];
    if (e.high == e.low) continue;  // takes no memory: headers alone, or empty sections
    for (const load_extent* other : {static_cast<const load_extent*>(&extents[k - 1]), reach}) {
      if (other->high == other->low) continue;
      if (e.low < other->high) {
        return clash(input, "%B: section `%A' at its new address would overlap section `%A'",
                     e, *other);
      }
      const bool shared_page = other->high > other->low &&
                               (other->high - 1) / page == e.low / page &&
                               e.load->shift != other->load->shift;
      if (shared_page && (!e.file_bytes || !other->file_bytes)) {
        return clash(input,
                     "%B: section `%A' at its new address would share a page with section "
                     "`%A', and a load segment without bytes in the file is mapped as fresh "
                     "zeroed pages",
                     e, *other);
      }
      if (shared_page && e.load->plan->flags != other->load->plan->flags) {
        return clash(input,
                     "%B: section `%A' at its new address would share a page with section "
                     "`%A', which another load segment maps with other permissions",
                     e, *other);
      }
    }
    if (e.high > reach->high) reach = &e;
  }
  // The load plans take the slots they had in the plan list, in address order.
  std::unordered_set<const elf_segment_plan*> listed;
  for (const load_extent& e : extents) listed.insert(e.load->plan);
  std::vector<elf_segment_plan*> all;
  for (elf_segment_plan* m = plans; m != nullptr; m = m->next) all.push_back(m);
  size_t next = 0;
  for (elf_segment_plan*& m : all) {
    if (listed.count(m)) m = extents[next++].load->plan;
  }
  for (size_t k = 0; k < all.size(); k++) all[k]->next = k + 1 < all.size() ? all[k + 1] : nullptr;
  plans = all.empty() ? nullptr : all.front();
  return true;
}

// Rebuilding a copy's segments from the input's program headers, when the sections they hold
// changed: one input segment at a time, the sections that belong to it are planned into
// segments. A program's load segment whose sections a request moved apart is cut
// (elf_segment_cuts.h); any other segment's sections are placed by load address, and the
// segment is split where they no longer follow one another. What holds across all the plans
// is seen to last.

#include "mox/elf/elf_segment_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_range_index.h"
#include "mox/elf/elf_segment_cuts.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

uint64_t extent(const elf_internal_segment_header& p) { return std::max(p.memsz, p.filesz); }

bool within(uint64_t address, uint64_t size, uint64_t start, uint64_t length) {
  return address >= start && address + size <= start + length;
}

// The input sections a segment may take: allocated ones with an output section whose range
// of load addresses (for a segment with a physical address) or of run addresses (without
// one) lies within the segment's. Zeroed thread-local data takes memory in the thread-local
// segment alone. The ranges are indexed once, so that a file with a segment per section is
// rebuilt in time that grows with its size, not with its square.
class segment_candidates {
 public:
  explicit segment_candidates(mox_descriptor& input) {
    elf_internal_segment_header other{}, thread_local_segment{};
    other.type = PT_LOAD;
    thread_local_segment.type = PT_TLS;
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
      const auto position = static_cast<uint32_t>(sections_.size());
      sections_.push_back(s);
      if (s->output_section == nullptr || !(s->flags & SEC_ALLOC)) continue;
      add(OTHER_SEGMENTS, s, elf_size_in_segment(s, other), position);
      if (s->flags & SEC_THREAD_LOCAL) {
        add(THREAD_LOCAL_SEGMENTS, s, elf_size_in_segment(s, thread_local_segment), position);
      }
    }
    for (size_t k : {OTHER_SEGMENTS, THREAD_LOCAL_SEGMENTS}) {
      by_lma_[k].finish();
      by_vma_[k].finish();
    }
  }

  // The positions (in the input's section list) of the candidates of `p`, ascending.
  void collect(const elf_internal_segment_header& p, std::vector<uint32_t>& positions) const {
    positions.clear();
    const size_t which = p.type == PT_TLS ? THREAD_LOCAL_SEGMENTS : OTHER_SEGMENTS;
    if (p.paddr != 0) {
      by_lma_[which].collect(p.paddr, p.paddr + extent(p), positions);
    } else {
      by_vma_[which].collect(p.vaddr, p.vaddr + extent(p), positions);
    }
    std::sort(positions.begin(), positions.end());
  }
  mox_section* section(uint32_t position) const { return sections_[position]; }

 private:
  enum : size_t { OTHER_SEGMENTS = 0, THREAD_LOCAL_SEGMENTS = 1 };
  void add(size_t which, const mox_section* s, uint32_t size, uint32_t position) {
    by_lma_[which].add(s->lma, uint64_t{s->lma} + size, position);
    by_vma_[which].add(s->vma, uint64_t{s->vma} + size, position);
  }

  std::vector<mox_section*> sections_;
  elf_range_index by_lma_[2];
  elf_range_index by_vma_[2];
};

// The plans of one copy, with what planning one segment tells the later ones and the checks
// at the end.
class segment_rewrite {
 public:
  segment_rewrite(mox_descriptor& input, mox_descriptor& output);
  bool run();

 private:
  std::vector<mox_section*> sections_of(const elf_internal_segment_header& p);
  bool plan_segment(const elf_internal_segment_header& p);
  bool cut(const elf_internal_segment_header& p, uint32_t bits, mox_vma header_delta,
           const std::vector<mox_section*>& belonging);
  bool place(const elf_internal_segment_header& p, elf_segment_plan* plan, uint32_t bits,
             uint32_t header_bytes, const std::vector<mox_section*>& belonging,
             mox_vma segment_shift);
  void keep_physical_address_with_sections(elf_segment_plan* plan, uint32_t header_bytes);
  bool split(const elf_internal_segment_header& p, elf_segment_plan* plan,
             const std::vector<mox_section*>& belonging, mox_vma segment_shift);
  bool finish();
  void append(elf_segment_plan* plan) {
    *tail_ = plan;
    tail_ = &plan->next;
    plan_count_++;
  }

  mox_descriptor& input_;
  mox_descriptor& output_;
  const elf_internal_header& eh_;
  uint32_t page_;
  bool zero_paddr_;
  // A program's load segments keep their place in memory: the reader gave each section the
  // load address its segment gives it only when some segment has a physical address.
  bool program_;
  bool any_paddr_ = false;
  elf_segment_plan* first_ = nullptr;
  elf_segment_plan** tail_ = &first_;
  uint32_t plan_count_ = 0;
  bool load_holds_headers_ = false;
  elf_segment_plan* header_plan_ = nullptr;  // holds the headers, at a computed address
  mox_section* moved_ = nullptr;  // the first section a cut segment was cut for
  std::vector<elf_program_load> loads_;  // a program's load plans
  std::unordered_set<mox_section*> tls_loaded_;  // zeroed thread-local sections a load holds
  bool run_moved_ = false;  // a request moved some allocated section's run address
  segment_candidates candidates_{input_};
  std::vector<uint32_t> found_;
  // The sections the last segment planned: the only ones that can carry a mark.
  std::vector<mox_section*> marked_;
  bool header_room_known_ = false;
  int64_t header_room_ = 0;  // bytes from the headers' segment's start to its first section
};

segment_rewrite::segment_rewrite(mox_descriptor& input, mox_descriptor& output)
    : input_(input),
      output_(output),
      eh_(elf_data(input)->header),
      page_(std::max<uint32_t>(elf_backend_of(output)->max_page_size, 1)),
      zero_paddr_(
          elf_backend_has(elf_backend_of(input), ELF_BACKEND_ZERO_PHYSICAL_ADDRESSES)),
      program_(mox_is_linked_file(input.flags)) {
  const elf_file_data* in = elf_data(input);
  for (uint32_t i = 0; i < eh_.segment_header_count; i++) {
    any_paddr_ |= in->segment_headers[i].paddr != 0;
  }
}

bool segment_rewrite::run() {
  for (mox_section* s = input_.first_section; s != nullptr; s = s->next) s->in_segment = 0;
  const std::vector<elf_internal_segment_header> headers = elf_rewrite_input_headers(input_);
  if (program_) {
    for (mox_section* s = input_.first_section; s != nullptr; s = s->next) {
      if (s->output_section != nullptr && (s->flags & SEC_ALLOC) && elf_run_shift(s) != 0) {
        run_moved_ = true;
      }
    }
    if (!elf_check_thread_local_sections(input_)) return false;
  }
  for (const auto& p : headers) {
    if (p.type != PT_NULL && !plan_segment(p)) return false;
  }
  return finish();
}

// The input sections that belong to segment `p`, in section order.
std::vector<mox_section*> segment_rewrite::sections_of(const elf_internal_segment_header& p) {
  std::vector<mox_section*> belonging;
  if (p.type == PT_GNU_STACK) return belonging;
  candidates_.collect(p, found_);
  for (uint32_t position : found_) {
    mox_section* s = candidates_.section(position);
    if (s->in_segment) continue;
    uint32_t size = elf_size_in_segment(s, p);
    bool tls = (s->flags & SEC_THREAD_LOCAL) != 0;
    if (p.type == PT_TLS && !tls) continue;
    if (p.type != PT_LOAD && p.type != PT_TLS && tls) continue;
    if (p.type == PT_DYNAMIC && size == 0 && s->vma == p.vaddr &&
        strcmp(s->name, ".dynamic") != 0) {
      continue;
    }
    // Zeroed thread-local data takes no memory of a load segment (each thread's block
    // holds it): at the end of one and the start of the next, it goes with the first.
    if (program_ && p.type == PT_LOAD && tls && size == 0 && !tls_loaded_.insert(s).second) {
      continue;
    }
    belonging.push_back(s);
  }
  return belonging;
}

// Plans input segment `p`.
bool segment_rewrite::plan_segment(const elf_internal_segment_header& p) {
  // The marks say what this segment's plans have taken. A section belongs to every segment
  // that holds it (".interp" to PT_INTERP and to a PT_LOAD): marks left by an earlier
  // segment would take it out of the PT_LOAD and leave it unloaded.
  for (mox_section* s : marked_) s->in_segment = 0;
  const std::vector<mox_section*> belonging = sections_of(p);
  marked_ = belonging;
  const uint32_t bits =
      elf_input_segment_bits(eh_, p, !(p.type == PT_LOAD && load_holds_headers_));
  const uint32_t header_bytes =
      ((bits & ELF_PLAN_HOLDS_FILE_HEADER) ? eh_.file_header_size : 0) +
      ((bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)
           ? eh_.segment_header_count * eh_.segment_header_entry_size
           : 0);
  const bool holds_headers = header_bytes != 0;
  if (p.type == PT_LOAD && holds_headers && !belonging.empty()) {
    int64_t lowest = INT64_MAX;
    for (mox_section* s : belonging) lowest = std::min<int64_t>(lowest, s->output_section->vma);
    header_room_ = lowest - static_cast<int64_t>(p.vaddr);
    header_room_known_ = true;
  }
  const mox_vma header_delta = any_paddr_ ? p.paddr - p.vaddr : 0;
  if (p.type == PT_LOAD && program_ && !belonging.empty() &&
      elf_load_segment_needs_cut(p, holds_headers, header_delta, belonging)) {
    return cut(p, bits, header_delta, belonging);
  }
  if (p.type == PT_TLS && program_ && !belonging.empty()) {
    elf_segment_plan* plan = elf_plan_thread_local_segment(output_, p, belonging);
    if (plan == nullptr) return false;
    append(plan);
    return true;
  }
  elf_segment_plan* plan =
      elf_new_segment_plan(output_, p.type, static_cast<uint32_t>(belonging.size()));
  if (plan == nullptr) return false;
  plan->flags = p.flags;
  plan->physical_address = p.paddr;
  plan->bits = bits;
  if (p.type == PT_LOAD && (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS)) load_holds_headers_ = true;
  append(plan);
  // The sections of a segment that needs no cut moved alike, if at all.
  const mox_vma segment_shift = belonging.empty() ? 0 : elf_run_shift(belonging.front());
  if (program_ && p.type == PT_LOAD) loads_.push_back({plan, segment_shift});
  if (belonging.empty()) {
    if (p.type == PT_LOAD) {
      mox_error_handler("%B: warning: Empty loadable segment detected, is this intentional ?\n",
                        &input_);
    }
    return true;
  }
  return place(p, plan, bits, header_bytes, belonging, segment_shift);
}

// Cuts a program's load segment whose sections a request moved apart.
bool segment_rewrite::cut(const elf_internal_segment_header& p, uint32_t bits,
                          mox_vma header_delta, const std::vector<mox_section*>& belonging) {
  elf_load_cut cut;
  if (!elf_cut_load_segment(input_, output_, p, bits, header_delta, belonging, cut, loads_)) {
    return false;
  }
  if (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) load_holds_headers_ = true;
  *tail_ = cut.first;
  tail_ = &cut.last->next;
  plan_count_ += cut.count;
  if (moved_ == nullptr) moved_ = cut.moved;
  return true;
}

// Places the sections of segment `p` in `plan` by load address. When some do not lie where
// the plan starts, the plan starts at the first section's load address instead (less the
// headers it holds) and the segment is split.
bool segment_rewrite::place(const elf_internal_segment_header& p, elf_segment_plan* plan,
                            uint32_t bits, uint32_t header_bytes,
                            const std::vector<mox_section*>& belonging, mox_vma segment_shift) {
  bool unplaced = false;
  bool placed_any = false;
  mox_vma matching_lma = 0, suggested_lma = 0;
  for (mox_section* s : belonging) {
    mox_section* o = s->output_section;
    if (p.paddr == 0 && p.vaddr != 0 && !zero_paddr_ && !placed_any && o->lma != 0 &&
        o->vma == p.vaddr + header_bytes) {
      plan->physical_address = p.vaddr;
    }
    uint32_t size = elf_size_in_segment(s, p);
    bool fits_lma = within(o->lma, size, plan->physical_address, extent(p));
    bool fits_vma = zero_paddr_ && within(o->vma, size, p.vaddr, extent(p));
    if (fits_lma || fits_vma) {
      if (!placed_any) matching_lma = o->lma;
      placed_any = true;
      plan->sections[plan->section_count++] = o;
      s->in_segment = 1;
    } else {
      if (!unplaced) suggested_lma = o->lma;
      unplaced = true;
    }
  }
  if (!unplaced) {
    keep_physical_address_with_sections(plan, header_bytes);
    return true;
  }
  plan->section_count = 0;
  for (mox_section* s : belonging) s->in_segment = 0;
  plan->physical_address = (placed_any ? matching_lma : suggested_lma) - header_bytes;
  if (bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) header_plan_ = plan;
  return split(p, plan, belonging, segment_shift);
}

// The segment's address will be its first section's; its physical address must move with
// it, or a segment whose leading sections were removed would give every section left in it
// a load address lower by what was removed.
void segment_rewrite::keep_physical_address_with_sections(elf_segment_plan* plan,
                                                          uint32_t header_bytes) {
  if (zero_paddr_ || header_bytes != 0) return;
  mox_vma lowest = plan->sections[0]->lma;
  for (uint32_t k = 1; k < plan->section_count; k++) {
    lowest = std::min(lowest, plan->sections[k]->lma);
  }
  if (lowest > plan->physical_address) plan->physical_address = lowest;
}

// Fills `plan`, then plans of its own after it, each with the sections of segment `p` that
// follow one another by load address from where it starts, without a skipped page between
// them; the first section left over gives the next plan its start.
bool segment_rewrite::split(const elf_internal_segment_header& p, elf_segment_plan* plan,
                            const std::vector<mox_section*>& belonging, mox_vma segment_shift) {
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
          uint64_t rounded_prev = (prev_end + page_ - 1) / page_ * page_;
          uint64_t rounded_this = (static_cast<uint64_t>(o->lma) + page_ - 1) / page_ * page_;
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
        elf_new_segment_plan(output_, p.type, static_cast<uint32_t>(remaining.size()));
    if (more == nullptr) return false;
    more->flags = p.flags;
    more->physical_address = next_suggested;
    more->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_PADDR_VALID;
    append(more);
    current = more;
    if (program_ && p.type == PT_LOAD) loads_.push_back({more, segment_shift});
  }
  return true;
}

// What holds across the plans: a program's moved load segments in address order, room for
// the program headers the cuts added, and the physical addresses.
bool segment_rewrite::finish() {
  if (run_moved_ && !elf_order_moved_loads(input_, first_, loads_, page_)) return false;
  // Segments cut for new load addresses need more program headers. They must fit where the
  // headers are, ahead of the first section of their segment: a header table that grew
  // into that section would take the segment's start to another address.
  if (moved_ != nullptr && header_room_known_ && plan_count_ > eh_.segment_header_count) {
    const elf_class_info* cls = elf_backend_of(output_)->class_info;
    int64_t need = static_cast<int64_t>(cls->file_header_size) +
                   static_cast<int64_t>(plan_count_) * cls->segment_header_size;
    if (need > header_room_) {
      mox_error_handler(
          "%B: section `%A' needs a load segment of its own, and the program headers have no "
          "room for another one",
          &input_, moved_);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
  }
  // No physical address anywhere: none is given.
  bool any = false;
  for (elf_segment_plan* m = first_; m != nullptr; m = m->next) {
    if (m->physical_address != 0) any = true;
  }
  if (!any) {
    for (elf_segment_plan* m = first_; m != nullptr; m = m->next) {
      m->bits &= ~ELF_PLAN_PADDR_VALID;
    }
  }
  // More plans than before push the header plan's address down.
  if (header_plan_ != nullptr && plan_count_ > eh_.segment_header_count) {
    header_plan_->physical_address -=
        (plan_count_ - eh_.segment_header_count) * eh_.segment_header_entry_size;
  }
  elf_data(output_)->segment_plans = first_;
  return true;
}

}  // namespace

uint32_t elf_input_segment_bits(const elf_internal_header& eh,
                                const elf_internal_segment_header& p,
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

bool elf_rewrite_segments(mox_descriptor& input, mox_descriptor& output) {
  return segment_rewrite(input, output).run();
}

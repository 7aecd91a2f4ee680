// Segment planning and file positions of an ELF output. Executables, shared objects and
// cores get program headers built from segment plans (kept from the input by the copy, or
// planned here from the allocated sections); other outputs place their sections one after
// the other behind the file header.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/elf/elf_segments.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

constexpr uint64_t max_address = 0xffffffffu;

// What `off` needs to grow by to be congruent to `address` modulo `align`.
uint64_t congruence_gap(uint64_t address, uint64_t off, uint64_t align) {
  if (align <= 1) return 0;
  return (address % align + align - off % align) % align;
}

uint64_t round_up(uint64_t value, uint64_t align) {
  if (align <= 1) return value;
  uint64_t rounded = (value + align - 1) / align * align;
  return rounded > max_address ? max_address : rounded;
}

bool is_table_header(const elf_file_data* ed, const elf_internal_section_header* h) {
  return h == &ed->symtab_header || h == &ed->symtab_shndx_header || h == &ed->strtab_header;
}

bool unplaced_until_end(const elf_file_data* ed, const elf_internal_section_header* h) {
  return ((h->type == SHT_REL || h->type == SHT_RELA) && h->section == nullptr) ||
         is_table_header(ed, h);
}

// Gives every section from `off` on its file offset in index order; the ones placed only at
// the end of the file are marked -1. Answers the offset after the last one placed.
mox_file_offset place_sections_in_index_order(elf_file_data* ed, mox_file_offset off) {
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    elf_internal_section_header* h = ed->section_headers[k];
    if (unplaced_until_end(ed, h)) {
      h->offset = -1;
    } else {
      off = _mox_elf_place_header_in_file(h, off, true);
    }
  }
  return off;
}

bool demand_paged(const mox_descriptor& d) { return (d.flags & FILE_DEMAND_PAGED) != 0; }

// Collects the allocated sections in segment order.
std::vector<mox_section*> sorted_allocated(mox_descriptor& d) {
  std::vector<mox_section*> sections;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (s->flags & SEC_ALLOC) sections.push_back(s);
  }
  std::sort(sections.begin(), sections.end(), elf_segment_section_order);
  return sections;
}

elf_segment_plan* plan_with(mox_descriptor& d, uint32_t type, mox_section* const* sections,
                            uint32_t count) {
  elf_segment_plan* plan = elf_new_segment_plan(d, type, count);
  if (plan == nullptr) return nullptr;
  plan->section_count = count;
  for (uint32_t i = 0; i < count; i++) plan->sections[i] = sections[i];
  return plan;
}

bool build_plans(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  uint64_t page = back_end->max_page_size == 0 ? 1 : back_end->max_page_size;
  std::vector<mox_section*> sections = sorted_allocated(d);
  elf_segment_plan* first = nullptr;
  elf_segment_plan** tail = &first;
  auto append = [&](elf_segment_plan* plan) {
    *tail = plan;
    tail = &plan->next;
  };

  mox_section* interp = mox_get_section_by_name(&d, ".interp");
  if (interp != nullptr && (interp->flags & SEC_LOAD)) {
    elf_segment_plan* phdr = elf_new_segment_plan(d, PT_PHDR, 0);
    elf_segment_plan* plan = plan_with(d, PT_INTERP, &interp, 1);
    if (phdr == nullptr || plan == nullptr) return false;
    phdr->flags = PF_R | PF_X;
    phdr->bits = ELF_PLAN_FLAGS_VALID | ELF_PLAN_HOLDS_SEGMENT_HEADERS;
    append(phdr);
    append(plan);
  }

  if (!sections.empty()) {
    uint64_t header_bytes = ed->segment_headers_size != 0 ? ed->segment_headers_size : 32;
    bool headers_in_segment = demand_paged(d) && sections[0]->lma >= header_bytes &&
                              sections[0]->lma % page >= header_bytes % page;
    size_t run_start = 0;
    bool writable = false;
    bool first_run = true;
    auto close_run = [&](size_t end) -> bool {
      elf_segment_plan* plan = plan_with(d, PT_LOAD, sections.data() + run_start,
                                         static_cast<uint32_t>(end - run_start));
      if (plan == nullptr) return false;
      if (first_run && headers_in_segment) {
        plan->bits |= ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS;
      }
      first_run = false;
      append(plan);
      return true;
    };
    writable = !(sections[0]->flags & SEC_READONLY);
    for (size_t i = 1; i < sections.size(); i++) {
      mox_section* prev = sections[i - 1];
      mox_section* s = sections[i];
      bool prev_loadish = (prev->flags & (SEC_LOAD | SEC_THREAD_LOCAL)) != 0;
      bool this_loadish = (s->flags & (SEC_LOAD | SEC_THREAD_LOCAL)) != 0;
      uint64_t prev_size =
          ((prev->flags & SEC_THREAD_LOCAL) && !(prev->flags & SEC_LOAD)) ? 0 : prev->size;
      uint64_t prev_end = static_cast<uint64_t>(prev->lma) + prev_size;
      bool new_plan = (prev->lma - prev->vma) != (s->lma - s->vma) ||
                      round_up(prev_end, page) < round_up(s->lma, page) ||
                      (!prev_loadish && this_loadish);
      if (!new_plan && demand_paged(d) && !writable && !(s->flags & SEC_READONLY)) {
        uint64_t last_byte = prev_end == 0 ? 0 : prev_end - 1;
        if (last_byte / page != s->lma / page) new_plan = true;
      }
      if (new_plan) {
        if (!close_run(i)) return false;
        run_start = i;
        writable = false;
      }
      if (!(s->flags & SEC_READONLY)) writable = true;
    }
    if (!close_run(sections.size())) return false;
  }

  mox_section* dynamic = mox_get_section_by_name(&d, ".dynamic");
  if (dynamic != nullptr && (dynamic->flags & SEC_LOAD)) {
    elf_segment_plan* plan = plan_with(d, PT_DYNAMIC, &dynamic, 1);
    if (plan == nullptr) return false;
    append(plan);
  }
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if ((s->flags & SEC_LOAD) && strncmp(s->name, ".note", 5) == 0) {
      elf_segment_plan* plan = plan_with(d, PT_NOTE, &s, 1);
      if (plan == nullptr) return false;
      append(plan);
    }
  }
  uint32_t tls_count = 0;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (s->flags & SEC_THREAD_LOCAL) tls_count++;
  }
  if (tls_count != 0) {
    elf_segment_plan* plan = elf_new_segment_plan(d, PT_TLS, tls_count);
    if (plan == nullptr) return false;
    plan->flags = PF_R;
    plan->bits = ELF_PLAN_FLAGS_VALID;
    // The thread-local sections normally follow one another, but a file can mark any
    // section thread-local: the template holds those wherever they are, and only those.
    for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
      if (s->flags & SEC_THREAD_LOCAL) plan->sections[plan->section_count++] = s;
    }
    append(plan);
  }
  if (ed->eh_frame_header_section != nullptr) {
    mox_section* o = ed->eh_frame_header_section->output_section;
    if (o != nullptr && (o->flags & SEC_LOAD)) {
      elf_segment_plan* plan = plan_with(d, PT_GNU_EH_FRAME, &o, 1);
      if (plan == nullptr) return false;
      append(plan);
    }
  }
  if (ed->stack_flags != 0) {
    elf_segment_plan* plan = elf_new_segment_plan(d, PT_GNU_STACK, 0);
    if (plan == nullptr) return false;
    plan->flags = ed->stack_flags;
    plan->bits = ELF_PLAN_FLAGS_VALID;
    append(plan);
  }
  if (ed->relro) {
    elf_segment_plan* plan = elf_new_segment_plan(d, PT_GNU_RELRO, 0);
    if (plan == nullptr) return false;
    plan->flags = PF_R;
    plan->bits = ELF_PLAN_FLAGS_VALID;
    append(plan);
  }
  ed->segment_plans = first;
  return true;
}

// A plan's physical address as its program header gets it.
mox_vma plan_paddr(const elf_segment_plan* m) {
  if (m->bits & ELF_PLAN_PADDR_VALID) return m->physical_address;
  return m->section_count > 0 ? m->sections[0]->lma : 0;
}

bool holds_headers(const elf_segment_plan* m) {
  return (m->bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)) != 0;
}

// Whether the section has bytes that a load segment places in the file.
bool takes_file_room(const mox_section* s) {
  return (s->flags & (SEC_LOAD | SEC_CONTENTS)) && s->size != 0;
}

// The plans in header order. Where the load plans may hold sections in common (a copy of
// load segments that overlap), each plan has the number of the earlier plan whose array of
// sections it shares (-1 for none).
struct plan_list {
  std::vector<elf_segment_plan*> plans;
  bool overlapping = false;
  std::vector<int64_t> shares_with;  // empty where no plan shares an array

  plan_list(elf_segment_plan* first, uint32_t count) {
    bool any = false;
    plans.reserve(count);
    for (elf_segment_plan* m = first; m != nullptr; m = m->next) {
      plans.push_back(m);
      overlapping |= (m->bits & ELF_PLAN_OVERLAPPING_LOADS) != 0;
      any |= m->same_sections_as != nullptr;
    }
    if (!overlapping || !any) return;
    shares_with.assign(plans.size(), -1);
    std::unordered_map<const elf_segment_plan*, uint32_t> number;
    for (uint32_t i = 0; i < plans.size(); i++) {
      number.emplace(plans[i], i);
      const auto found = number.find(plans[i]->same_sections_as);
      if (found != number.end()) shares_with[i] = found->second;
    }
  }
  // The number of the first plan of plan `i`'s array of sections.
  uint32_t array_owner(uint32_t i) const {
    return shares_with.empty() || shares_with[i] < 0 ? i : static_cast<uint32_t>(shares_with[i]);
  }
};

// One mark per output section, by the number the layout gave it before placing anything;
// a section without one is never marked.
class section_marks {
 public:
  explicit section_marks(uint32_t count) : marks_(count) {}
  void mark(const mox_section* s, uint32_t value) {
    const uint32_t k = number(s);
    if (k < marks_.size()) marks_[k] = value;
  }
  uint32_t get(const mox_section* s) const {
    const uint32_t k = number(s);
    return k < marks_.size() ? marks_[k] : 0;
  }

 private:
  static uint32_t number(const mox_section* s) {
    const elf_section_record* rec = elf_section_data(s);
    return rec != nullptr ? rec->this_index : UINT32_MAX;
  }
  std::vector<uint32_t> marks_;
};

// The load segments that hold bytes of the same sections, found through the sections they
// share; each array of sections is gone through once.
class load_segment_groups {
 public:
  load_segment_groups(const elf_file_data* ed, const plan_list& list)
      : parent_(list.plans.size()) {
    for (uint32_t i = 0; i < parent_.size(); i++) parent_[i] = i;
    section_marks first_holder(ed->section_slot_count);  // the first plan holding it, plus one
    for (uint32_t i = 0; i < list.plans.size(); i++) {
      const elf_segment_plan* m = list.plans[i];
      if (m->type != PT_LOAD || m->section_count == 0) continue;
      if (list.array_owner(i) != i) {
        unite(i, list.array_owner(i));
        continue;
      }
      for (uint32_t k = 0; k < m->section_count; k++) {
        const mox_section* s = m->sections[k];
        if (!takes_file_room(s)) continue;
        const uint32_t holder = first_holder.get(s);
        if (holder != 0) {
          unite(i, holder - 1);
        } else {
          first_holder.mark(s, i + 1);
        }
      }
    }
  }
  uint32_t group_of(uint32_t i) {
    while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
    return i;
  }

 private:
  void unite(uint32_t a, uint32_t b) {
    a = group_of(a);
    b = group_of(b);
    if (a != b) parent_[std::max(a, b)] = std::min(a, b);
  }
  std::vector<uint32_t> parent_;
};

// Which plan of a group places its bytes: one that holds headers first, the one that holds
// the segment headers before the others, and then the one reaching lowest.
bool places_first(const elf_segment_plan* a, const elf_segment_plan* b) {
  if (holds_headers(a) != holds_headers(b)) return holds_headers(a);
  const bool a_table = (a->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) != 0;
  const bool b_table = (b->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) != 0;
  if (a_table != b_table) return a_table;
  return plan_paddr(a) < plan_paddr(b);
}

// The order in which the plans take their places in the file: their own, with two changes.
// Load segments over the same bytes go together where the first of them is, in the order
// of places_first(), so that one places the bytes and the others point into its room. A
// copied core's segments keep the order their bytes had in the core, whatever the order of
// its program headers, so that a load segment whose bytes came first keeps its offset,
// congruent to its address, instead of being pushed up to the next one past the entries
// listed before it. Empty for the order of the program headers.
std::vector<uint32_t> file_order(const elf_file_data* ed, const plan_list& list, bool core) {
  const std::vector<elf_segment_plan*>& plans = list.plans;
  const auto header_order = [&plans] {
    std::vector<uint32_t> order(plans.size());
    for (uint32_t i = 0; i < order.size(); i++) order[i] = i;
    return order;
  };
  const bool copied_core =
      core && std::all_of(plans.begin(), plans.end(), [](const elf_segment_plan* m) {
        return (m->bits & ELF_PLAN_CORE_SEGMENT) != 0;
      });
  if (copied_core) {
    // A segment that holds no bytes takes no room: it stays behind the one before it.
    std::vector<uint32_t> key(plans.size());
    for (uint32_t i = 0; i < plans.size(); i++) {
      const elf_segment_plan* m = plans[i];
      const bool bytes =
          std::any_of(m->sections, m->sections + m->section_count, takes_file_room);
      key[i] = bytes ? m->file_offset : i > 0 ? key[i - 1] : 0;
    }
    std::vector<uint32_t> order = header_order();
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return key[a] < key[b]; });
    return order;
  }
  if (core || !list.overlapping) return {};
  load_segment_groups groups(ed, list);
  // Each plan's group is the number of its first plan: the groups in their first plan's
  // order, each plan after those of groups before its own.
  std::vector<uint32_t> group(plans.size());
  bool any_shared = false;
  for (uint32_t i = 0; i < plans.size(); i++) {
    group[i] = groups.group_of(i);
    any_shared |= group[i] != i;
  }
  if (!any_shared) return {};
  std::vector<uint32_t> order = header_order();
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (group[a] != group[b]) return group[a] < group[b];
    return places_first(plans[a], plans[b]);
  });
  return order;
}

// What the segments laid out so far tell the next one, where load plans may hold sections
// in common: an array of sections that plans share is laid out once, and the others that
// share it take the header of the one laid out; a section whose bytes a load segment placed
// is not placed again by another. Elsewhere it tells nothing and costs nothing.
class shared_bytes {
 public:
  shared_bytes(const elf_file_data* ed, const plan_list& list)
      : list_(list),
        positioned_(list.overlapping ? ed->section_slot_count : 0),
        laid_out_as_(list.shares_with.size(), -1) {}

  // The number of the plan laid out before plan `i` over the same array of sections, whose
  // header plan `i` takes; -1 for none.
  int64_t laid_out_before(uint32_t i) const {
    if (laid_out_as_.empty() || list_.plans[i]->section_count == 0) return -1;
    return laid_out_as_[list_.array_owner(i)];
  }
  void laid_out(uint32_t i) {
    if (laid_out_as_.empty()) return;
    int64_t& first = laid_out_as_[list_.array_owner(i)];
    if (first < 0) first = i;
  }

  void position(const mox_section* s) {
    if (!list_.overlapping) return;
    positioned_.mark(s, 1);
    any_ = true;
  }
  // Whether a load segment gave the section its file position.
  bool positioned(const mox_section* s) const { return any_ && positioned_.get(s) != 0; }
  // Whether a load segment placed bytes of the section in the file.
  bool placed_bytes(const mox_section* s) const {
    return any_ && takes_file_room(s) && positioned(s);
  }

  // Where plan `m`, at physical address `paddr`, starts in the file when it holds bytes a
  // segment before it placed: its first such section's position less that section's
  // distance from the start; -1 when it holds none, or when that section's load address lies
  // before the segment's or the start would lie before the file (a segment that cannot
  // reach those bytes).
  int64_t window_start(const elf_segment_plan* m, mox_vma paddr) const {
    if (!any_) return -1;
    for (uint32_t k = 0; k < m->section_count; k++) {
      const mox_section* s = m->sections[k];
      if (!placed_bytes(s)) continue;
      const int64_t distance = static_cast<int64_t>(s->lma) - static_cast<int64_t>(paddr);
      const int64_t start = s->file_position - distance;
      return distance >= 0 && start >= 0 ? start : -1;
    }
    return -1;
  }

 private:
  const plan_list& list_;
  section_marks positioned_;
  bool any_ = false;
  // By the number of an array's first plan: the plan laid out over it, or -1.
  std::vector<int64_t> laid_out_as_;
};

void print_mapping(const elf_segment_plan* plans) {
  fprintf(stderr, " Section to Segment mapping:\n");
  fprintf(stderr, "  Segment              Sections...\n");
  int i = 0;
  for (const elf_segment_plan* p = plans; p != nullptr; p = p->next, i++) {
    char type_name[32];
    const char* name = elf_segment_type_name(p->type);
    if (name == nullptr) {
      if (p->type > 0x6fffffff) {
        snprintf(type_name, sizeof type_name, "LOPROC+%7.7lx",
                 static_cast<unsigned long>(p->type - 0x70000000));
      } else if (p->type >= 0x60000000) {
        snprintf(type_name, sizeof type_name, "LOOS+%7.7lx",
                 static_cast<unsigned long>(p->type - 0x60000000));
      } else {
        snprintf(type_name, sizeof type_name, "%8.8lx", static_cast<unsigned long>(p->type));
      }
      name = type_name;
    }
    fprintf(stderr, "  %2.2d: %14.14s:  ", i, name);
    for (uint32_t k = 0; k < p->section_count; k++) fprintf(stderr, "%s ", p->sections[k]->name);
    fprintf(stderr, "\n");
  }
}

// Steps 3-8 for files with segments; `planned` when the plans were made here from the
// allocated sections rather than kept from an input.
bool place_segments(mox_descriptor& d, mox_link_info* info, bool planned) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  uint32_t page = back_end->max_page_size == 0 ? 1 : back_end->max_page_size;
  bool paged = demand_paged(d);
  bool core = d.format == MOX_FORMAT_CORE;
  uint32_t count = 0;
  for (elf_segment_plan* p = ed->segment_plans; p != nullptr; p = p->next) count++;
  // Marked below for each section a segment holds.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) s->in_segment = 0;
  ed->header.segment_header_offset = cls->file_header_size;
  ed->header.segment_header_entry_size = cls->segment_header_size;
  ed->header.segment_header_count = count;
  mox_file_offset off = cls->file_header_size;
  if (count == 0) {
    ed->next_file_position = off;
    return true;
  }
  uint32_t reserved = elf_reserved_segment_headers(d);
  if (reserved < count) {
    mox_error_handler("%B: Not enough room for program headers (allocated %u, need %u)", &d,
                      reserved, count);
    print_mapping(ed->segment_plans);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  ed->header.segment_header_count = count;
  auto* phdrs = static_cast<elf_internal_segment_header*>(
      mox_alloc_zeroed_array(&d, reserved, sizeof(elf_internal_segment_header)));
  if (phdrs == nullptr) return false;
  off = cls->file_header_size + static_cast<mox_file_offset>(reserved) * 32;
  mox_vma filehdr_vaddr = 0, filehdr_paddr = 0, phdrs_vaddr = 0, phdrs_paddr = 0;
  const plan_list list(ed->segment_plans, count);
  const std::vector<elf_segment_plan*>& plans = list.plans;
  const std::vector<uint32_t> order = file_order(ed, list, core);
  shared_bytes shared(ed, list);
  // How far a copied core's segments without bytes take the file: past the bytes placed so
  // far, and up to the offsets given to its load segments of memory alone.
  mox_file_offset reach = 0;
  for (uint32_t n = 0; n < plans.size(); n++) {
    const uint32_t i = order.empty() ? n : order[n];
    elf_segment_plan* m = plans[i];
    elf_internal_segment_header& p = phdrs[i];
    // A core's copied segment other than its notes lays out its sections' bytes in the
    // file one after the other as a load segment does, whatever its type.
    const bool core_copy = core && (m->bits & ELF_PLAN_CORE_SEGMENT) != 0;
    const bool file_image = m->type == PT_LOAD || (core_copy && m->type != PT_NOTE);
    // The reader gives a core's bytes of a segment other than a load segment no SEC_LOAD, and
    // a copy may take SEC_LOAD from a core's bytes: in a core's segment, contents are bytes.
    auto holds_file_bytes = [core_copy](const mox_section* s) {
      return (s->flags & SEC_LOAD) || (core_copy && (s->flags & SEC_CONTENTS));
    };
    // A plan over an array of sections that another plan laid out already sorted.
    const int64_t same = core_copy ? -1 : shared.laid_out_before(i);
    if (m->section_count > 1 && !(core && m->type == PT_NOTE) && same < 0) {
      std::stable_sort(m->sections, m->sections + m->section_count, elf_segment_section_order);
    }
    // A core's copied segment keeps the place the copy gave it, whichever of its sections
    // are left; any other segment lies where its first section does.
    const bool own_address = (m->bits & ELF_PLAN_VADDR_VALID) != 0 &&
                             (core_copy || m->section_count == 0);
    const mox_vma start = own_address             ? m->virtual_address
                          : m->section_count > 0 ? m->sections[0]->vma
                                                 : 0;
    // Only a load segment must lie at an offset congruent to its address, which a loader
    // maps it from. Any other entry of a core is not padded up to one (an alignment of 2^28
    // puts it at 256 MiB): its bytes follow those before it. A core's segment that holds no
    // bytes needs no room: an entry keeps the offset its input gave it, and so does a load
    // segment whose offset is congruent to its address but already passed (where the bytes
    // of another entry follow it), which would otherwise be pushed up to the next congruent
    // one, 2 GiB on for an alignment of 2^31.
    const bool core_entry = core_copy && m->type != PT_LOAD;
    // Any other load segment of a core that holds no bytes gets the next offset congruent to
    // its address, and the file reaches to it, but it takes no room: the bytes after it are
    // placed as if it were not there. Had they waited for it, they could be pushed past an
    // offset congruent to their address where the input had them, up to the next one, 2 GiB
    // on for an alignment of 2^31.
    const bool without_bytes =
        core_copy &&
        std::none_of(m->sections, m->sections + m->section_count,
                     [&](const mox_section* s) { return holds_file_bytes(s) && s->size != 0; });
    const mox_file_offset bytes_end = off;
    if (without_bytes) off = std::max(off, reach);
    const bool keeps_offset =
        without_bytes &&
        (core_entry ||
         (m->file_offset < off && congruence_gap(start, m->file_offset, m->align) == 0));
    p.type = m->type;
    // Only a loadable segment is laid out around the headers and its sections together; any
    // other segment with sections starts at its first section. A segment copied from an
    // input claims the headers whenever its file range takes them in, whatever its type (a
    // stack segment at offset 0 reaching sections, a header-table segment whose memory range
    // does): such a segment describes its sections.
    if (p.type != PT_LOAD && m->section_count > 0) {
      m->bits &= ~(ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS);
    }
    p.flags = (m->bits & ELF_PLAN_FLAGS_VALID) ? m->flags : 0;
    // A segment over the same sections as one laid out before it (the same type and ranges
    // in its input) is that segment again, with flags and a physical address of its own: it
    // holds the same bytes, the file header too where the other does.
    if (same >= 0) {
      const uint32_t flags = p.flags;
      p = phdrs[same];
      if (m->bits & ELF_PLAN_FLAGS_VALID) p.flags = flags;
      if (m->bits & ELF_PLAN_PADDR_VALID) p.paddr = m->physical_address;
      continue;
    }
    // A load segment over bytes that an earlier one placed (segments that hold the same
    // sections) points at them where they are instead of placing them again, so that each
    // segment holds its bytes and the file holds them once: it starts where the load address
    // of its first such section puts it, and only its sections that no segment placed yet
    // are given room, after everything placed so far.
    const int64_t window =
        file_image && !core_copy && !holds_headers(m) ? shared.window_start(m, plan_paddr(m))
                                                       : -1;
    const bool over_placed_bytes = window >= 0;
    int64_t correction = 0;
    if (file_image && m->section_count > 0 && !core_entry && !keeps_offset &&
        !over_placed_bytes) {
      uint32_t power = 0;
      for (uint32_t k = 0; k < m->section_count; k++) {
        power = std::max(power, m->sections[k]->alignment_power);
      }
      uint64_t align = power >= 32 ? max_address + 1 : (uint64_t{1} << power);
      if (paged && align < page) align = page;
      // A back end that knows no page size (the generic ones) would place a kept segment
      // at any offset congruent to its address modulo its sections' alignment only, and
      // the copy of a program whose linker aligned file offsets to pages could no longer
      // be mapped: the segment keeps the congruence its input had.
      if (page <= 1 && (m->bits & ELF_PLAN_INPUT_ALIGN) && m->align > align &&
          (m->align & (m->align - 1)) == 0) {
        align = m->align;
      }
      uint64_t adjust = congruence_gap(start, static_cast<uint64_t>(off), align);
      off += static_cast<mox_file_offset>(adjust);
      if (adjust != 0 && !(m->bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)) &&
          static_cast<uint64_t>(off) >= align) {
        bool nobits_first = true;
        bool all_tls_nobits = true;
        bool decided = false;
        for (uint32_t k = 0; k < m->section_count; k++) {
          mox_section* s = m->sections[k];
          bool load = holds_file_bytes(s);
          bool tls = (s->flags & SEC_THREAD_LOCAL) != 0;
          if (!(tls && !load)) all_tls_nobits = false;
          if (!decided) {
            if (load) {
              nobits_first = false;
              decided = true;
            } else if (!tls) {
              decided = true;
            }
          }
        }
        if ((decided && nobits_first) || all_tls_nobits) {
          off -= static_cast<mox_file_offset>(adjust);
          correction = static_cast<int64_t>(adjust) - static_cast<int64_t>(align);
        }
      }
    } else if (core_copy && file_image && !core_entry && !keeps_offset) {
      // A core's load segment whose sections the copy left out keeps its memory without
      // bytes, at an offset congruent to its address as its bytes would have been.
      off += static_cast<mox_file_offset>(
          congruence_gap(start, static_cast<uint64_t>(off), m->align));
    } else if (p.type == PT_DYNAMIC && !core_copy && m->section_count > 1 &&
               strcmp(m->sections[0]->name, ".dynamic") != 0) {
      mox_error_handler("%B: The first section in the PT_DYNAMIC segment is not the .dynamic section",
                        &d);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    p.vaddr = start;
    if (m->bits & ELF_PLAN_PADDR_VALID) {
      p.paddr = m->physical_address;
    } else {
      p.paddr = m->section_count > 0 ? m->sections[0]->lma : 0;
    }
    if (p.type == PT_LOAD && paged) {
      p.align = page;
    } else if (m->section_count == 0) {
      p.align = 1u << cls->file_align_log2;
    } else {
      p.align = 0;
    }
    p.offset = 0;
    p.filesz = 0;
    p.memsz = 0;
    if (m->bits & ELF_PLAN_HOLDS_FILE_HEADER) {
      if (!(m->bits & ELF_PLAN_FLAGS_VALID)) p.flags |= PF_R;
      p.filesz = p.memsz = cls->file_header_size;
      if (m->section_count > 0) {
        MOX_ASSERT(p.type == PT_LOAD);
        if (p.vaddr < static_cast<uint64_t>(off)) {
          mox_error_handler("%B: Not enough room for program headers, try linking with -N", &d);
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        p.vaddr -= static_cast<uint32_t>(off);
        if (!(m->bits & ELF_PLAN_PADDR_VALID)) p.paddr -= static_cast<uint32_t>(off);
      }
      if (p.type == PT_LOAD) {
        filehdr_vaddr = p.vaddr;
        filehdr_paddr = p.paddr;
      }
    }
    if (m->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) {
      if (!(m->bits & ELF_PLAN_FLAGS_VALID)) p.flags |= PF_R;
      if (!(m->bits & ELF_PLAN_HOLDS_FILE_HEADER)) {
        p.offset = cls->file_header_size;
        if (m->section_count > 0) {
          MOX_ASSERT(p.type == PT_LOAD);
          uint32_t back = static_cast<uint32_t>(off - cls->file_header_size);
          p.vaddr -= back;
          if (!(m->bits & ELF_PLAN_PADDR_VALID)) p.paddr -= back;
        }
      }
      if (p.type == PT_LOAD) {
        phdrs_vaddr = p.vaddr + (p.offset == 0 ? cls->file_header_size : 0);
        phdrs_paddr = p.paddr + (p.offset == 0 ? cls->file_header_size : 0);
      } else {
        phdrs_vaddr = cls->file_header_size + page;
        phdrs_paddr = phdrs_vaddr;
      }
      p.filesz += reserved * 32;
      p.memsz += reserved * 32;
    }
    if (file_image || (core && p.type == PT_NOTE)) {
      if (m->bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)) {
        int64_t grow = off - (static_cast<int64_t>(p.offset) + p.filesz);
        p.filesz += static_cast<uint32_t>(grow);
        p.memsz += static_cast<uint32_t>(grow);
      } else {
        p.offset = over_placed_bytes ? static_cast<uint32_t>(window)
                   : keeps_offset    ? m->file_offset
                                     : static_cast<uint32_t>(off + correction);
      }
    }
    // Where the segment's next bytes go: the end of the file, or within a segment over
    // placed bytes.
    mox_file_offset cursor = over_placed_bytes ? window : off;
    for (uint32_t k = 0; k < m->section_count; k++) {
      mox_section* s = m->sections[k];
      mox_flags flags = s->flags;
      uint64_t align = s->alignment_power >= 32 ? max_address + 1
                                                 : (uint64_t{1} << s->alignment_power);
      bool tls = (flags & SEC_THREAD_LOCAL) != 0;
      bool file_bytes = holds_file_bytes(s);
      if (core && p.type == PT_NOTE) {
        if (k == 0) {
          s->file_position = cursor;
          cursor += s->size;
          p.filesz += s->size;
          p.memsz = 0;
          p.align = 1;
        } else {
          // A note's own section is the note segment's bytes again: it is written once, as
          // part of the first section, and its header claims no bytes of its own.
          s->file_position = 0;
          s->size = 0;
          s->flags = 0;
          if (s->private_data != nullptr) elf_section_data(s)->this_header.size = 0;
        }
        s->in_segment = 1;
        continue;
      }
      if (file_image || p.type == PT_TLS) {
        if (file_bytes) {
          int64_t adjust = static_cast<int64_t>(s->lma) -
                           (static_cast<int64_t>(p.paddr) + static_cast<int64_t>(p.filesz));
          if (adjust < 0) {
            // Said once for a section: where it was placed.
            if (!(over_placed_bytes && shared.positioned(s))) {
              mox_error_handler("%B: section %A lma 0x%lx overlaps previous sections", &d, s,
                                static_cast<unsigned long>(s->lma));
            }
            adjust = 0;
          }
          p.memsz += static_cast<uint32_t>(adjust);
          if (file_image) {
            cursor += adjust;
            p.filesz += static_cast<uint32_t>(adjust);
          }
        } else if (!tls || p.type == PT_TLS) {
          uint64_t unit = paged ? std::max<uint64_t>(align, page) : align;
          uint64_t gap = (static_cast<uint64_t>(s->vma) -
                          (static_cast<uint64_t>(p.vaddr) + p.memsz)) & (unit - 1);
          if (unit > max_address) {
            gap = static_cast<uint32_t>(s->vma - (p.vaddr + p.memsz));
          }
          p.memsz += static_cast<uint32_t>(gap);
        }
      }
      bool counted = false;
      if (file_image && over_placed_bytes && shared.positioned(s)) {
        // Its bytes are where a segment before put them: this one reaches to them.
        if (shared.placed_bytes(s)) {
          const mox_file_offset end = s->file_position + s->size;
          const mox_file_offset grow = end > cursor ? end - cursor : 0;
          cursor += grow;
          if (file_bytes) {
            p.filesz += static_cast<uint32_t>(grow);
            p.memsz += static_cast<uint32_t>(grow);
            counted = true;
          }
        }
      } else if (file_image) {
        // Room for bytes no segment placed yet is only at the end of the file.
        if (over_placed_bytes && cursor < off && takes_file_room(s)) {
          const mox_file_offset grow = off - cursor;
          cursor = off;
          if (file_bytes) {
            p.filesz += static_cast<uint32_t>(grow);
            p.memsz += static_cast<uint32_t>(grow);
          }
        }
        // Bytes a segment before placed stay where they are: one that cannot reach them
        // (their load address lies before its own, or its start would lie before the file's)
        // holds zeros in their place instead of taking them from the segment that does.
        if (!shared.placed_bytes(s)) {
          s->file_position = cursor;
          shared.position(s);
        }
        if (flags & (SEC_LOAD | SEC_CONTENTS)) cursor += s->size;
      }
      if (file_bytes) {
        if (!counted) {
          p.filesz += s->size;
          p.memsz += s->size;
        }
      } else if (p.type == PT_NOTE && (flags & SEC_CONTENTS)) {
        p.filesz += s->size;
      } else if (!tls || p.type == PT_TLS) {
        p.memsz += s->size;
      }
      if (!(p.type == PT_LOAD && paged) && align > p.align && align <= max_address) {
        p.align = static_cast<uint32_t>(align);
      }
      if (!(m->bits & ELF_PLAN_FLAGS_VALID)) {
        p.flags |= PF_R;
        if (flags & SEC_CODE) p.flags |= PF_X;
        if (!(flags & SEC_READONLY)) p.flags |= PF_W;
      }
      s->in_segment = 1;
    }
    // The file reaches to the end of the segment's bytes.
    if (!over_placed_bytes) {
      off = cursor;
    } else if (p.filesz != 0) {
      off = std::max(off, window + p.filesz);
    }
    if (without_bytes) {
      reach = std::max(reach, off);
      off = bytes_end;
    }
    if (core_copy) {
      p.align = m->align;
      // Only a load segment's memory holds its bytes; another entry keeps the size its
      // input gave it, less than its bytes or not.
      p.memsz = core_entry ? m->memory_size : std::max(p.memsz, m->memory_size);
    }
    shared.laid_out(i);
  }
  off = std::max(off, reach);
  // Second pass.
  uint32_t i = 0;
  for (elf_segment_plan* m = ed->segment_plans; m != nullptr; m = m->next, i++) {
    elf_internal_segment_header& p = phdrs[i];
    if (m->section_count > 0) {
      if (p.type != PT_LOAD && !(core && (m->bits & ELF_PLAN_CORE_SEGMENT)) &&
          !(core && p.type == PT_NOTE)) {
        MOX_ASSERT(!(m->bits & (ELF_PLAN_HOLDS_FILE_HEADER | ELF_PLAN_HOLDS_SEGMENT_HEADERS)));
        mox_section* s = m->sections[0];
        if (p.type == PT_DYNAMIC && s->file_position == 0 && s->private_data != nullptr) {
          elf_internal_section_header* h = &elf_section_data(s)->this_header;
          off = _mox_elf_place_header_in_file(h, off, true);
          // A table a copy keeps only the place of (debugging data alone) has no bytes here:
          // the segment claims none, or it would claim those of the sections after it.
          if (h->type != SHT_NOBITS) p.filesz = s->size;
        }
        p.offset = static_cast<uint32_t>(s->file_position);
      }
      continue;
    }
    if (m->bits & ELF_PLAN_HOLDS_FILE_HEADER) {
      p.vaddr = filehdr_vaddr;
      if (!(m->bits & ELF_PLAN_PADDR_VALID)) p.paddr = filehdr_paddr;
    } else if (m->bits & ELF_PLAN_HOLDS_SEGMENT_HEADERS) {
      p.vaddr = phdrs_vaddr;
      if (!(m->bits & ELF_PLAN_PADDR_VALID)) p.paddr = phdrs_paddr;
    } else if (p.type == PT_GNU_RELRO) {
      // No link here, so no read-only-after-relocation range is known.
      (void)info;
      p = {};
    }
  }
  // A linked program is refused rather than written in a shape no loader can start.
  if (planned && info != nullptr && !elf_check_address_space(d, ed->segment_plans, phdrs)) {
    return false;
  }
  if (planned && paged && info != nullptr &&
      !elf_check_loadable(d, ed->segment_plans, phdrs, cls->file_header_size + reserved * 32,
                          page)) {
    return false;
  }
  // Written once the whole layout is known to fit the file (elf_write_segment_headers).
  ed->segment_headers = phdrs;
  ed->next_file_position = off;
  // Section headers from slot 1.
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    elf_internal_section_header* h = ed->section_headers[k];
    if (h->section != nullptr && h->section->file_position != 0) {
      h->offset = h->section->file_position;
    } else if (h->flags & SHF_ALLOC) {
      // A section that a segment holds without a place in the file (zeroed thread-local data
      // in the thread-local segment alone) is placed as one no segment holds, but only that
      // one is worth a warning.
      if (h->section == nullptr || !h->section->in_segment) {
        const char* name = h->section != nullptr ? h->section->name : "*unknown*";
        mox_error_handler("%B: warning: allocated section `%s' not in segment", &d, name);
      }
      uint64_t unit = paged ? page : (h->addralign == 0 ? 1 : h->addralign);
      off += static_cast<mox_file_offset>(
          (static_cast<uint64_t>(h->addr) - static_cast<uint64_t>(off)) % unit);
      off = _mox_elf_place_header_in_file(h, off, false);
    } else if (unplaced_until_end(ed, h)) {
      h->offset = -1;
    } else {
      off = _mox_elf_place_header_in_file(h, off, true);
    }
  }
  ed->next_file_position = off;
  return true;
}

}  // namespace

uint32_t elf_reserved_segment_headers(const mox_descriptor& d) {
  const elf_file_data* ed = elf_data(d);
  return ed->segment_headers_size != 0 ? ed->segment_headers_size / 32
                                       : ed->header.segment_header_count;
}

bool elf_write_segment_headers(mox_descriptor& d) {
  const elf_file_data* ed = elf_data(d);
  if (ed->segment_headers == nullptr || ed->header.segment_header_count == 0) return true;
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  return mox_seek(&d, cls->file_header_size, SEEK_SET) == 0 &&
         cls->write_segment_headers(d, ed->segment_headers, elf_reserved_segment_headers(d)) == 0;
}

elf_segment_plan* elf_new_segment_plan(mox_descriptor& d, uint32_t type, uint32_t count) {
  auto* plan = mox_alloc_object<elf_segment_plan>(&d);
  if (plan == nullptr) return nullptr;
  plan->type = type;
  plan->sections = static_cast<mox_section**>(
      mox_alloc_zeroed_array(&d, count == 0 ? 1 : count, sizeof(mox_section*)));
  if (plan->sections == nullptr) return nullptr;
  return plan;
}

elf_segment_plan* _mox_elf_dynamic_segment_plan(mox_descriptor& d) {
  mox_section* dynamic = mox_get_section_by_name(&d, ".dynamic");
  if (dynamic == nullptr) return nullptr;
  return plan_with(d, PT_DYNAMIC, &dynamic, 1);
}

bool elf_segment_section_order(const mox_section* a, const mox_section* b) {
  if (a->lma != b->lma) return a->lma < b->lma;
  if (a->vma != b->vma) return a->vma < b->vma;
  bool a_nothing = !(a->flags & (SEC_LOAD | SEC_THREAD_LOCAL));
  bool b_nothing = !(b->flags & (SEC_LOAD | SEC_THREAD_LOCAL));
  if (a_nothing != b_nothing) return b_nothing;
  mox_size a_size = (a->flags & SEC_LOAD) ? a->size : 0;
  mox_size b_size = (b->flags & SEC_LOAD) ? b->size : 0;
  if ((a_size == 0) != (b_size == 0)) return a_size == 0;
  return a->index < b->index;
}

uint32_t elf_estimate_segment_count(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  mox_section* interp = mox_get_section_by_name(&d, ".interp");
  uint32_t count = (interp != nullptr && (interp->flags & SEC_LOAD)) ? 4 : 2;
  if (mox_get_section_by_name(&d, ".dynamic") != nullptr) count++;
  if (ed->eh_frame_header_section != nullptr) count++;
  if (ed->stack_flags != 0) count++;
  if (ed->relro) count++;
  bool tls = false;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if ((s->flags & SEC_LOAD) && strncmp(s->name, ".note", 5) == 0) count++;
    if (s->flags & SEC_THREAD_LOCAL) tls = true;
  }
  if (tls) count++;
  if (back_end->extra_segments_hook != nullptr) {
    int extra = back_end->extra_segments_hook(d);
    if (extra == -1) MOX_ABORT();
    count += static_cast<uint32_t>(extra);
  }
  return count;
}

bool elf_layout_segments(mox_descriptor& d, mox_link_info* info) {
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  const elf_class_info* cls = back_end->class_info;
  bool with_segments =
      mox_is_linked_file(d.flags) || d.format == MOX_FORMAT_CORE;
  mox_file_offset off;
  if (!with_segments) {
    off = place_sections_in_index_order(ed, ed->header.file_header_size);
  } else {
    const bool planned = ed->segment_plans == nullptr;
    if (!planned) {
      for (elf_segment_plan* p = ed->segment_plans; p != nullptr; p = p->next) {
        // Plans of a copy can share one array of sections (segments of one type over the
        // same ones): it is gone through with the first of them.
        if (p->same_sections_as != nullptr) {
          p->section_count = p->same_sections_as->section_count;
          continue;
        }
        uint32_t kept = 0;
        for (uint32_t k = 0; k < p->section_count; k++) {
          mox_section* s = p->sections[k];
          if (s->flags & SEC_EXCLUDE) continue;
          if (p->type == PT_LOAD && !(s->flags & SEC_ALLOC)) continue;
          p->sections[kept++] = s;
        }
        p->section_count = kept;
      }
    } else if (!build_plans(d)) {
      return false;
    }
    if (back_end->segment_map_hook != nullptr && !back_end->segment_map_hook(d, info)) {
      return false;
    }
    if (!place_segments(d, info, planned)) return false;
    off = ed->next_file_position;
    if (ed->header.segment_header_count == 0) off = place_sections_in_index_order(ed, off);
  }
  uint64_t align = uint64_t{1} << cls->file_align_log2;
  uint64_t shoff = (static_cast<uint64_t>(off) + align - 1) / align * align;
  uint32_t real = elf_header_of_slot(ed->section_slot_count);
  // The table's offset goes into the file header in the class's width: a table beyond what
  // that can name is refused before the offset is cut.
  if (!elf_output_range_fits(d, static_cast<mox_file_offset>(shoff),
                             uint64_t{real} * cls->section_header_size)) {
    return false;
  }
  ed->header.section_header_offset = static_cast<uint32_t>(shoff);
  ed->next_file_position = static_cast<mox_file_offset>(shoff) +
                           static_cast<mox_file_offset>(real) * cls->section_header_size;
  return true;
}

void _mox_elf_place_reloc_sections(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  mox_file_offset off = ed->next_file_position;
  for (uint32_t k = 1; k < ed->section_slot_count; k++) {
    if (ed->section_slot_count > 0xff00 && elf_index_is_reserved(k)) continue;
    elf_internal_section_header* h = ed->section_headers[k];
    if ((h->type == SHT_REL || h->type == SHT_RELA) && h->offset == -1) {
      off = _mox_elf_place_header_in_file(h, off, true);
    }
  }
  ed->next_file_position = off;
}

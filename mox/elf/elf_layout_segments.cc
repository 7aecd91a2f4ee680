// Segment planning and file positions of an ELF output. Executables, shared objects and
// cores get program headers built from segment plans (kept from the input by the copy, or
// planned here from the allocated sections); other outputs place their sections one after
// the other behind the file header.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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
  uint32_t i = 0;
  for (elf_segment_plan* m = ed->segment_plans; m != nullptr; m = m->next, i++) {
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
    if (m->section_count > 1 && !(core && m->type == PT_NOTE)) {
      std::stable_sort(m->sections, m->sections + m->section_count, elf_segment_section_order);
    }
    // Only a load segment must lie at an offset congruent to its address, which a loader
    // maps it from. Any other entry of a core is not padded up to one (an alignment of 2^28
    // puts it at 256 MiB): its bytes follow those before it, and one that holds none keeps
    // the offset its input gave it.
    const bool core_entry = core_copy && m->type != PT_LOAD;
    const bool keeps_offset =
        core_entry && std::none_of(m->sections, m->sections + m->section_count,
                                   [&](const mox_section* s) {
                                     return holds_file_bytes(s) && s->size != 0;
                                   });
    // A core's copied segment keeps the place the copy gave it, whichever of its sections
    // are left; any other segment lies where its first section does.
    const bool own_address = (m->bits & ELF_PLAN_VADDR_VALID) != 0 &&
                             (core_copy || m->section_count == 0);
    const mox_vma start = own_address             ? m->virtual_address
                          : m->section_count > 0 ? m->sections[0]->vma
                                                 : 0;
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
    int64_t correction = 0;
    if (file_image && m->section_count > 0 && !core_entry) {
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
    } else if (core_copy && file_image && !core_entry) {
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
        p.offset = keeps_offset ? m->file_offset : static_cast<uint32_t>(off + correction);
      }
    }
    for (uint32_t k = 0; k < m->section_count; k++) {
      mox_section* s = m->sections[k];
      mox_flags flags = s->flags;
      uint64_t align = s->alignment_power >= 32 ? max_address + 1
                                                 : (uint64_t{1} << s->alignment_power);
      bool tls = (flags & SEC_THREAD_LOCAL) != 0;
      bool file_bytes = holds_file_bytes(s);
      if (core && p.type == PT_NOTE) {
        if (k == 0) {
          s->file_position = off;
          off += s->size;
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
            mox_error_handler("%B: section %A lma 0x%lx overlaps previous sections", &d, s,
                              static_cast<unsigned long>(s->lma));
            adjust = 0;
          }
          p.memsz += static_cast<uint32_t>(adjust);
          if (file_image) {
            off += adjust;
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
      if (file_image) {
        s->file_position = off;
        if (flags & (SEC_LOAD | SEC_CONTENTS)) off += s->size;
      }
      if (file_bytes) {
        p.filesz += s->size;
        p.memsz += s->size;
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
    if (core_copy) {
      p.align = m->align;
      p.memsz = std::max(p.memsz, m->memory_size);
    }
  }
  // Second pass.
  i = 0;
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

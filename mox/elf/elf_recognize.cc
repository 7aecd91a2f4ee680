// Recognising ELF object and core files. A file in the wrong format is refused with "File in
// wrong format"; a failure while reading what looked like ELF ("no match") keeps the code the
// failing step left, which ends the whole search.

#include "mox/elf/elf_recognize.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_load_address.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/state.h"
#include "mox/target.h"
#include "mox/targets.h"

namespace {

// The largest section count whose internal header array still fits a 32-bit size.
constexpr uint32_t max_section_count = 82595524;

// One try at a file, from begin() to its end. A failure after begin() leaves through
// wrong_format() or no_match(), which put the saved state back; success gives the saved state up
// with mox_state_discard() instead. One of the two must happen on each path once begin() has run.
struct attempt {
  mox_descriptor& d;
  mox_saved_state saved{};
  // True between a successful mox_state_save() and the restore, so that no_match() does not
  // restore from a state that was never filled.
  bool saved_ok = false;

  // For a file that is readable but not of this format: sets the code, then leaves like
  // no_match().
  const mox_target_vector* wrong_format() {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return no_match();
  }
  // Sets no code of its own, so the caller of the recogniser learns why the failing step failed.
  // Clearing saved_ok keeps a second call from restoring twice.
  const mox_target_vector* no_match() {
    if (saved_ok) mox_state_restore(&d, &saved);
    saved_ok = false;
    return nullptr;
  }
};

// Steps 1-3: magic, class and byte order.
bool identify(mox_descriptor& d, uint8_t* external, bool core) {
  // 52 bytes is the whole 32-bit file header. A file shorter than that is merely not ELF, while a
  // read the system failed keeps its own code.
  if (mox_read(external, 52, &d) != 52) {
    if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  // The version byte is held against EV_CURRENT for objects; for a core it is let pass. A 64-bit
  // file stops here, before its header is read with the 32-bit layout.
  if (external[0] != 0x7f || external[1] != 'E' || external[2] != 'L' || external[3] != 'F' ||
      (!core && external[EI_VERSION] != EV_CURRENT) || external[EI_CLASS] != ELFCLASS32) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  mox_byte_order order = d.target->byte_order;
  uint8_t data = external[EI_DATA];
  // The file's byte order must be that of the vector being tried, since the later header reads
  // swap by the vector's order. A data byte that is neither of the two values fails both halves.
  if (!((data == ELFDATA2LSB && order == MOX_BYTE_ORDER_LITTLE) ||
        (data == ELFDATA2MSB && order == MOX_BYTE_ORDER_BIG))) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  return true;
}

// Step 7: whether this vector takes the file's machine.
bool machine_accepted(const mox_descriptor& d, uint32_t machine) {
  const elf_backend_record* back_end = elf_backend_of(d);
  // An extra machine of 0 means the slot is unused, so it must not match a file whose machine
  // number is 0.
  if (machine == back_end->elf_machine ||
      (back_end->extra_machine_1 != 0 && machine == back_end->extra_machine_1) ||
      (back_end->extra_machine_2 != 0 && machine == back_end->extra_machine_2)) {
    return true;
  }
  // A back end with machine 0 is the fallback: it takes a machine that no ELF vector in the list
  // claims. The list may contain this very vector, which does no harm: the file's machine is not 0
  // here and its extra machines have already failed to match.
  if (back_end->elf_machine != 0) return false;
  for (const mox_target_vector* const* v = mox_target_list; *v != nullptr; v++) {
    if ((*v)->flavour != MOX_FLAVOUR_ELF || (*v)->back_end == nullptr) continue;
    const elf_backend_record* other = (*v)->back_end;
    if (other->elf_machine == machine ||
        (other->extra_machine_1 != 0 && other->extra_machine_1 == machine) ||
        (other->extra_machine_2 != 0 && other->extra_machine_2 == machine)) {
      return false;
    }
  }
  return true;
}

bool begin(attempt& a, mox_format format) {
  mox_descriptor& d = a.d;
  // The save comes before any change to the descriptor, and saved_ok is set right after it, so
  // that a failure in the two steps below is undone by the caller's no_match().
  if (!mox_state_save(&d, &a.saved)) return false;
  a.saved_ok = true;
  a.saved.marker = mox_alloc(&d, 1);
  if (a.saved.marker == nullptr) return false;
  // Sets up the format's data on the descriptor; the recognisers fetch elf_data() after this, not
  // before.
  return d.target->init_format[format](d);
}

// Makes the sections of every header, the program headers indexed for their load addresses
// meanwhile.
// Fetches the bucket of the section table that the name of header `index` will be looked up
// in (with `chain`, the bucket's first entry, once the bucket is in), ahead of the lookup: in
// a big table each lookup would otherwise wait on memory. Nothing is read that the name
// table, once in memory, does not hold.
void prefetch_name(mox_descriptor& d, uint32_t index, bool chain) {
  const elf_file_data* ed = elf_data(d);
  const uint32_t names = ed->header.section_name_index;
  // The caller asks for headers ahead of its loop, so the index can lie past the last slot near
  // the end of the table.
  if (index >= ed->section_slot_count || elf_index_is_reserved(index) ||
      names >= ed->section_slot_count) {
    return;
  }
  const elf_internal_section_header* table = ed->section_headers[names];
  const uint32_t offset = ed->section_headers[index]->name;
  // Until the name table's bytes are in memory this does nothing. An offset at or past the table's
  // size would point outside its contents.
  if (table->contents == nullptr || offset == 0 || offset >= table->size) return;
  const char* name = reinterpret_cast<const char*>(table->contents) + offset;
  mox_hash_prefetch(&d.sections, mox_hash_string(name, nullptr), chain);
}

bool sections_from_headers(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  const elf_load_address_finder load_addresses(ed->segment_headers,
                                               ed->header.segment_header_count);
  // The finder lives on this function's stack and is lent to the file data for the loop. The
  // pointer has to be cleared before returning, which is why a failure ends the loop through `ok`
  // instead of returning from inside it.
  ed->load_addresses = &load_addresses;
  // Each header read from the file becomes a section or none.
  mox_reserve_sections(&d, ed->section_slot_count);
  bool ok = true;
  // The bucket of a header is fetched 16 steps early and its first entry 8 steps early. Header 17,
  // for example, has its bucket fetched at i = 1 and the entry at i = 9, when the bucket should
  // have arrived.
  constexpr uint32_t ahead = 16;
  for (uint32_t i = 1; i < ed->section_slot_count && ok; i++) {
    prefetch_name(d, i + ahead, false);
    prefetch_name(d, i + ahead / 2, true);
    // The loop counts slots, not the file's header numbers. In a file of more than 0xff00 headers
    // the slots 0xff00..0xffff all point at header 0 and would make sections of it.
    if (!elf_index_is_reserved(i)) ok = _mox_elf_sections_from_header(d, i);
  }
  ed->load_addresses = nullptr;
  return ok;
}

}  // namespace

bool _mox_elf_new_file_data(mox_descriptor& d) {
  auto* ed = mox_alloc_object<elf_file_data>(&d);
  if (ed == nullptr) return false;
  d.private_data = ed;
  // The hook is one for the whole program, not one per descriptor; each call stores the same
  // function.
  mox_elf_section_group_name_hook = elf_section_group_name;
  return true;
}

// Cores share the record of objects, so elf_data() serves both formats.
bool _mox_elf_new_core_data(mox_descriptor& d) { return _mox_elf_new_file_data(d); }

// Goes from the file header to the section headers, then the program headers, and makes sections
// last, because naming and placing them needs both tables. Counts taken from the file are checked
// against its length before the tables they size are allocated.
const mox_target_vector* mox_elf32_recognise_object(mox_descriptor& d) {
  attempt a{d};
  uint8_t external[52];
  // Nothing has been saved or changed yet, so a plain null return is enough here; later exits go
  // through `a`.
  if (!identify(d, external, false)) return nullptr;
  if (!begin(a, MOX_FORMAT_OBJECT)) return a.no_match();
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  elf_internal_header& h = ed->header;
  elf_swap_header_in(d, external, &h);

  // Cores have their own recogniser. An executable or shared object may come without a section
  // header table, a relocatable file may not, and a count without a table offset contradicts
  // itself.
  if (h.type == ET_CORE || (h.section_header_offset == 0 && h.type == ET_REL) ||
      (h.section_header_entry_size != 40 && h.section_header_count != 0) ||
      (h.section_header_offset == 0 && h.section_header_count != 0)) {
    return a.wrong_format();
  }
  if (!machine_accepted(d, h.machine)) return a.wrong_format();
  if (h.type == ET_EXEC) d.flags |= FILE_EXECUTABLE;
  if (h.type == ET_DYN) d.flags |= FILE_DYNAMIC;
  // A failure to set the architecture is fatal for a vector with a machine of its own; the
  // fallback vector, whose machine is 0, goes on without one.
  if (!mox_default_set_architecture(d, back_end->architecture, 0) && back_end->elf_machine != 0) {
    return a.no_match();
  }

  uint8_t raw[40];
  elf_internal_section_header first = {};
  // The name table's number, which header 0 holds when it does not fit the file header.
  uint32_t name_table = h.section_name_index;
  if (h.section_header_offset != 0) {
    if (!elf_read_at(d, h.section_header_offset, raw, 40, MOX_ERROR_WRONG_FORMAT)) {
      return a.no_match();
    }
    elf_swap_section_header_in(d, raw, &first);
    // A count too large for the 16-bit field is written as 0, with the real one in the size of
    // header 0. If that is 0 too, the table has no headers and the file is refused.
    if (h.section_header_count == 0) {
      h.section_header_count = first.size;
      if (h.section_header_count == 0) return a.wrong_format();
    }
    if (name_table == SHN_XINDEX) name_table = first.link;
    if (h.section_header_count > 1) {
      // The limit also keeps the slot count below, which can be 256 larger, within 32 bits.
      if (h.section_header_count > max_section_count) return a.wrong_format();
      // Reads the last header merely to see that it is there, before arrays are allocated for a
      // count the file claims. With a table at 1000 and 5 headers it lies at 1000 + 4 * 40 = 1160.
      mox_file_offset last = static_cast<mox_file_offset>(h.section_header_offset) +
                             static_cast<mox_file_offset>(h.section_header_count - 1) * 40;
      if (!elf_read_at(d, last, raw, 40, MOX_ERROR_WRONG_FORMAT)) return a.no_match();
    }
  }
  // The escape names a count in header 0; a file without a section header table has no
  // header 0, and its 0xffff is the count itself.
  if (h.segment_header_count == PN_XNUM && h.section_header_offset != 0) {
    h.segment_header_count = first.info;
  }
  // Set for now; the loop over the section headers takes it back if a loaded section cannot be
  // paged in from the file.
  if (h.segment_header_count != 0) d.flags |= FILE_DEMAND_PAGED;

  uint32_t shnum = h.section_header_count;
  if (shnum != 0) {
    // Past 0xff00 headers, 256 slots are added for the reserved numbers. With 0xff01 headers there
    // are 0x10001 slots, and header 0xff00 is found in slot 0x10000.
    uint32_t slots = shnum > 0xff00 ? shnum + 256 : shnum;
    auto* headers = static_cast<elf_internal_section_header*>(
        mox_alloc_zeroed_array(&d, shnum, sizeof(elf_internal_section_header)));
    auto** slot_array = static_cast<elf_internal_section_header**>(
        mox_alloc_zeroed_array(&d, slots, sizeof(elf_internal_section_header*)));
    if (headers == nullptr || slot_array == nullptr) return a.no_match();
    ed->section_headers = slot_array;
    ed->section_slot_count = slots;
    // A nonzero count implies a nonzero table offset, checked above, so `first` was read from the
    // file by now. It is kept as the file has it: the loops below start at header 1.
    headers[0] = first;
    for (uint32_t i = 0; i < slots; i++) {
      if (i < SHN_LORESERVE) {
        slot_array[i] = &headers[i];
      } else if (i <= SHN_HIRESERVE) {
        // A reserved number looked up as a slot finds the null header rather than a null pointer.
        slot_array[i] = &headers[0];
      } else {
        slot_array[i] = &headers[i - 256];
      }
    }
    // Read the rest of the table in one go; a short table is no match.
    uint64_t rest = static_cast<uint64_t>(shnum - 1) * 40;
    // Zero when header 0 is the whole table.
    if (rest != 0) {
      if (!elf_range_in_file(d, static_cast<mox_file_offset>(h.section_header_offset) + 40,
                             rest)) {
        mox_set_error(MOX_ERROR_WRONG_FORMAT);
        return a.no_match();
      }
      // A temporary buffer on the heap, freed on success and failure alike before the result is
      // looked at. It begins with header 1, so header i is found at (i - 1) * 40.
      auto* table = static_cast<uint8_t*>(mox_malloc(rest));
      if (table == nullptr) return a.no_match();
      bool ok = elf_read_at(d, static_cast<mox_file_offset>(h.section_header_offset) + 40, table,
                            rest, MOX_ERROR_WRONG_FORMAT);
      if (ok) {
        for (uint32_t i = 1; i < shnum; i++) {
          elf_swap_section_header_in(d, table + static_cast<size_t>(i - 1) * 40, &headers[i]);
        }
      }
      free(table);
      if (!ok) return a.no_match();
    }
    // Links and infos that name headers hold the file's numbers: any header of the file,
    // 0xff00..0xffff included, and from here on its slot.
    for (uint32_t i = 1; i < shnum; i++) {
      elf_internal_section_header& s = headers[i];
      // The bound is on the file's own numbers, so it must be tested before the number is turned
      // into a slot: slots can run up to 255 past the number of headers.
      if (s.link >= shnum) return a.wrong_format();
      s.link = elf_slot_of_header(s.link);
      // In other sections the info is not a header number, and it stays as read.
      if ((s.flags & SHF_INFO_LINK) || s.type == SHT_REL || s.type == SHT_RELA) {
        if (s.info >= shnum) return a.wrong_format();
        s.info = elf_slot_of_header(s.info);
      }
      // A page can be mapped straight from the file if address and offset agree modulo the page
      // size. With pages of 0x1000, address 0x8048100 and offset 0x100 differ by 0x8048000, which
      // divides evenly; offset 0x200 gives 0x8047f00, which does not. Empty sections, those not
      // loaded and those without file bytes do not count, and a page size of 0 skips the division.
      if (s.size != 0 && (s.flags & SHF_ALLOC) && s.type != SHT_NOBITS &&
          back_end->min_page_size != 0 &&
          ((s.addr - static_cast<uint32_t>(s.offset)) % back_end->min_page_size) != 0) {
        d.flags &= ~FILE_DEMAND_PAGED;
      }
    }
  }
  // Written in the file header, a number in 0xff00..0xfffe is a reserved value, not the
  // table's.
  if (shnum != 0) {
    bool escaped = h.section_name_index == SHN_XINDEX;
    // Through the escape the same range is allowed, since header 0 then holds a true header
    // number: 0xff05 becomes slot 0x10005.
    if (name_table >= shnum || (!escaped && elf_index_is_reserved(name_table))) {
      return a.wrong_format();
    }
    h.section_name_index = elf_slot_of_header(name_table);
  } else if (h.section_name_index != 0) {
    // There are no headers, so a number for the name table names nothing.
    return a.wrong_format();
  }

  if (h.segment_header_count != 0) {
    uint32_t count = h.segment_header_count;
    // A program header takes 32 bytes. The count can come from header 0 and be as large as 32 bits
    // allow, so it is checked against the file before it sizes an allocation.
    if (!elf_range_in_file(d, h.segment_header_offset, static_cast<uint64_t>(count) * 32)) {
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      return a.no_match();
    }
    auto* segments = static_cast<elf_internal_segment_header*>(
        mox_alloc_zeroed_array(&d, count, sizeof(elf_internal_segment_header)));
    if (segments == nullptr) return a.no_match();
    // One seek is enough, as the loop reads the headers one after another from there.
    if (mox_seek(&d, h.segment_header_offset, SEEK_SET) != 0) return a.no_match();
    for (uint32_t i = 0; i < count; i++) {
      if (mox_read(raw, 32, &d) != 32) {
        if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) mox_set_error(MOX_ERROR_WRONG_FORMAT);
        return a.no_match();
      }
      elf_swap_segment_header_in(d, raw, &segments[i]);
    }
    // Has to be in place before sections_from_headers(), which builds its load address finder from
    // it.
    ed->segment_headers = segments;
  }

  // Without a name table no sections are made, yet the file can still be recognised.
  if (h.section_name_index != 0 && h.section_header_offset != 0) {
    if (!sections_from_headers(d)) return a.no_match();
    // Unlike a failure while making the sections, one while linking them is reported as a wrong
    // format, whatever code it left.
    if (!_mox_elf_link_sections_after_read(d)) return a.wrong_format();
  }
  if (back_end->recognise_hook != nullptr && !back_end->recognise_hook(d)) {
    return a.wrong_format();
  }
  d.start_address = h.entry;
  // A relocation section is marked as debugging when the section it applies to is. This waits
  // until the sections all exist, since the target may come later in the table than its
  // relocations. An info of 0 names no target.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    elf_section_record* rec = elf_section_data(s);
    if (rec == nullptr) continue;
    uint32_t type = rec->this_header.type;
    if ((type == SHT_REL || type == SHT_RELA) && rec->this_header.info != 0) {
      mox_section* target = _mox_elf_section_for_index(d, rec->this_header.info);
      if (target != nullptr && (target->flags & SEC_DEBUG)) s->flags |= SEC_DEBUG;
    }
  }
  mox_state_discard(&d, &a.saved);
  return d.target;
}

// A core is described by its program headers: its sections are made from them, and of the section
// header table at most header 0 is read. Once the header has passed, missing data is reported as a
// truncated file, no longer as a wrong format.
const mox_target_vector* mox_elf32_recognise_core(mox_descriptor& d) {
  attempt a{d};
  uint8_t external[52];
  if (!identify(d, external, true)) return nullptr;
  if (!begin(a, MOX_FORMAT_CORE)) return a.no_match();
  elf_file_data* ed = elf_data(d);
  const elf_backend_record* back_end = elf_backend_of(d);
  elf_internal_header& h = ed->header;
  elf_swap_header_in(d, external, &h);
  if (!machine_accepted(d, h.machine)) return a.wrong_format();
  if (h.segment_header_offset == 0 || h.type != ET_CORE || h.segment_header_entry_size != 32) {
    return a.wrong_format();
  }
  // A seek the system fails is the reason, not a sign of another format.
  if (mox_seek(&d, h.segment_header_offset, SEEK_SET) != 0) {
    return mox_get_error() == MOX_ERROR_SYSTEM_CALL ? a.no_match() : a.wrong_format();
  }
  // Of a core's section headers only the first is read: it holds a program header count the
  // file header cannot. Without a section header table the escape is the count itself, as
  // for an object.
  if (h.segment_header_count == PN_XNUM && h.section_header_offset != 0) {
    if (h.section_header_entry_size != 40) return a.wrong_format();
    uint8_t first[40];
    elf_internal_section_header header = {};
    if (!elf_read_at(d, h.section_header_offset, first, 40, MOX_ERROR_FILE_TRUNCATED)) {
      return a.no_match();
    }
    elf_swap_section_header_in(d, first, &header);
    h.segment_header_count = header.info;
    // Reading header 0 went elsewhere in the file, and the loop below reads from the current
    // position.
    if (mox_seek(&d, h.segment_header_offset, SEEK_SET) != 0) return a.no_match();
  }
  uint32_t count = h.segment_header_count;
  if (!elf_range_in_file(d, h.segment_header_offset, static_cast<uint64_t>(count) * 32)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return a.no_match();
  }
  // A core without program headers still gets room for one, so that no allocation of zero elements
  // is asked for.
  auto* segments = static_cast<elf_internal_segment_header*>(
      mox_alloc_zeroed_array(&d, count == 0 ? 1 : count, sizeof(elf_internal_segment_header)));
  if (segments == nullptr) return a.no_match();
  uint8_t raw[32];
  for (uint32_t i = 0; i < count; i++) {
    if (mox_read(raw, 32, &d) != 32) {
      if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
      return a.no_match();
    }
    elf_swap_segment_header_in(d, raw, &segments[i]);
  }
  ed->segment_headers = segments;
  if (!mox_default_set_architecture(d, back_end->architecture, 0) && back_end->elf_machine != 0) {
    return a.no_match();
  }
  // Here the hook runs before the sections are made; for an object it runs after.
  if (back_end->recognise_hook != nullptr && !back_end->recognise_hook(d)) {
    return a.wrong_format();
  }
  for (uint32_t i = 0; i < count; i++) {
    if (!_mox_elf_sections_from_segment(d, &segments[i], static_cast<int>(i))) {
      return a.no_match();
    }
  }
  d.start_address = h.entry;
  mox_state_discard(&d, &a.saved);
  return d.target;
}

const char* _mox_elf_core_command_name(mox_descriptor& core) {
  return elf_data(core)->core_command;
}

int _mox_elf_core_signal_number(mox_descriptor& core) { return elf_data(core)->core_signal; }

// Compares the last part of the program's path with the name recorded in the core: "/usr/bin/cat"
// is compared as "cat". A program without a file name counts as "".
bool _mox_elf_core_matches_program(mox_descriptor& core, mox_descriptor& program) {
  if (core.target != program.target) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  const char* core_program = elf_data(core)->core_program;
  // A core that records no program name cannot contradict any program.
  if (core_program == nullptr) return true;
  const char* name = program.file_name != nullptr ? program.file_name : "";
  const char* slash = strrchr(name, '/');
  if (slash != nullptr) name = slash + 1;
  return strcmp(name, core_program) == 0;
}

// Rebuilds a file image from a loaded program in two passes over its readable PT_LOAD segments:
// the first finds the image's size and load bias, the second copies the bytes. The result is an
// in-memory descriptor that still has to be recognised.
mox_descriptor* mox_elf32_file_from_target_memory(mox_descriptor& templ, mox_vma address,
                                                  mox_vma* load_bias, elf_remote_read_fn read) {
  uint8_t header[52];
  int err = read(address, header, 52);
  if (err != 0) {
    // The callback returns 0 or an errno value, which is stored where MOX_ERROR_SYSTEM_CALL
    // expects the reason.
    errno = err;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F' ||
      header[EI_VERSION] != EV_CURRENT || header[EI_CLASS] != ELFCLASS32) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  mox_byte_order order = templ.target->byte_order;
  uint8_t data = header[EI_DATA];
  if (!((data == ELFDATA2LSB && order == MOX_BYTE_ORDER_LITTLE) ||
        (data == ELFDATA2MSB && order == MOX_BYTE_ORDER_BIG))) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  elf_internal_header h;
  elf_swap_header_in(templ, header, &h);
  if (h.segment_header_entry_size != 32 || h.segment_header_count == 0) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  uint32_t count = h.segment_header_count;
  std::vector<uint8_t> external(static_cast<size_t>(count) * 32);
  std::vector<elf_internal_segment_header> segments(count);
  // The table's file offset is used as a distance from `address`, so the table must be mapped
  // along with the file header. The count comes from a 16-bit field, so the length is at most
  // 65535 * 32 = 2097120 and fits an int.
  err = read(address + h.segment_header_offset, external.data(), static_cast<int>(count * 32));
  if (err != 0) {
    errno = err;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  uint64_t contents_size = 0;
  mox_vma bias = 0;
  const elf_internal_segment_header* last = nullptr;
  for (uint32_t i = 0; i < count; i++) {
    elf_swap_segment_header_in(templ, external.data() + 32 * static_cast<size_t>(i), &segments[i]);
    const elf_internal_segment_header& p = segments[i];
    // The copying loop below must skip the same segments, or it would read what was not measured
    // here.
    if (p.type != PT_LOAD || !(p.flags & PF_R)) continue;
    uint64_t align = p.align == 0 ? 1 : p.align;
    // Rounds the segment's end up to its alignment, in 64 bits so that the sum cannot wrap: offset
    // 0x1000 with 0x234 bytes and alignment 0x1000 ends at 0x2000.
    uint64_t end = (static_cast<uint64_t>(p.offset) + p.filesz + align - 1) / align * align;
    if (end > contents_size) contents_size = end;
    // The segment whose rounded offset is 0 holds the file header, found at `address`. Linked at
    // 0x8048000 and found there the bias is 0; linked at 0 it is `address` itself.
    if (p.offset / align * align == 0) bias = address - static_cast<mox_vma>(p.vaddr / align * align);
    last = &p;
  }
  if (last == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  uint64_t shdr_end = h.section_header_offset +
                      static_cast<uint64_t>(h.section_header_count) * h.section_header_entry_size;
  uint64_t last_end = static_cast<uint64_t>(last->offset) + last->filesz;
  // The rounded tail of the last segment may hold the section headers. With the segment's end at
  // 0x1234 and the rounded end at 0x2000, a table ending at 0x1400 is kept and the size becomes
  // 0x1400; one ending at 0x2100 is left out and the size becomes 0x1234.
  if (contents_size > last_end && shdr_end <= contents_size) {
    contents_size = last_end > shdr_end ? last_end : shdr_end;
  } else {
    contents_size = last_end;
  }
  // The header is copied into the first 52 bytes, and the upper limit keeps the lengths passed to
  // `read` within an int.
  if (contents_size < 52 || contents_size > 0x7fffffff) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  // Zeroed, so that gaps between the segments read as zeros.
  auto* contents = static_cast<uint8_t*>(mox_malloc_zeroed(contents_size));
  if (contents == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; i++) {
    const elf_internal_segment_header& p = segments[i];
    if (p.type != PT_LOAD || !(p.flags & PF_R)) continue;
    uint64_t align = p.align == 0 ? 1 : p.align;
    uint64_t start = p.offset / align * align;
    uint64_t end = (static_cast<uint64_t>(p.offset) + p.filesz + align - 1) / align * align;
    // The size may have been cut below a segment's rounded end, and even below its start, which
    // the next line skips.
    if (end > contents_size) end = contents_size;
    if (start >= end) continue;
    // Rounded down by the same alignment as `start`, so that memory and file bytes stay in step.
    mox_vma from = static_cast<mox_vma>((bias + p.vaddr) / align * align);
    err = read(from, contents + start, static_cast<int>(end - start));
    if (err != 0) {
      free(contents);
      errno = err;
      mox_set_error(MOX_ERROR_SYSTEM_CALL);
      return nullptr;
    }
  }
  // The image ends before the section headers do, so the header must not name them: bytes 32..35
  // are the table's offset, 48..49 its count and 50..51 the name table's number.
  if (contents_size < shdr_end) {
    memset(header + 32, 0, 4);
    memset(header + 48, 0, 2);
    memset(header + 50, 0, 2);
  }
  // Comes after the segments, whose copy of the header would otherwise overwrite the changed
  // fields.
  memcpy(contents, header, 52);

  mox_descriptor* d = _mox_new_descriptor();
  auto* memory = static_cast<mox_memory_buffer*>(mox_malloc_zeroed(sizeof(mox_memory_buffer)));
  // Until the buffer is attached to the descriptor it belongs to this function, so it is freed
  // here together with whichever of the two was allocated.
  if (d == nullptr || memory == nullptr) {
    free(contents);
    free(memory);
    if (d != nullptr) _mox_delete_descriptor(d);
    return nullptr;
  }
  memory->byte_count = static_cast<mox_size>(contents_size);
  memory->buffer = contents;
  memory->capacity = contents_size;
  d->file_name = "<in-memory>";
  d->target = templ.target;
  d->stream = memory;
  d->flags = FILE_IN_MEMORY;
  d->direction = MOX_DIRECTION_READ;
  d->mtime = static_cast<int32_t>(time(nullptr));
  d->mtime_known = true;
  if (load_bias != nullptr) *load_bias = bias;
  return d;
}

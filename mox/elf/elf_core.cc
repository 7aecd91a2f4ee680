// Sections made from program headers, and core-file notes read into pseudo sections and into
// the core data of the file. Notes come from the file: every size is checked so that nothing
// is read outside the note data.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_segments.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Thread id of the last QNX status note read; it carries over between files.
int32_t last_qnx_thread_id = 0;

// Architecture families whose register notes are numbered from 32 rather than 33.
constexpr int32_t low_register_note_families[] = {6, 31};


// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. The sum is 64-bit so that a 32-bit size
// near its maximum, such as 0xfffffffd, becomes 0x100000000 instead of wrapping to 0.
uint64_t round4(uint64_t value) { return (value + 3) & ~static_cast<uint64_t>(3); }

// The length is tested first because the name is raw note data that may be shorter than the
// prefix. Bytes after the prefix are allowed, so "NetBSD-CORE@5" matches "NetBSD-CORE".
bool name_starts(const elf_core_note& note, const char* prefix) {
  size_t length = strlen(prefix);
  return note.name_size >= length && memcmp(note.name, prefix, length) == 0;
}

// Records only where the bytes lie in the file; none are read here. Callers that want a single
// section of a name must look it up first, as they do for the plain names.
mox_section* make_note_section(mox_descriptor& d, const char* name, uint32_t size,
                               mox_file_offset position, unsigned alignment_power) {
  mox_section* s = mox_make_section_anyway_with_flags(&d, name, SEC_CONTENTS);
  if (s == nullptr) return nullptr;
  s->size = size;
  s->file_position = position;
  s->alignment_power = alignment_power;
  return s;
}

// Makes "kind/thread" for the thread of the last status note, and with plain_too also a section
// under the bare kind. The bare one is made only if there is none yet, so the first thread to ask
// for it keeps it.
bool qnx_thread_section(mox_descriptor& d, const char* kind, bool plain_too,
                        const elf_core_note& note) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s/%ld", kind, static_cast<long>(last_qnx_thread_id));
  char* name = mox_alloc_string(&d, buffer);
  if (name == nullptr ||
      make_note_section(d, name, note.descriptor_size, note.descriptor_position, 2) == nullptr) {
    return false;
  }
  if (plain_too && mox_get_section_by_name(&d, kind) == nullptr &&
      make_note_section(d, kind, note.descriptor_size, note.descriptor_position, 2) == nullptr) {
    return false;
  }
  return true;
}

// The thread and process ids are stored before a section is made, since
// _mox_elf_core_pseudo_section builds the section's name from them.
bool netbsd_note(mox_descriptor& d, const elf_core_note& note) {
  elf_file_data* ed = elf_data(d);
  const mox_swap_set& s = d.target->header;
  const auto* at = static_cast<const char*>(memchr(note.name, '@', note.name_size));
  if (at != nullptr) {
    int64_t thread = 0;
    // The digits need not end in a null, so the name's size bounds the scan. Stopping once the
    // value passes 0x7fffffff keeps the 64-bit sum from overflowing, however many digits follow.
    for (const char* p = at + 1;
         p < note.name + note.name_size && *p >= '0' && *p <= '9' && thread <= 0x7fffffff; p++) {
      thread = thread * 10 + (*p - '0');
    }
    ed->core_thread_id = static_cast<int32_t>(thread);
  }
  if (note.type == 1) {
    // A field is read only if the descriptor reaches its end: the word at 8 needs 12 bytes, the
    // one at 80 needs 84. A shorter note still gets its section.
    if (note.descriptor_size >= 12) {
      ed->core_signal = static_cast<int32_t>(s.get_32(note.descriptor + 8));
    }
    if (note.descriptor_size >= 84) {
      ed->core_pid = static_cast<int32_t>(s.get_32(note.descriptor + 80));
    }
    if (note.descriptor_size > 124) {
      // The command is cut at 31 bytes or at the descriptor's end, whichever comes first: a
      // descriptor of 130 bytes leaves room for 6.
      size_t room = note.descriptor_size - 124;
      ed->core_command = _mox_elf_core_copy_string(d, note.descriptor + 124, room < 31 ? room : 31);
    }
    return _mox_elf_core_pseudo_section(d, ".note.netbsdcore.procinfo", note.descriptor_size,
                                        note.descriptor_position);
  }
  // Other types below 32 are accepted and ignored; from 32 on, the meaning of a type depends on
  // the architecture.
  if (note.type < 32) return true;
  int32_t family = d.architecture != nullptr ? d.architecture->arch_code : 0;
  uint32_t first = 33;
  for (int32_t low : low_register_note_families) {
    if (family == low) first = 32;
  }
  // Registers are at the family's first number and the second set two above it: 32 and 34 for the
  // listed families, 33 and 35 for the rest. Other numbers are skipped without error.
  if (note.type == first) {
    return _mox_elf_core_pseudo_section(d, ".reg", note.descriptor_size,
                                        note.descriptor_position);
  }
  if (note.type == first + 2) {
    return _mox_elf_core_pseudo_section(d, ".reg2", note.descriptor_size,
                                        note.descriptor_position);
  }
  return true;
}

// The notes depend on their order: a status note (8) sets the thread id under which the register
// notes (9 and 10) after it are filed.
bool qnx_note(mox_descriptor& d, const elf_core_note& note) {
  elf_file_data* ed = elf_data(d);
  const mox_swap_set& s = d.target->data;
  switch (note.type) {
    case 7:
      return make_note_section(d, ".qnx_core_info", note.descriptor_size,
                               note.descriptor_position, 2) != nullptr;
    case 8: {
      // The last field read is the 16-bit one at 14, hence 16 bytes. A shorter note is skipped and
      // leaves the current thread id as it was.
      if (note.descriptor_size < 16) return true;
      ed->core_pid = static_cast<int32_t>(s.get_32(note.descriptor));
      last_qnx_thread_id = static_cast<int32_t>(s.get_32(note.descriptor + 4));
      auto kind = static_cast<int8_t>(note.descriptor[8]);
      int32_t signal = s.get_signed_16(note.descriptor + 14);
      // A thread with a positive signal becomes the core's thread, and a later one replaces it.
      if (signal > 0) {
        ed->core_signal = signal;
        ed->core_thread_id = last_qnx_thread_id;
      }
      // The byte is taken as signed, so a set top bit (0x80 reads as -128) also makes this the
      // core's thread, even without a signal.
      if (kind < 0) ed->core_thread_id = last_qnx_thread_id;
      return qnx_thread_section(d, ".qnx_core_status", true, note);
    }
    case 9:
    case 10:
      // The plain ".reg" or ".reg2" is made only for the core's thread, so readers of the plain
      // name don't get the registers of some other thread.
      return qnx_thread_section(d, note.type == 9 ? ".reg" : ".reg2",
                                last_qnx_thread_id == ed->core_thread_id, note);
    default:
      return true;
  }
}

// Status and process notes have a layout that varies by target, so they go to the back end's
// hooks. A missing hook skips the note, and a hook's result does not stop the walk.
bool other_note(mox_descriptor& d, const elf_core_note& note) {
  const elf_backend_record* back_end = elf_backend_of(d);
  switch (note.type) {
    case NT_PRSTATUS:
      if (back_end->prstatus_note_hook != nullptr) back_end->prstatus_note_hook(d, &note);
      return true;
    case NT_PRPSINFO:
    case NT_PSINFO:
      if (back_end->psinfo_note_hook != nullptr) back_end->psinfo_note_hook(d, &note);
      return true;
    case NT_FPREGSET:
      return _mox_elf_core_pseudo_section(d, ".reg2", note.descriptor_size,
                                          note.descriptor_position);
    case NT_AUXV:
      // The alignment follows the address size: 32 bits give power 2 (4 bytes), 64 bits give power
      // 3 (8 bytes).
      return make_note_section(d, ".auxv", note.descriptor_size, note.descriptor_position,
                               back_end->class_info->address_bits / 32 + 1) != nullptr;
    case NT_PRXFPREG:
      // The size of 6 counts the null after "LINUX", and the comparison covers it too.
      if (note.name_size == 6 && memcmp(note.name, "LINUX", 6) == 0) {
        return _mox_elf_core_pseudo_section(d, ".reg-xfp", note.descriptor_size,
                                            note.descriptor_position);
      }
      return true;
    default:
      return true;
  }
}

// Gives the stem of a segment's section names; null sends the caller to the back end's hook.
const char* segment_kind(uint32_t type) {
  switch (type) {
    case PT_NULL: return "null";
    case PT_LOAD: return "load";
    case PT_DYNAMIC: return "dynamic";
    case PT_INTERP: return "interp";
    case PT_NOTE: return "note";
    case PT_SHLIB: return "shlib";
    case PT_PHDR: return "phdr";
    case PT_GNU_EH_FRAME: return "eh_frame_hdr";
    case PT_GNU_STACK: return "stack";
    case PT_GNU_RELRO: return "relro";
    default: return nullptr;
  }
}

}  // namespace

// Stops at the first null or at the limit, so the source need not be terminated. The copy has a
// byte more for its own null and is allocated on the descriptor; null is returned if that fails.
char* _mox_elf_core_copy_string(mox_descriptor& d, const uint8_t* start, size_t limit) {
  size_t length = 0;
  while (length < limit && start[length] != 0) length++;
  auto* copy = static_cast<char*>(mox_alloc(&d, length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, start, length);
  copy[length] = 0;
  return copy;
}

bool _mox_elf_core_pseudo_section(mox_descriptor& d, const char* kind, uint32_t size,
                                  mox_file_offset position) {
  elf_file_data* ed = elf_data(d);
  // Thread 2 of process 100 gives 2 * 65536 + 100, so ".reg/131172"; with no thread the id is just
  // the process id. The arithmetic is unsigned because shifting a large or negative thread id must
  // not overflow.
  auto id = static_cast<int32_t>((static_cast<uint32_t>(ed->core_thread_id) << 16) +
                                 static_cast<uint32_t>(ed->core_pid));
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s/%d", kind, id);
  char* name = mox_alloc_string(&d, buffer);
  if (name == nullptr || make_note_section(d, name, size, position, 2) == nullptr) return false;
  // The first note of a kind also gets the plain name; later ones have only the numbered one.
  if (mox_get_section_by_name(&d, kind) == nullptr &&
      make_note_section(d, kind, size, position, 2) == nullptr) {
    return false;
  }
  return true;
}

bool elf_read_core_notes(mox_descriptor& d, const uint8_t* notes, uint32_t size,
                         mox_file_offset position) {
  const mox_swap_set& s = d.target->header;
  uint64_t at = 0;
  // A note starts with three 4-byte words. Fewer than 12 bytes left over end the walk without an
  // error.
  while (at + 12 <= size) {
    elf_core_note note;
    note.name_size = s.get_32(notes + at);
    note.descriptor_size = s.get_32(notes + at + 4);
    note.type = s.get_32(notes + at + 8);
    uint64_t name_start = at + 12;
    // Name and descriptor are padded to 4 bytes: at 0, a 5-byte name puts the descriptor at 12 + 8
    // = 20, and a 6-byte descriptor puts the next note at 28. The check below uses the unpadded
    // descriptor size, so a last note may lack its padding.
    uint64_t descriptor_start = name_start + round4(note.name_size);
    uint64_t next = descriptor_start + round4(note.descriptor_size);
    // A note running past the data ends the walk.
    if (descriptor_start > size || descriptor_start + note.descriptor_size > size) break;
    note.name = reinterpret_cast<const char*>(notes + name_start);
    note.descriptor = notes + descriptor_start;
    note.descriptor_position = position + static_cast<mox_file_offset>(descriptor_start);
    bool ok;
    if (name_starts(note, "NetBSD-CORE")) {
      ok = netbsd_note(d, note);
    } else if (name_starts(note, "QNX")) {
      ok = qnx_note(d, note);
    } else {
      ok = other_note(d, note);
    }
    if (!ok) return false;
    at = next;
  }
  return true;
}

// A type without a known name and without a back-end hook makes no section, which is not a
// failure.
bool _mox_elf_sections_from_segment(mox_descriptor& d, elf_internal_segment_header* header,
                                    int index) {
  const char* kind = segment_kind(header->type);
  if (kind == nullptr) {
    const elf_backend_record* back_end = elf_backend_of(d);
    if (back_end->section_from_segment_hook == nullptr) return true;
    return back_end->section_from_segment_hook(d, header, index, "proc");
  }
  return _mox_elf_make_section_from_segment(d, header, index, kind);
}

bool _mox_elf_make_section_from_segment(mox_descriptor& d, elf_internal_segment_header* header,
                                        int index, const char* kind) {
  // A segment larger in memory than in the file becomes two sections. With index 2, vaddr 0x1000,
  // filesz 0x200 and memsz 0x500, "load2a" covers 0x200 bytes at 0x1000 and "load2b" the other
  // 0x300 at 0x1200. Otherwise one section, "load2", is made.
  bool split = header->memsz != 0 && header->filesz != 0 && header->memsz > header->filesz;
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%s%d%s", kind, index, split ? "a" : "");
  char* name = mox_alloc_string(&d, buffer);
  if (name == nullptr) return false;
  mox_section* s = mox_make_section(&d, name);
  if (s == nullptr) return false;
  s->vma = header->vaddr;
  s->lma = header->paddr;
  s->size = header->filesz;
  s->file_position = header->offset;
  s->alignment_power = mox_floor_log2(header->align);
  mox_flags flags = SEC_CONTENTS;
  if (header->type == PT_LOAD) {
    flags |= SEC_ALLOC | SEC_LOAD;
    if (header->flags & PF_X) flags |= SEC_CODE;
  }
  if (!(header->flags & PF_W)) flags |= SEC_READONLY;
  s->flags = flags;
  if (split) {
    snprintf(buffer, sizeof buffer, "%s%db", kind, index);
    name = mox_alloc_string(&d, buffer);
    if (name == nullptr) return false;
    mox_section* b = mox_make_section(&d, name);
    if (b == nullptr) return false;
    b->vma = header->vaddr + header->filesz;
    b->lma = header->paddr + header->filesz;
    b->size = header->memsz - header->filesz;
    b->alignment_power = mox_floor_log2(header->align);
    // The second part has no bytes in the file, so it gets neither SEC_CONTENTS nor SEC_LOAD, nor
    // a file position.
    mox_flags bflags = SEC_NO_FLAGS;
    if (header->type == PT_LOAD) {
      bflags |= SEC_ALLOC;
      if (header->flags & PF_X) bflags |= SEC_CODE;
    }
    if (!(header->flags & PF_W)) bflags |= SEC_READONLY;
    b->flags = bflags;
  }
  if (header->type != PT_NOTE || header->filesz == 0) return true;
  // Checked before allocating, so that a damaged header's size cannot ask for memory far beyond
  // the file's length.
  if (!elf_range_in_file(d, header->offset, header->filesz)) {
    mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return false;
  }
  auto* notes = static_cast<uint8_t*>(mox_malloc(header->filesz));
  if (notes == nullptr) return false;
  bool ok = elf_read_at(d, header->offset, notes, header->filesz, MOX_ERROR_FILE_TRUNCATED) &&
            elf_read_core_notes(d, notes, header->filesz, header->offset);
  // The sections made from notes hold file positions and the command is a copy, so neither needs
  // this buffer. A back-end hook must likewise copy what it wants to keep from a note.
  free(notes);
  return ok;
}

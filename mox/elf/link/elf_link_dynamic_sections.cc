// The sections a dynamic link makes in its dynamic-objects file (the GOT, the PLT with its
// relocations and the dynamic BSS, ".dynamic", ".dynsym", ".dynstr", ".hash", ".interp" and
// the version sections), entries appended to ".dynamic", which output sections get a section
// symbol in ".dynsym", and the first section of the output's TLS segment.

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Makes a link-made section; a section of that name already in the file (an input that
// holds sections of these names itself) refuses the link.
mox_section* make_section(mox_descriptor& d, const char* name, mox_flags flags,
                          uint32_t alignment_power) {
  mox_section* s = mox_make_section_with_flags(&d, name, flags);
  if (s == nullptr) {
    // The lookup tells a name already taken from any other failure, which keeps the error set
    // where it arose.
    if (mox_get_section_by_name(&d, name) != nullptr) mox_set_error(MOX_ERROR_BAD_VALUE);
    return nullptr;
  }
  s->alignment_power = alignment_power;
  return s;
}

bool is_regular_elf_input(const mox_descriptor* d) {
  return elf_link_is_elf_input(d) && !(d->flags & FILE_DYNAMIC);
}

// Capacity, in entries, of a ".dynamic" buffer holding `count` entries: the buffer doubles
// as it fills, so the capacity follows from the count alone.
uint64_t dynamic_capacity(uint64_t count) {
  // The result is 8 for counts up to 8, 16 for 9 to 16, and so on. No separate field records the
  // capacity, so each buffer of ".dynamic" must be allocated with exactly this many entries.
  uint64_t capacity = 8;
  while (capacity < count) capacity *= 2;
  return capacity;
}

}  // namespace

const elf_backend_record* elf_link_back_end(const elf_link_table& table, mox_descriptor& holder) {
  const mox_target_vector* creator = table.root.creator;
  // Only an ELF vector's back_end pointer can be read as an ELF back-end record, hence the check
  // of the flavour first.
  if (creator != nullptr && creator->flavour == MOX_FLAVOUR_ELF && creator->back_end != nullptr) {
    return creator->back_end;
  }
  return elf_backend_of(holder);
}

mox_section* elf_link_dynobj_section(mox_link_info* info, const char* name) {
  elf_link_table* table = elf_link_table_of(info);
  // Null covers three cases alike: no ELF link table, no holder chosen yet, and no section of that
  // name.
  if (table == nullptr || table->dynobj == nullptr) return nullptr;
  return mox_get_section_by_name(table->dynobj, name);
}

bool _mox_elf_link_create_got(mox_descriptor& d, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  mox_section* existing = mox_get_section_by_name(&d, ".got");
  // A second request is answered by the GOT already made, so callers need not coordinate. A ".got"
  // that came with the input lacks the flag, goes on to make_section and is refused there.
  if (existing != nullptr && (existing->flags & SEC_LINKER_CREATED)) return true;
  const elf_backend_record* back_end = elf_link_back_end(*table, d);
  uint32_t alignment;
  // Alignments are powers of two: 2 gives 4-byte slots and 3 gives 8-byte slots, matching the
  // address size.
  switch (back_end->class_info->address_bits) {
    case 32: alignment = 2; break;
    case 64: alignment = 3; break;
    default:
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
  }
  const mox_flags flags = back_end->dynamic_section_flags;
  mox_section* last = make_section(d, ".got", flags, alignment);
  if (last == nullptr) return false;
  // From here on `last` is the section that holds the reserved words: ".got.plt" where the back
  // end keeps the two apart, otherwise ".got". The symbol and the reserved size below both go to
  // it.
  if (elf_backend_has(back_end, ELF_BACKEND_SEPARATE_GOT_PLT)) {
    last = make_section(d, ".got.plt", flags, alignment);
    if (last == nullptr) return false;
  }
  if (elf_backend_has(back_end, ELF_BACKEND_GOT_SYMBOL_WANTED)) {
    // The symbol names the start of the table the reserved words begin.
    table->got_symbol = _mox_elf_link_define_section_symbol(d, info, last, "_GLOBAL_OFFSET_TABLE_");
    if (table->got_symbol == nullptr) return false;
  }
  // The reserved words come first, so slots handed out later start after them.
  last->size = back_end->got_reserved_bytes;
  return true;
}

bool _mox_elf_link_create_dynstr(mox_descriptor& d, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  // The holder is chosen once and kept, since every later lookup of a link-made section goes
  // through it.
  if (table->dynobj == nullptr) {
    // A shared object gives its sections up when it is loaded: the link's own sections go
    // into the first regular input when there is one.
    mox_descriptor* holder = &d;
    // If no regular ELF input is found, the shared object itself stays the holder.
    if (d.flags & FILE_DYNAMIC) {
      for (mox_descriptor* i = info->input_descriptors; i != nullptr; i = i->next_link_input) {
        if (is_regular_elf_input(i)) {
          holder = i;
          break;
        }
      }
    }
    table->dynobj = holder;
  }
  // Tested apart from the holder, because either one can be present without the other.
  if (table->dynstr == nullptr) {
    table->dynstr = elf_string_table_create();
    if (table->dynstr == nullptr) return false;
  }
  return true;
}

bool _mox_elf_link_create_dynamic(mox_descriptor& d, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  // The flag is set only at the very end. After a failure partway it is still clear, and another
  // call would be refused at the first name already made, so a failure here has to end the link.
  if (table->dynamic_sections_created) return true;
  if (!_mox_elf_link_create_dynstr(d, info)) return false;
  // The sections go into the chosen holder, which need not be the file passed in.
  mox_descriptor& dynobj = *table->dynobj;
  const elf_backend_record* back_end = elf_link_back_end(*table, dynobj);
  const elf_class_info* cls = back_end->class_info;
  const mox_flags flags = back_end->dynamic_section_flags;
  // Used for the tables that are not written at run time. ".dynamic" takes the back end's flags as
  // they are, so whether it is writable is the back end's choice.
  const mox_flags plain = flags | SEC_READONLY;
  const uint32_t align = cls->file_align_log2;

  // Only an executable names its interpreter; a shared object is loaded by one that is already
  // running.
  if (elf_link_is_executable(info) && make_section(dynobj, ".interp", plain, 0) == nullptr) {
    return false;
  }
  if (!table->settings.traditional_format) {
    mox_section* header = make_section(dynobj, ".eh_frame_hdr", plain, 2);
    if (header == nullptr) return false;
    // Kept in the table so that the code for the frame header can reach the section without a
    // search by name.
    table->eh_info.header_section = header;
  }
  if (make_section(dynobj, ".gnu.version_d", plain, align) == nullptr ||
      make_section(dynobj, ".gnu.version", plain, 1) == nullptr ||
      make_section(dynobj, ".gnu.version_r", plain, align) == nullptr) {
    return false;
  }
  mox_section* dynsym = make_section(dynobj, ".dynsym", plain, align);
  if (dynsym == nullptr) return false;
  dynsym->entry_size = cls->symbol_size;
  if (make_section(dynobj, ".dynstr", plain, 0) == nullptr) return false;
  mox_section* dynamic = make_section(dynobj, ".dynamic", flags, align);
  if (dynamic == nullptr) return false;
  dynamic->entry_size = cls->dynamic_entry_size;
  if (_mox_elf_link_define_section_symbol(dynobj, info, dynamic, "_DYNAMIC") == nullptr) {
    return false;
  }
  mox_section* hash = make_section(dynobj, ".hash", plain, align);
  if (hash == nullptr) return false;
  hash->entry_size = cls->hash_entry_size;
  // The entry size also goes straight into the ELF header record, in addition to the section's own
  // field.
  elf_section_data(hash)->this_header.entry_size = cls->hash_entry_size;
  // The hook runs after the generic sections, so it can look them up, and before the flag is set,
  // so its failure leaves the set marked as not created.
  if (back_end->make_dynamic_sections_hook != nullptr &&
      !back_end->make_dynamic_sections_hook(dynobj, info)) {
    return false;
  }
  table->dynamic_sections_created = true;
  return true;
}

bool _mox_elf_link_create_plt(mox_descriptor& d, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  const elf_backend_record* back_end = elf_link_back_end(*table, d);
  const elf_class_info* cls = back_end->class_info;
  const mox_flags flags = back_end->dynamic_section_flags;
  mox_flags plt_flags = flags | SEC_CODE;
  if (elf_backend_has(back_end, ELF_BACKEND_PLT_WRITE_PROTECTED)) plt_flags |= SEC_READONLY;
  if (elf_backend_has(back_end, ELF_BACKEND_PLT_UNLOADED)) {
    // Starts again from the plain flags and so drops the code and read-only bits set above. The
    // PLT then occupies no file contents and is not loaded from the file.
    plt_flags = flags & ~(SEC_LOAD | SEC_CODE | SEC_CONTENTS);
  }
  // The alignment power is packed into four bits of the back end's flags, so it ranges from 0 to
  // 15; a value of 4 means 16 bytes.
  const uint32_t plt_align = (back_end->flags >> ELF_BACKEND_PLT_ALIGN_SHIFT) & 0xf;
  mox_section* plt = make_section(d, ".plt", plt_flags, plt_align);
  if (plt == nullptr) return false;
  if (elf_backend_has(back_end, ELF_BACKEND_PLT_SYMBOL_WANTED)) {
    table->plt_symbol = _mox_elf_link_define_section_symbol(d, info, plt, "_PROCEDURE_LINKAGE_TABLE_");
    if (table->plt_symbol == nullptr) return false;
  }
  // The relocation sections are named after the record format the back end uses, with or without
  // an addend, and the same choice serves both the PLT and the dynamic BSS.
  const bool rela = elf_backend_has(back_end, ELF_BACKEND_RELA_BY_DEFAULT);
  if (make_section(d, rela ? ".rela.plt" : ".rel.plt", flags | SEC_READONLY,
                   cls->file_align_log2) == nullptr) {
    return false;
  }
  // Harmless if the GOT was made earlier in this file, as the call then returns at once.
  if (!_mox_elf_link_create_got(d, info)) return false;
  if (elf_backend_has(back_end, ELF_BACKEND_DYNBSS_WANTED)) {
    // Space for variables copied out of shared objects; it has no contents, hence neither SEC_LOAD
    // nor the back end's flags.
    if (make_section(d, ".dynbss", SEC_ALLOC | SEC_LINKER_CREATED, 0) == nullptr) return false;
    // Copy relocations belong to executables, so a shared object gets no section for them.
    if (!elf_link_is_shared(info) &&
        make_section(d, rela ? ".rela.bss" : ".rel.bss", flags | SEC_READONLY,
                     cls->file_align_log2) == nullptr) {
      return false;
    }
  }
  return true;
}

bool _mox_elf_link_append_dt_entry(mox_link_info* info, uint32_t tag, mox_vma value) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  mox_section* dynamic = elf_link_dynobj_section(info, ".dynamic");
  MOX_ASSERT(dynamic != nullptr);
  if (dynamic == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  if (tag == DT_TEXTREL && elf_link_is_shared(info) && table->settings.warn_shared_textrel) {
    mox_error_handler("warning: creating a DT_TEXTREL in a shared object.");
  }
  mox_descriptor& dynobj = *table->dynobj;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  const uint32_t entry_size = cls->dynamic_entry_size;
  // The section size is the only record of how many entries there are, so nothing else may change
  // it while entries are still being appended.
  const uint64_t count = dynamic->size / entry_size;
  // The new size must fit in 32 bits; the check is made before anything changes, so a refused
  // entry leaves the section as it was.
  if ((count + 1) * entry_size > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  // Growth happens exactly when the count reaches a full buffer. With 7 entries the eighth still
  // fits; with 8 the capacity is 8, the ninth does not fit, and a buffer for 16 is made. Pointers
  // into the old contents are stale after that.
  if (dynamic->contents == nullptr || count + 1 > dynamic_capacity(count)) {
    // The old buffer stays with the file's memory; the next is twice its size.
    uint64_t capacity = dynamic_capacity(count + 1);
    auto* grown = static_cast<uint8_t*>(mox_alloc_zeroed(&dynobj, capacity * entry_size));
    if (grown == nullptr) return false;
    if (dynamic->contents != nullptr && count != 0) {
      memcpy(grown, dynamic->contents, count * entry_size);
    }
    dynamic->contents = grown;
  }
  elf_internal_dynamic_entry entry{tag, value};
  // Entries are kept in file form from the start, in the class and byte order of the holder.
  // fix_dynamic_strings reads them back with the same class.
  cls->swap_dynamic_out(dynobj, &entry, dynamic->contents + count * entry_size);
  dynamic->size = static_cast<mox_size>((count + 1) * entry_size);
  return true;
}

bool _mox_elf_link_skip_section_dynsym(mox_descriptor&, mox_link_info* info, mox_section& s) {
  // A section of any other type, such as a symbol or string table, gets no section symbol. The
  // three listed types go on to the test by name.
  switch (elf_section_data(&s)->this_header.type) {
    case SHT_PROGBITS:
    case SHT_NOBITS:
    case SHT_NULL: break;
    default: return true;
  }
  // The link's own tables are reached through .dynamic and need no section symbol.
  if (strcmp(s.name, ".got") == 0 || strcmp(s.name, ".got.plt") == 0 ||
      strcmp(s.name, ".plt") == 0) {
    // The name alone does not decide. The section is skipped only if the link's own section was
    // placed in it; an output ".got" that holds just input data keeps its symbol.
    mox_section* made = elf_link_dynobj_section(info, s.name);
    return made != nullptr && (made->flags & SEC_LINKER_CREATED) && made->output_section == &s;
  }
  return false;
}

mox_section* _mox_elf_link_pick_output_section(mox_descriptor& output, mox_link_info* info) {
  mox_section* first = output.first_section;
  while (first != nullptr && !(first->flags & SEC_THREAD_LOCAL)) first = first->next;
  uint32_t alignment = 0;
  // Only the unbroken run of thread-local sections from the first one counts. If ".tdata" has
  // power 2 and the ".tbss" after it has power 4, ".tdata" is raised to 4, that is 16 bytes.
  for (mox_section* s = first; s != nullptr && (s->flags & SEC_THREAD_LOCAL); s = s->next) {
    if (s->alignment_power > alignment) alignment = s->alignment_power;
  }
  // The segment starts at its first section, which must carry the largest alignment.
  if (first != nullptr) first->alignment_power = alignment;
  elf_link_table* table = elf_link_table_of(info);
  // Stored even when it is null, which tells later steps that the output has no TLS segment.
  if (table != nullptr) table->tls_section = first;
  return first;
}

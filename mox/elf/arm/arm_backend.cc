// The hooks that run whenever an ARM file is read or written: per-file and per-section
// data, recognition with the machine from the architecture note, processor-specific section
// types, note flags, the output file header, the exception-index segment and core notes.

#include "mox/elf/arm/arm_backend.h"

#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/elf/arm/arm_arch.h"
#include "mox/elf/arm/arm_attributes.h"
#include "mox/elf/arm/arm_link.h"
#include "mox/elf/elf_layout.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/link/elf_vxworks.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

constexpr uint32_t SHT_ARM_EXIDX = 0x70000001;
constexpr uint32_t SHT_ARM_PREEMPTMAP = 0x70000002;
constexpr uint32_t SHT_ARM_ATTRIBUTES = 0x70000003;
// The same number as `SHT_ARM_EXIDX`, but this one is a program header type and the other a
// section header type, so they are not interchangeable.
constexpr uint32_t PT_ARM_EXIDX = 0x70000001;
constexpr mox_flags note_link_once_flags = 0x1a0000;  // SEC_LINK_ONCE, same contents
constexpr const char* arch_note_section = ".note.gnu.arm.ident";

// The private data of files and sections is cast to ARM records on the strength of this test. A
// further ARM back end must be added here, or the lookups return null for its files.
bool is_arm_back_end(const elf_backend_record* b) {
  return b == &elf32_arm_backend || b == &elf32_arm_vxworks_backend ||
         b == &elf32_arm_symbian_backend;
}

mox_section* loaded_exidx_section(mox_descriptor& d) {
  mox_section* s = mox_get_section_by_name(&d, ".ARM.exidx");
  // A section that exists but is not loaded counts as absent. The segment count and the segment
  // itself both use this function, so they agree.
  return s != nullptr && (s->flags & SEC_LOAD) ? s : nullptr;
}

}  // namespace

elf32_arm_file_data* elf32_arm_data(const mox_descriptor& d) {
  // `private_data` is an untyped pointer, and these tests are what make the cast below valid. Null
  // therefore means "not an ARM object file", and callers must be ready for it.
  if (d.target == nullptr || d.target->flavour != MOX_FLAVOUR_ELF ||
      d.format != MOX_FORMAT_OBJECT || d.private_data == nullptr ||
      !is_arm_back_end(d.target->back_end)) {
    return nullptr;
  }
  return static_cast<elf32_arm_file_data*>(d.private_data);
}

bool elf32_arm_new_file_data(mox_descriptor& d) {
  auto* ad = mox_alloc_object<elf32_arm_file_data>(&d);
  if (ad == nullptr) return false;
  d.private_data = ad;
  return true;
}

// Each ARM section's record hangs on the section itself, so a section of any open
// descriptor finds its record directly; "unlinking" only hides it from that lookup.
bool elf32_arm_new_section_record(mox_descriptor& d, mox_section& s) {
  auto* rec = mox_alloc_object<elf32_arm_section_record>(&d);
  if (rec == nullptr) return false;
  rec->linked = true;
  s.private_data = rec;
  // The generic step runs last, on a section that already holds its ARM record. Its result decides
  // whether the section is accepted.
  return _mox_elf_new_section_record(d, s);
}

elf32_arm_section_record* elf32_arm_section_record_of(const mox_section* s) {
  if (s == nullptr || s->owner == nullptr || s->owner->target == nullptr ||
      s->owner->target->flavour != MOX_FLAVOUR_ELF ||
      !is_arm_back_end(s->owner->target->back_end) || s->private_data == nullptr) {
    return nullptr;
  }
  auto* rec = static_cast<elf32_arm_section_record*>(s->private_data);
  // A record that has been unlinked looks the same to callers as one that never existed.
  return rec->linked ? rec : nullptr;
}

void elf32_arm_unlink_section(mox_section* s) {
  elf32_arm_section_record* rec = elf32_arm_section_record_of(s);
  // The lookup returns null for an unlinked record, so a second call does nothing.
  if (rec != nullptr) rec->linked = false;
}

bool elf32_arm_close_file(mox_descriptor& d) {
  // The sections are walked before the generic close, so the walk does not depend on what that
  // leaves behind.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) elf32_arm_unlink_section(s);
  return _mox_elf_close_file(d);
}

bool elf32_arm_recognise_file(mox_descriptor& d) {
  uint32_t machine = arm_machine_from_note(d, arch_note_section);
  // The note takes precedence; the header flag is consulted only when the note yields no machine.
  // If both say nothing, 0 is passed on. The file is accepted in each case.
  if (machine == 0 && (elf_data(d)->header.flags & 0x800) != 0) machine = 11;
  mox_default_set_architecture(d, MOX_ARCH_ARM, machine);
  return true;
}

bool elf32_arm_section_from_header(mox_descriptor& d, elf_internal_section_header* header,
                                   const char* name, uint32_t index) {
  switch (header->type) {
    case SHT_ARM_EXIDX:
    case SHT_ARM_PREEMPTMAP:
      return _mox_elf_make_section_from_header(d, header, name, index);
    case SHT_ARM_ATTRIBUTES:
      // The section has to be made first. After that, attributes that could not be read reject the
      // header, so the error reaches the caller.
      if (!_mox_elf_make_section_from_header(d, header, name, index)) return false;
      return elf32_arm_read_attributes_section(d, header);
    default:
      // Other processors' types mean nothing here; types of the OS range the generic code
      // does not handle itself (the `.gnu.hash` table of shared objects) are plain sections.
      if (header->type >= 0x70000000 && header->type <= 0x7fffffff) return false;
      return _mox_elf_make_section_from_header(d, header, name, index);
  }
}

bool elf32_arm_note_section_flags(mox_flags* flags, const elf_internal_section_header* header) {
  // The flags are added to those already collected, and sections other than notes are left as they
  // are.
  if (header->type == SHT_NOTE) *flags |= note_link_once_flags;
  return true;
}

bool elf32_arm_set_section_type(mox_descriptor&, elf_internal_section_header* header,
                                mox_section& s) {
  const char* name = s.name;
  // A section whose contents were dropped (a copy that keeps only debugging data) has no
  // bytes in the file whatever its name: its header must not claim any.
  if (name == nullptr || header->type == SHT_NOBITS) return true;
  static constexpr char linkonce_prefix[] = ".gnu.linkonce.armexidx.";
  // The size of the array includes its NUL. Subtracting one compares only the prefix, so any name
  // that continues after it matches.
  if (strcmp(name, ".ARM.exidx") == 0 ||
      strncmp(name, linkonce_prefix, sizeof linkonce_prefix - 1) == 0) {
    header->type = SHT_ARM_EXIDX;
    // The type and the link-order flag are set together for both forms of the name.
    header->flags |= SHF_LINK_ORDER;
  } else if (strcmp(name, ".ARM.attributes") == 0) {
    header->type = SHT_ARM_ATTRIBUTES;
  }
  return true;
}

void elf32_arm_adjust_file_header(mox_descriptor& d, mox_link_info* info) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return;
  // The top byte of the flags decides: 0x05000000 >> 24 is 5 and gives 0, while flags with a zero
  // top byte give 97.
  ed->header.ident[EI_OSABI] = (ed->header.flags >> 24) == 0 ? 97 : 0;
  ed->header.ident[EI_OSABI + 1] = 0;
  // 0x800000 is bit 23, below the byte tested above, so setting it does not affect that choice.
  // `info` may be null, in which case the flag is left alone.
  if (info != nullptr && elf32_arm_link_wants_be8(info)) ed->header.flags |= 0x800000;
}

bool elf32_arm_finish_output_file(mox_descriptor& d, bool) {
  return arm_update_arch_note(d, arch_note_section);
}

// The VxWorks writer also links the unloaded PLT relocations of a linked executable.
bool elf32_arm_vxworks_finish_output_file(mox_descriptor& d, bool made_by_linker) {
  bool ok = elf32_arm_finish_output_file(d, made_by_linker);
  // This runs even when updating the note failed; the saved result still reports that failure.
  elf_vxworks_link_unloaded_relocs(d);
  return ok;
}

void elf32_arm_symbian_prepare_output_file(mox_descriptor& d, mox_link_info*) {
  d.flags &= ~FILE_DEMAND_PAGED;
}

int elf32_arm_extra_segment_count(mox_descriptor& d) {
  // Must match `elf32_arm_add_exidx_segment`, which adds one segment under the same condition.
  return loaded_exidx_section(d) != nullptr ? 1 : 0;
}

bool elf32_arm_add_exidx_segment(mox_descriptor& d, mox_link_info*) {
  mox_section* exidx = loaded_exidx_section(d);
  if (exidx == nullptr) return true;
  elf_file_data* ed = elf_data(d);
  for (elf_segment_plan* p = ed->segment_plans; p != nullptr; p = p->next) {
    // The plans may already contain such a segment, and a second one would describe the same
    // section again.
    if (p->type == PT_ARM_EXIDX) return true;
  }
  elf_segment_plan* plan = elf_new_segment_plan(d, PT_ARM_EXIDX, 1);
  if (plan == nullptr) return false;
  plan->sections[0] = exidx;
  plan->section_count = 1;
  // The new plan goes to the front of the list, so no walk to the end is needed.
  plan->next = ed->segment_plans;
  ed->segment_plans = plan;
  return true;
}

bool elf32_arm_symbian_add_dynamic_segment(mox_descriptor& d, mox_link_info* info) {
  // Without a `.dynamic` section only the exception-index step remains. Otherwise the dynamic plan
  // is put in front first, and an exception-index plan added afterwards ends up before it.
  if (mox_get_section_by_name(&d, ".dynamic") != nullptr) {
    elf_segment_plan* plan = _mox_elf_dynamic_segment_plan(d);
    if (plan == nullptr) return false;
    elf_file_data* ed = elf_data(d);
    plan->next = ed->segment_plans;
    ed->segment_plans = plan;
  }
  return elf32_arm_add_exidx_segment(d, info);
}

bool elf32_arm_read_prstatus_note(mox_descriptor& d, const elf_core_note* note) {
  // The offsets below fit only a descriptor of exactly this size, so the test also keeps the reads
  // within the note.
  if (note->descriptor_size != 148) return false;
  elf_file_data* ed = elf_data(d);
  const mox_swap_set& swaps = d.target->data;
  ed->core_signal = static_cast<int32_t>(swaps.get_16(note->descriptor + 12));
  ed->core_pid = static_cast<int32_t>(swaps.get_32(note->descriptor + 24));
  // The registers take 72 bytes from offset 72 and end at 144, inside the 148 bytes. The section
  // refers to their position in the file; nothing is copied here.
  return _mox_elf_core_pseudo_section(d, ".reg", 72, note->descriptor_position + 72);
}

bool elf32_arm_read_psinfo_note(mox_descriptor& d, const elf_core_note* note) {
  // The two strings fill the end of the descriptor exactly: 28 + 16 = 44, and 44 + 80 = 124.
  if (note->descriptor_size != 124) return false;
  elf_file_data* ed = elf_data(d);
  ed->core_program = _mox_elf_core_copy_string(d, note->descriptor + 28, 16);
  char* command = _mox_elf_core_copy_string(d, note->descriptor + 44, 80);
  if (command != nullptr) {
    size_t length = strlen(command);
    // One trailing space is removed, so "ls -l " becomes "ls -l". The length is tested first
    // because an empty string has no last character.
    if (length != 0 && command[length - 1] == ' ') command[length - 1] = '\0';
  }
  ed->core_command = command;
  return true;
}

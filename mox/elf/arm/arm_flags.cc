// The processor flags of ARM ELF files: the EABI version in the top byte, and below it the
// old ABI's calling and floating-point conventions, which must agree between linked files.

#include "mox/elf/arm/arm_flags.h"

#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/elf/arm/arm_arch.h"
#include "mox/elf/arm/arm_attributes.h"
#include "mox/elf/elf_copy.h"
#include "mox/elf/elf_segments.h"
#include "mox/error.h"
#include "mox/number.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Keeps one flags word per ELF file together with a `flags_set` mark, which tells a word nobody
// has stored from a stored zero. Setting, copying and merging store the word the first time and
// set the mark; once it is set, they restrict, refuse or compare a differing word. Merging first
// settles byte order and attributes, then the EABI version, and only two version 0 words reach the
// bit-by-bit comparison. Printing reads the version first, because the same low bits have
// different meanings under different versions.
constexpr uint32_t EF_ARM_INTERWORK = 0x4;
constexpr uint32_t EF_ARM_APCS_26 = 0x8;
constexpr uint32_t EF_ARM_APCS_FLOAT = 0x10;
constexpr uint32_t EF_ARM_PIC = 0x20;
constexpr uint32_t EF_ARM_NEW_ABI = 0x80;
constexpr uint32_t EF_ARM_OLD_ABI = 0x100;
constexpr uint32_t EF_ARM_SOFT_FLOAT = 0x200;
constexpr uint32_t EF_ARM_VFP_FLOAT = 0x400;
constexpr uint32_t EF_ARM_MAVERICK_FLOAT = 0x800;
// The printer reads this bit and the next one only for versions 4 and 5; in a version 0 word they
// count as unrecognised.
constexpr uint32_t EF_ARM_LE8 = 0x400000;
constexpr uint32_t EF_ARM_BE8 = 0x800000;

uint32_t eabi_version(uint32_t flags) { return flags >> 24; }

}  // namespace

// Once a word is stored, a different request can at most clear the interworking bit. The result is
// true on every path, so a caller can't tell from it whether the request was taken.
bool elf32_arm_set_file_flags(mox_descriptor& d, mox_flags flags) {
  elf_file_data* ed = elf_data(d);
  if (ed == nullptr) return true;
  if (!ed->flags_set || ed->header.flags == flags) {
    ed->header.flags = flags;
    ed->flags_set = true;
    return true;
  }
  // A differing request that carries an EABI version leaves the stored word as it is, without a
  // message.
  if (eabi_version(flags) != 0) return true;
  if (flags & EF_ARM_INTERWORK) {
    mox_error_handler(
        "Warning: Not setting interworking flag of %B since it has already been specified as "
        "non-interworking",
        &d);
  } else {
    mox_error_handler("Warning: Clearing the interworking flag of %B due to outside request",
                      &d);
    // Only this bit changes, whatever else differs: stored 0x24 with a request of 0x20 becomes
    // 0x20, but a request of 0 gives 0x20 too.
    ed->header.flags &= ~EF_ARM_INTERWORK;
  }
  return true;
}

// An output with no word yet, or one with a nonzero EABI version, simply takes the input's word. A
// version 0 output that already has a different word goes through the checks below first.
bool elf32_arm_copy_file_flags(mox_descriptor& input, mox_descriptor& output) {
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  uint32_t flags = in->header.flags;
  uint32_t out_flags = out->header.flags;
  if (out->flags_set && eabi_version(out_flags) == 0 && out_flags != flags) {
    uint32_t differ = out_flags ^ flags;
    // These two bits decide how calls pass data, so no common value exists. The refusal prints
    // nothing and comes before any store, leaving the output untouched.
    if (differ & (EF_ARM_APCS_26 | EF_ARM_APCS_FLOAT)) return false;
    if (differ & EF_ARM_INTERWORK) {
      if (out_flags & EF_ARM_INTERWORK) {
        mox_error_handler(
            "Warning: Clearing the interworking flag of %B because non-interworking code in %B "
            "has been linked with it",
            &output, &input);
      }
      // Interworking survives only if both words have it. The warning above is limited to the case
      // where the output loses it; when just the input had it, the bit is dropped silently.
      flags &= ~EF_ARM_INTERWORK;
    }
    // Position independence also needs both sides: output 0x24 and input 0x04 differ in 0x20, and
    // 0x04 is stored.
    if (differ & EF_ARM_PIC) flags &= ~EF_ARM_PIC;
  }
  out->header.flags = flags;
  out->flags_set = true;
  out->header.ident[EI_OSABI] = in->header.ident[EI_OSABI];
  copy_eabi_attributes(input, output);
  return true;
}

namespace {

// Runs through every check instead of stopping at the first mismatch, so one link reports them
// all. Each test uses the XOR of the two words, which has a bit set exactly where they disagree.
bool old_abi_checks(mox_descriptor& input, mox_descriptor& output, uint32_t in,
                    uint32_t out) {
  bool ok = true;
  if ((in ^ out) & EF_ARM_APCS_26) {
    mox_error_handler("ERROR: %B is compiled for APCS-%d, whereas target %B uses APCS-%d",
                      &input, &output, (in & EF_ARM_APCS_26) ? 26 : 32,
                      (out & EF_ARM_APCS_26) ? 26 : 32);
    ok = false;
  }
  if ((in ^ out) & EF_ARM_APCS_FLOAT) {
    mox_error_handler((in & EF_ARM_APCS_FLOAT)
                          ? "ERROR: %B passes floats in float registers, whereas %B passes "
                            "them in integer registers"
                          : "ERROR: %B passes floats in integer registers, whereas %B passes "
                            "them in float registers",
                      &input, &output);
    ok = false;
  }
  if ((in ^ out) & EF_ARM_VFP_FLOAT) {
    mox_error_handler((in & EF_ARM_VFP_FLOAT)
                          ? "ERROR: %B uses VFP instructions, whereas %B does not"
                          : "ERROR: %B uses FPA instructions, whereas %B does not",
                      &input, &output);
    ok = false;
  }
  if ((in ^ out) & EF_ARM_MAVERICK_FLOAT) {
    mox_error_handler((in & EF_ARM_MAVERICK_FLOAT)
                          ? "ERROR: %B uses Maverick instructions, whereas %B does not"
                          : "ERROR: %B does not use Maverick instructions, whereas %B does",
                      &input, &output);
    ok = false;
  }
  // A software/hardware difference is tolerated when the input has the VFP bit and passes floats
  // in integer registers. Input 0x400 against output 0x600 differs in 0x200 but passes; input 0x0
  // against output 0x200 fails.
  if (((in ^ out) & EF_ARM_SOFT_FLOAT) &&
      ((in & EF_ARM_APCS_FLOAT) || !(in & EF_ARM_VFP_FLOAT))) {
    mox_error_handler((in & EF_ARM_SOFT_FLOAT)
                          ? "ERROR: %B uses software FP, whereas %B uses hardware FP"
                          : "ERROR: %B uses hardware FP, whereas %B uses software FP",
                      &input, &output);
    ok = false;
  }
  // This mismatch only warns and leaves `ok` alone, so it cannot fail the link.
  if ((in ^ out) & EF_ARM_INTERWORK) {
    mox_error_handler((in & EF_ARM_INTERWORK)
                          ? "Warning: %B supports interworking, whereas %B does not"
                          : "Warning: %B does not support interworking, whereas %B does",
                      &input, &output);
  }
  return ok;
}

}  // namespace

bool elf32_arm_merge_file_flags(mox_descriptor& input, mox_descriptor& output) {
  if (!_mox_check_endian_match(&input, &output)) return false;
  if (!elf_is_elf_file(input) || !elf_is_elf_file(output)) return true;
  // Attributes are merged ahead of the early returns below, so files with equal flags words still
  // have them compared.
  if (!elf32_arm_merge_eabi_attributes(input, output)) return false;
  elf_file_data* in = elf_data(input);
  elf_file_data* out = elf_data(output);
  uint32_t in_flags = in->header.flags;
  uint32_t out_flags = out->header.flags;
  if (!out->flags_set) {
    // An input with the first architecture record and zero flags says nothing definite, so the
    // output stays unmarked and a later input can supply its word.
    if (mox_get_architecture_record(&input) == &arm_arch_records[0] && in_flags == 0) return true;
    out->header.flags = in_flags;
    out->flags_set = true;
    if (mox_get_architecture(&input) == mox_get_architecture(&output) &&
        mox_get_architecture_record(&output) == &arm_arch_records[0]) {
      return output.target->set_architecture(output, mox_get_architecture(&input),
                                             mox_get_machine(&input));
    }
    return true;
  }
  if (!arm_combine_machines(input, output)) return false;
  if (in_flags == out_flags) return true;
  if (!(input.flags & FILE_DYNAMIC)) {
    mox_section* first = nullptr;
    for (mox_section* s = input.first_section; s != nullptr; s = s->next) {
      // Glue sections are added to inputs by the linker and carry load, code and contents flags
      // themselves. Without this skip, a file with nothing else would look as if it had code of
      // its own.
      if (strcmp(s->name, ".glue_7") != 0 && strcmp(s->name, ".glue_7t") != 0) {
        first = s;
        break;
      }
    }
    constexpr mox_flags needed = SEC_LOAD | SEC_CODE | SEC_CONTENTS;
    // The first section that isn't glue decides: if it is absent or lacks one of the three flags,
    // the words are not compared.
    if (first == nullptr || (first->flags & needed) != needed) return true;
  }
  uint32_t in_version = eabi_version(in_flags);
  uint32_t out_version = eabi_version(out_flags);
  // Versions 4 and 5 mix freely; any other pair must be equal, so 3 against 4 is an error.
  bool versions_agree = in_version == out_version || (in_version == 4 && out_version == 5) ||
                        (in_version == 5 && out_version == 4);
  if (!versions_agree) {
    mox_error_handler(
        "ERROR: Source object %B has EABI version %d, but target %B has EABI version %d",
        &input, &output, static_cast<int>(in_version), static_cast<int>(out_version));
    return false;
  }
  // The versions agree by now, so a nonzero input version means neither word uses the old ABI's
  // bits.
  if (elf_backend_of(input) == &elf32_arm_vxworks_backend ||
      elf_backend_of(output) == &elf32_arm_vxworks_backend || in_version != 0) {
    return true;
  }
  return old_abi_checks(input, output, in_flags, out_flags);
}

bool elf32_arm_print_file_flags(mox_descriptor& d, FILE* stream) {
  MOX_ASSERT(stream != nullptr);
  if (stream == nullptr) return true;
  _mox_elf_print_file_details(d, stream);
  elf_file_data* ed = elf_data(d);
  // A file without ELF data prints as zero, which reads as version 0 with APCS-32 and FPA.
  uint32_t flags = ed != nullptr ? ed->header.flags : 0;
  fprintf(stream, "private flags = %lx:", static_cast<unsigned long>(flags));
  // Collects the bits the chosen case knows how to name. It stays 0 for version 3 and unknown
  // versions, so there any bit from 2 to 23 is reported as unrecognised.
  uint32_t shown = 0;
  switch (eabi_version(flags)) {
    case 2:
      fputs(" [Version2 EABI]", stream);
      // Here 0x4, 0x8 and 0x10 are not the interworking and APCS bits of version 0, hence the bare
      // numbers.
      fputs((flags & 0x4) ? " [sorted symbol table]" : " [unsorted symbol table]", stream);
      if (flags & 0x8) fputs(" [dynamic symbols use segment index]", stream);
      if (flags & 0x10) fputs(" [mapping symbols precede others]", stream);
      shown = 0x1c;
      break;
    case 4:
    case 5:
      fputs(eabi_version(flags) == 4 ? " [Version4 EABI]" : " [Version5 EABI]", stream);
      if (flags & EF_ARM_BE8) fputs(" [BE8]", stream);
      if (flags & EF_ARM_LE8) fputs(" [LE8]", stream);
      shown = EF_ARM_BE8 | EF_ARM_LE8;
      break;
    case 3:
      fputs(" [Version3 EABI]", stream);
      break;
    case 1:
      fputs(" [Version1 EABI]", stream);
      fputs((flags & 0x4) ? " [sorted symbol table]" : " [unsorted symbol table]", stream);
      shown = 0x4;
      break;
    case 0:
      if (flags & EF_ARM_INTERWORK) fputs(" [interworking enabled]", stream);
      fputs((flags & EF_ARM_APCS_26) ? " [APCS-26]" : " [APCS-32]", stream);
      // The VFP bit wins if the Maverick bit is set as well, and FPA is what remains when neither
      // is.
      if (flags & EF_ARM_VFP_FLOAT) {
        fputs(" [VFP float format]", stream);
      } else if (flags & EF_ARM_MAVERICK_FLOAT) {
        fputs(" [Maverick float format]", stream);
      } else {
        fputs(" [FPA float format]", stream);
      }
      if (flags & EF_ARM_APCS_FLOAT) fputs(" [floats passed in float registers]", stream);
      if (flags & EF_ARM_PIC) fputs(" [position independent]", stream);
      if (flags & EF_ARM_NEW_ABI) fputs(" [new ABI]", stream);
      if (flags & EF_ARM_OLD_ABI) fputs(" [old ABI]", stream);
      if (flags & EF_ARM_SOFT_FLOAT) fputs(" [software FP]", stream);
      // The sum of all the version 0 bits named above; 0x40 is not among them, so a word of 0x40
      // ends in the unrecognised message.
      shown = 0xfbc;
      break;
    default:
      fputs(" <EABI version unrecognised>", stream);
      break;
  }
  if (flags & 0x1) fputs(" [relocatable executable]", stream);
  if (flags & 0x2) fputs(" [has entry point]", stream);
  // The mask leaves out the version byte and the two low bits, which are handled above for every
  // version.
  if (flags & 0xfffffc & ~shown) fputs("<Unrecognised flag bits set>", stream);
  fputc('\n', stream);
  return true;
}

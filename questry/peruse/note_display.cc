// Notes, from note sections or, in core files, from note segments.
#include <cstring>
#include <string>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/names.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "questry/peruse/value_print.h"

// Lists ELF notes, one line each with owner, data size and type text. In a core file the note
// blocks come from the PT_NOTE segments, in other objects from the SHT_NOTE sections. The sizes in
// each note decide where the next one starts, so a note that does not fit ends its block, while
// later blocks are still tried. Owners starting with NetBSD-CORE get texts that depend on
// elf_header.machine, some of them built in a static buffer that a later call overwrites.
static const char* netbsd_core_note_text(uint32_t type) {
  static char buffer[64];
  if (type == 1) return "NetBSD procinfo structure";
  if (type < 32) {
    snprintf(buffer, sizeof buffer, "Unknown note type: (0x%08x)", type);
    return buffer;
  }
  unsigned machine = elf_header.machine;
  bool sparc_like = machine == 2 || machine == 18 || machine == 41 || machine == 43 ||
                    machine == 0x9026;
  uint32_t regs = sparc_like ? 32 : 33;
  if (type == regs) return "PT_GETREGS (reg structure)";
  if (type == regs + 2) return "PT_GETFPREGS (fpreg structure)";
  snprintf(buffer, sizeof buffer, "PT_FIRSTMACH+%lld", field_decimal(type - 32));
  return buffer;
}

static uint64_t round_up4(uint64_t value) { return (value + 3) & ~uint64_t{3}; }

static bool display_notes_at(FILE* file, uint64_t offset, uint64_t length) {
  if (length == 0) return false;
  file_block data = read_block(file, offset, length, 1, "notes");
  if (data == nullptr) return false;
  printf("\nNotes at offset 0x%08x with length 0x%08x:\n", lo32(offset), lo32(length));
  printf("  Owner\t\tData size\tDescription\n");
  uint64_t at = 0;
  while (at < length) {
    // Sizes are taken in 64 bits so that the padded end cannot wrap below the range end.
    uint64_t name_size = 0, desc_size = 0;
    uint32_t type = 0;
    bool header_fits = length - at >= 12;
    if (header_fits) {
      name_size = fetch_value(data.get() + at, 4);
      desc_size = fetch_value(data.get() + at + 4, 4);
      type = fetch_value(data.get() + at + 8, 4);
    }
    // Name and descriptor are padded to 4 bytes separately: sizes 5 and 4 give 12 + 8 + 4, so the
    // next note starts 24 bytes on.
    uint64_t end = at + 12 + round_up4(name_size) + round_up4(desc_size);
    if (!header_fits || end > length) {
      warn("corrupt note found at offset %x into core notes\n", lo32(at));
      warn(" type: %x, namesize: %08x, descsize: %08x\n", type, lo32(name_size),
           lo32(desc_size));
      return false;
    }
    const char* name_bytes = reinterpret_cast<const char*>(data.get() + at + 12);
    // The name may fill its field without a terminator, so name_size bounds the scan; the check on
    // end has already placed those bytes inside data.
    std::string owner(name_bytes, strnlen(name_bytes, name_size));
    const char* text = strncmp(owner.c_str(), "NetBSD-CORE", 11) == 0
                           ? netbsd_core_note_text(type)
                           : note_type_name(type);
    printf("  %s\t\t0x%08x\t%s\n", owner.empty() ? "(NONE)" : owner.c_str(), lo32(desc_size),
           text);
    // Even a note with no name and no descriptor moves at by 12, so the loop ends.
    at = end;
  }
  return true;
}

// Combines the blocks with &=, which calls display_notes_at for each one even after a failure.
bool display_all_notes(FILE* file) {
  if (!want_notes) return true;
  bool result = true;
  if (elf_header.type != 4) {
    for (const elf_section_header& s : section_headers)
      if (s.type == SHT_NOTE) result &= display_notes_at(file, s.offset, s.size);
    return result;
  }
  if (!have_program_headers) {
    printf("No note segments present in the core file.\n");
    return false;
  }
  for (const elf_program_header& p : program_headers)
    if (p.type == PT_NOTE) result &= display_notes_at(file, p.offset, p.filesz);
  return result;
}

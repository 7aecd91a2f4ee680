// The ARM architecture chain, matching of user-given names against it, combining the
// machines of linked files, and reading and rewriting the architecture note.

#include "mox/elf/arm/arm_arch.h"

#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/target.h"
#include "support/char_class.h"

namespace {

// Machine 0 becomes the default record, the one that gives way to a specific machine in
// arm_arch_compatible.
constexpr mox_architecture arm_record(uint32_t machine, const char* name,
                                      const mox_architecture* next) {
  return mox_architecture{
      .bits_per_word = 32,
      .bits_per_address = 32,
      .bits_per_byte = 8,
      .arch_code = MOX_ARCH_ARM,
      .machine_code = machine,
      .arch_name = "arm",
      .printable_name = name,
      .section_align_power = 4,
      .is_default = machine == 0,
      .compatible_fn = arm_arch_compatible,
      .scan_fn = arm_scan_name,
      .next = next,
  };
}

}  // namespace

// Each record links to the following element and the last ends the chain with null. A record's
// index equals its machine code, and the codes' order matters: where two machines are compared,
// the higher code wins.
constinit const mox_architecture arm_arch_records[13] = {
    arm_record(0, "arm", &arm_arch_records[1]),
    arm_record(1, "armv2", &arm_arch_records[2]),
    arm_record(2, "armv2a", &arm_arch_records[3]),
    arm_record(3, "armv3", &arm_arch_records[4]),
    arm_record(4, "armv3m", &arm_arch_records[5]),
    arm_record(5, "armv4", &arm_arch_records[6]),
    arm_record(6, "armv4t", &arm_arch_records[7]),
    arm_record(7, "armv5", &arm_arch_records[8]),
    arm_record(8, "armv5t", &arm_arch_records[9]),
    arm_record(9, "armv5te", &arm_arch_records[10]),
    arm_record(10, "xscale", &arm_arch_records[11]),
    arm_record(11, "ep9312", &arm_arch_records[12]),
    arm_record(12, "iwmmxt", nullptr),
};

// Several processors may share one machine code, but each name appears once, so arm_scan_name can
// settle on the first match.
constinit const arm_processor_name arm_processor_names[28] = {
    {1, "arm2"},        {2, "arm250"},       {2, "arm3"},          {3, "arm6"},
    {3, "arm60"},       {3, "arm600"},       {3, "arm610"},        {3, "arm7"},
    {3, "arm710"},      {3, "arm7500"},      {3, "arm7d"},         {3, "arm7di"},
    {4, "arm7dm"},      {4, "arm7dmi"},      {6, "arm7tdmi"},      {5, "arm8"},
    {5, "arm810"},      {5, "arm9"},         {5, "arm920"},        {6, "arm920t"},
    {6, "arm9tdmi"},    {5, "sa1"},          {5, "strongarm"},     {5, "strongarm110"},
    {5, "strongarm1100"}, {10, "xscale"},    {11, "ep9312"},       {12, "iwmmxt"},
};

// These spellings are compared byte for byte with the note's text and written into it, so their
// case matters: "armv3M" and "XScale" differ from the printable names above. Machine 0 has no row.
constinit const arm_note_name arm_note_names[12] = {
    {"armv2", 1}, {"armv2a", 2}, {"armv3", 3},   {"armv3M", 4},  {"armv4", 5},   {"armv4t", 6},
    {"armv5", 7}, {"armv5t", 8}, {"armv5te", 9}, {"XScale", 10}, {"ep9312", 11}, {"iWMMXt", 12},
};

// Returns the record that covers both, or null for different architectures. A default record
// yields to the other; otherwise the higher code is taken, so armv4t (6) with armv5te (9) gives
// armv5te. The EP9312 conflict is checked only in arm_combine_machines.
const mox_architecture* arm_arch_compatible(const mox_architecture* a,
                                            const mox_architecture* b) {
  if (a->arch_code != b->arch_code) return nullptr;
  if (a->machine_code == b->machine_code) return a;
  if (a->is_default) return b;
  if (b->is_default) return a;
  return a->machine_code > b->machine_code ? a : b;
}

namespace {

// Case folding by the library's own table: user names must not match differently under
// another locale.
bool same_ignoring_case(const char* a, const char* b) {
  // A shorter string differs at its NUL, so the loop stops before reading past either end.
  for (;; a++, b++) {
    unsigned char x = char_lower_table[static_cast<unsigned char>(*a)];
    unsigned char y = char_lower_table[static_cast<unsigned char>(*b)];
    if (x != y) return false;
    if (x == 0) return true;
  }
}

}  // namespace

// Answers for one record at a time: "arm7tdmi" is accepted by the armv4t record (6) and refused by
// the others.
bool arm_scan_name(const mox_architecture* record, const char* name) {
  if (same_ignoring_case(name, record->printable_name)) return true;
  for (size_t i = std::size(arm_processor_names); i-- > 0;) {
    if (same_ignoring_case(name, arm_processor_names[i].name)) {
      // A known processor name decides the answer at once, even when it belongs to another record.
      return arm_processor_names[i].machine == record->machine_code;
    }
  }
  return record->is_default && same_ignoring_case(name, "arm");
}

// Folds the input's machine into the output's. An output at 0 takes the input's machine, while an
// input at 0 sets the output back to 0. Between two specific machines the output only rises:
// armv5te into armv4t gives armv5te, and the reverse leaves the output alone.
bool arm_combine_machines(mox_descriptor& input, mox_descriptor& output) {
  uint32_t in = mox_get_machine(&input);
  uint32_t out = mox_get_machine(&output);
  if (out == 0) return output.target->set_architecture(output, MOX_ARCH_ARM, in);
  if (in == 0) return output.target->set_architecture(output, MOX_ARCH_ARM, 0);
  if (in == out) return true;
  // Asked in both directions, since either file may be the EP9312 one. This has to come before the
  // comparison of codes, which would otherwise let 12 replace 11.
  auto ep9312_against = [](uint32_t a, uint32_t b) { return a == 11 && (b == 10 || b == 12); };
  if (ep9312_against(in, out) || ep9312_against(out, in)) {
    // Equal machines have already returned, so exactly one side is 11 here.
    mox_descriptor* ep9312 = in == 11 ? &input : &output;
    mox_descriptor* other = in == 11 ? &output : &input;
    mox_error_handler("ERROR: %B is compiled for the EP9312, whereas %B is compiled for XScale",
                      ep9312, other);
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (in > out) return output.target->set_architecture(output, MOX_ARCH_ARM, in);
  return true;
}

namespace {

constexpr const char* note_owner = "arch: ";
constexpr uint32_t note_header_size = 12;

uint32_t note_word(mox_descriptor& d, const uint8_t* p) { return d.target->header.get_32(p); }

// The contents of a section, read whole into a heap buffer (free()); null on failure.
uint8_t* read_whole_section(mox_descriptor& d, mox_section* s) {
  // Both callers turn away an empty section first, so a null result means failure and not a
  // zero-byte request.
  auto* buffer = static_cast<uint8_t*>(malloc(s->size));
  if (buffer == nullptr) return nullptr;
  if (!mox_get_section_contents(&d, s, buffer, 0, s->size)) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

}  // namespace

bool arm_note_has_name(mox_descriptor& d, const uint8_t* buffer, size_t size, const char* name,
                       size_t* descriptor_offset, size_t* descriptor_size) {
  if (size < note_header_size) return false;
  // Held in 64 bits so that adding the header size and two 32-bit sizes cannot wrap around and
  // pass the check below.
  uint64_t name_size = note_word(d, buffer);
  uint64_t data_size = note_word(d, buffer + 4);
  if (size < note_header_size + name_size + data_size) return false;
  size_t offset = note_header_size;
  if (name != nullptr) {
    size_t length = strlen(name) + 1;
    // The stored name size must equal the padded length. For "arch: " that is 7 bytes with the
    // NUL, rounded up to 8, which puts the descriptor at offset 20.
    size_t padded = (length + 3) & ~size_t{3};
    if (name_size != padded) return false;
    // The NUL is compared too, so a longer owner name that merely starts the same way doesn't
    // match. The padding bytes are not looked at.
    if (memcmp(buffer + note_header_size, name, length) != 0) return false;
    offset += padded;
    // A descriptor reaching past the section is not a note this code can trust.
    if (offset + data_size > size) return false;
  } else if (name_size != 0) {
    return false;
  }
  if (descriptor_offset != nullptr) *descriptor_offset = offset;
  if (descriptor_size != nullptr) *descriptor_size = static_cast<size_t>(data_size);
  return true;
}

// Gives 0, the generic machine, whenever the section is absent, empty or unreadable, or its text
// matches no row; callers can't tell these cases apart.
uint32_t arm_machine_from_note(mox_descriptor& d, const char* section_name) {
  mox_section* s = mox_get_section_by_name(&d, section_name);
  if (s == nullptr || s->size == 0) return 0;
  // Every ARM file read comes here: a note the file cannot hold has no name to read, and its
  // header's size alone must not size the buffer.
  if (!_mox_section_read_fits_file(&d, s)) return 0;
  uint8_t* buffer = read_whole_section(d, s);
  if (buffer == nullptr) return 0;
  size_t offset = 0;
  size_t length = 0;
  uint32_t machine = 0;
  if (arm_note_has_name(d, buffer, s->size, note_owner, &offset, &length)) {
    // The text counts only up to a NUL inside the descriptor; without one it is compared
    // as it stands, never read past.
    const char* text = reinterpret_cast<const char*>(buffer + offset);
    size_t text_length = strnlen(text, length);
    for (size_t i = std::size(arm_note_names); i-- > 0;) {
      const char* candidate = arm_note_names[i].name;
      // Comparing lengths first keeps "armv5" from matching the start of "armv5te".
      if (strlen(candidate) == text_length && memcmp(candidate, text, text_length) == 0) {
        machine = arm_note_names[i].machine;
        break;
      }
    }
  }
  free(buffer);
  return machine;
}

// A file without the section has nothing to update and succeeds, but an empty section or a
// malformed note fails. The section is written only when its text differs from the machine's name.
bool arm_update_arch_note(mox_descriptor& d, const char* section_name) {
  mox_section* s = mox_get_section_by_name(&d, section_name);
  if (s == nullptr) return true;
  if (s->size == 0) return false;
  uint8_t* buffer = read_whole_section(d, s);
  if (buffer == nullptr) return false;
  size_t offset = 0;
  size_t length = 0;
  if (!arm_note_has_name(d, buffer, s->size, note_owner, &offset, &length)) {
    free(buffer);
    return false;
  }
  uint32_t machine = mox_get_machine(&d);
  // Stays in place for a machine without a row, such as 0.
  const char* name = "unknown";
  for (const arm_note_name& row : arm_note_names) {
    if (row.machine == machine) name = row.name;
  }
  // Counts the NUL, so "armv5te" needs a descriptor of at least 8 bytes.
  size_t name_length = strlen(name) + 1;
  char* text = reinterpret_cast<char*>(buffer + offset);
  // The length test comes first, so the comparison stays inside the descriptor.
  if (name_length <= length && memcmp(text, name, name_length) == 0) {
    free(buffer);
    return true;
  }
  // The new name with its NUL must fit in the descriptor; otherwise the note stays as it
  // is and the rewrite counts as failed.
  bool ok = name_length <= length;
  if (ok) {
    // Only the name and its NUL are replaced; the note's sizes and any later bytes stay. Writing
    // "armv4" over "armv5te" leaves the old "e" behind the NUL, where arm_machine_from_note no
    // longer looks.
    memcpy(text, name, name_length);
    ok = mox_set_section_contents(&d, s, buffer, 0, s->size);
  }
  if (!ok) {
    mox_error_handler("warning: unable to update contents of %s section in %s", section_name,
                      d.file_name);
  }
  free(buffer);
  return ok;
}

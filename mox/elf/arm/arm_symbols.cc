// Thumb function symbols between their file form (STT_FUNC, odd value) and their library
// form (type 13, even value, a function), and the names that mark code and data ranges.

#include "mox/elf/arm/arm_symbols.h"

#include "mox/elf/elf_class.h"
#include "mox/symbol.h"

// Keeps the Thumb state of a function in its type while it is in memory, so its value is the plain
// even address. Reading clears bit 0 and writing sets it again, so the two must stay inverses:
// 0x8001 is held as 0x8000 and written as 0x8001.
void elf32_arm_read_symbol(const mox_descriptor& d, const uint8_t* external,
                           const uint8_t* shndx_external, elf_internal_symbol* internal) {
  elf32_swap_symbol_in(d, external, shndx_external, internal);
  if (elf_st_type(internal->info) == STT_FUNC && (internal->value & 1) != 0) {
    // The high four bits are the binding and must survive: info 0x12 becomes 0x1d.
    internal->info = static_cast<uint8_t>((internal->info & 0xf0) | STT_ARM_TFUNC);
    internal->value &= ~uint32_t{1};
  }
}

void elf32_arm_write_symbol(const mox_descriptor& d, const elf_internal_symbol* internal,
                            uint8_t* external, uint8_t* shndx_external) {
  if (elf_st_type(internal->info) != STT_ARM_TFUNC) {
    elf32_swap_symbol_out(d, internal, external, shndx_external);
    return;
  }
  // The caller's symbol stays in library form; only this copy changes.
  elf_internal_symbol copy = *internal;
  copy.info = static_cast<uint8_t>((copy.info & 0xf0) | STT_FUNC);
  copy.value |= 1;
  elf32_swap_symbol_out(d, &copy, external, shndx_external);
}

void elf32_arm_mark_thumb_symbol(mox_descriptor&, elf_symbol_record* symbol) {
  if (elf_st_type(symbol->internal.info) == STT_ARM_TFUNC) symbol->symbol.flags |= SYM_FUNCTION;
}

// The symbol's own type 13 overrides the proposed type, while STT_ARM_16BIT yields only to
// STT_OBJECT or STT_TLS.
int elf32_arm_symbol_kind(elf_internal_symbol* internal, int type) {
  uint8_t original = elf_st_type(internal->info);
  if (original == STT_ARM_TFUNC) return STT_ARM_TFUNC;
  if (original == STT_ARM_16BIT) {
    return type == STT_OBJECT || type == STT_TLS ? type : STT_ARM_16BIT;
  }
  return type;
}

bool arm_name_is_mapping_symbol(const char* name) {
  if (name == nullptr || name[0] != '$') return false;
  switch (name[1]) {
    case 'a': case 'd': case 'f': case 'm': case 'p': case 't':
      // "$a" and "$a.1" match, "$ab" does not; a matched letter guarantees name[2] is within the
      // string.
      return name[2] == '\0' || name[2] == '.';
    default:
      return false;
  }
}

bool elf32_arm_is_special_symbol(mox_descriptor&, mox_symbol* symbol) {
  return arm_name_is_mapping_symbol(symbol->name);
}

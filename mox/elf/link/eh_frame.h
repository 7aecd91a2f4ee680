// What the exception-frame editor's files share: the pointer encodings of ".eh_frame", the
// bounded LEB128 and encoded-value helpers, and where the parts of one CIE or FDE lie once
// its record has been checked against its end.
//
// The editor itself (eh_frame_edit.cc), the writer of edited sections (eh_frame_write.cc),
// ".eh_frame_hdr" (eh_frame_header.cc), the offset mapping (eh_frame_offset.cc) and the
// back-end hooks (eh_frame_hooks.cc) are declared with the rest of the ELF link in elf_link.h.
// Nothing here trusts the section: every length, offset and encoding is checked before use.
#pragma once

#include <cstdint>

#include "mox/elf/link/elf_link.h"

// ---- pointer encodings (the low four bits give the form, the next three the base) ----
inline constexpr uint8_t DW_EH_PE_absptr = 0x00;
inline constexpr uint8_t DW_EH_PE_udata2 = 0x02;
inline constexpr uint8_t DW_EH_PE_udata4 = 0x03;
inline constexpr uint8_t DW_EH_PE_udata8 = 0x04;
inline constexpr uint8_t DW_EH_PE_signed = 0x08;
inline constexpr uint8_t DW_EH_PE_sdata4 = 0x0b;
inline constexpr uint8_t DW_EH_PE_sdata8 = 0x0c;
inline constexpr uint8_t DW_EH_PE_pcrel = 0x10;
inline constexpr uint8_t DW_EH_PE_textrel = 0x20;
inline constexpr uint8_t DW_EH_PE_datarel = 0x30;
inline constexpr uint8_t DW_EH_PE_funcrel = 0x40;
inline constexpr uint8_t DW_EH_PE_aligned = 0x50;
inline constexpr uint8_t DW_EH_PE_indirect = 0x80;  // the value is the address of the pointer
inline constexpr uint8_t DW_EH_PE_omit = 0xff;

// The base an encoding's value is relative to (0 absolute, 0x10 pc-relative, ...).
inline constexpr uint8_t eh_application(uint8_t encoding) { return encoding & 0x70; }

// The most initial-instruction bytes of a CIE kept for comparing it with the next one; a CIE
// with more is never taken for another (its fields record EH_CIE_NEVER_EQUAL as the length).
inline constexpr uint32_t EH_CIE_KEPT_INSTRUCTIONS = 50;
inline constexpr uint8_t EH_CIE_NEVER_EQUAL = 0xff;

// ---- LEB128 and encoded values ----
// Passes one LEB128 number at *p; false, leaving *p alone, when it does not end before `end`.
bool eh_pass_leb128(const uint8_t** p, const uint8_t* end);
// Reads one unsigned LEB128 number; false when it does not end before `end` or does not fit
// 32 bits.
bool eh_decode_uleb128(const uint8_t** p, const uint8_t* end, uint32_t* value);
// Reads one signed LEB128 number (its groups from bit 32 up are dropped); false when it does
// not end before `end`.
bool eh_decode_sleb128(const uint8_t** p, const uint8_t* end, int32_t* value);
// Writes `value` as an unsigned LEB128 number of exactly `length` bytes (padded with
// continuation bytes); false when it needs more.
bool eh_write_uleb128_fixed(uint8_t* p, uint32_t length, uint32_t value);
// Bytes of a value in `encoding`: 0 when the encoding's base bits are an unknown 0x60 or 0x70
// (omitted included), else by its form: absptr the pointer size, udata2 2, udata4 4, udata8
// 8, others 0.
uint32_t eh_encoded_value_size(uint8_t encoding, uint32_t pointer_size);
// Reads or writes 2, 4 or 8 bytes in the file's byte order, sign-extended when the
// encoding's bit 0x8 is set; other widths are internal errors.
uint64_t eh_read_encoded_value(const mox_descriptor& d, const uint8_t* p, uint32_t width,
                               uint8_t encoding);
void eh_write_encoded_value(const mox_descriptor& d, uint8_t* p, uint32_t width, uint64_t value);

// ---- where the parts of a record lie (offsets from the record's length word) ----
struct eh_cie_layout {
  uint8_t version;
  uint32_t augmentation_offset;  // first character of the augmentation string
  uint32_t augmentation_length;  // characters before its NUL (below 20)
  uint32_t after_augmentation;   // the byte after the NUL
  uint32_t code_align;
  int32_t data_align;
  uint32_t return_address_register;
  bool has_z;
  bool is_eh;                        // the old "eh" augmentation
  uint32_t augmentation_size_offset;  // its ULEB128 ('z' only)
  uint32_t augmentation_size_length;
  uint32_t augmentation_size;
  uint32_t augmentation_data_offset;  // ('z' only; else where the instructions start)
  uint32_t augmentation_data_end;
  // Encoding bytes of 'R', 'L' and 'P' (0: the letter is absent), and their encodings
  // (DW_EH_PE_omit when absent).
  uint32_t fde_encoding_offset;
  uint32_t lsda_encoding_offset;
  uint32_t personality_encoding_offset;
  uint8_t fde_encoding;
  uint8_t lsda_encoding;
  uint8_t personality_encoding;
  uint32_t personality_offset;  // the personality pointer ('P' only)
  uint32_t personality_width;
  uint32_t instructions_offset;
};

struct eh_fde_layout {
  uint32_t width;          // of the initial location and of the range
  uint32_t header_end;     // 8 + 2 x width: where the augmentation data or instructions start
  uint32_t lsda_offset;    // the LSDA pointer (0: none)
  uint32_t lsda_width;
  uint32_t instructions_offset;
};

// Parses the CIE of `size` bytes at `record` (which lies `record_offset` bytes into its
// section, for aligned personality pointers); false for anything it cannot take.
bool eh_parse_cie(const uint8_t* record, uint32_t size, uint32_t record_offset,
                  uint32_t pointer_size, eh_cie_layout* out);
// Parses an FDE of `size` bytes whose CIE is `cie`; false for anything it cannot take.
bool eh_parse_fde(const uint8_t* record, uint32_t size, const eh_cie_layout& cie,
                  uint32_t pointer_size, eh_fde_layout* out);
// FDE pointer encoding in force for a CIE: its 'R' encoding, absolute when it has none.
inline uint8_t eh_effective_fde_encoding(const eh_cie_layout& cie) {
  return cie.fde_encoding == DW_EH_PE_omit ? DW_EH_PE_absptr : cie.fde_encoding;
}

// Walks the call-frame instructions in [start, end). When the walk reaches `end` exactly,
// answers where the run of trailing DW_CFA_nop bytes begins; otherwise (an unknown opcode, an
// operand past the end) `end`. *set_loc is set when a DW_CFA_set_loc was met, whose operand
// takes `address_width` bytes.
const uint8_t* eh_instructions_end(const uint8_t* start, const uint8_t* end,
                                   uint32_t address_width, bool* set_loc);

// Output size of an entry: 0 when removed, 4 for a terminator, else its size with the added
// augmentation bytes, rounded up to the pointer size.
uint32_t eh_entry_output_size(const eh_frame_entry& entry, uint32_t pointer_size);
// The pointer size of a file's frames (its back end's hook, 4 without one).
uint32_t eh_pointer_size(mox_descriptor& d, mox_link_info* info);
// Whether an input section's place in the output is loaded with the program (an output
// section that is allocated and loaded). The lookup table of ".eh_frame_hdr" describes only
// frames placed so: a row for any other would send an unwinder to an address never loaded.
bool eh_frames_loaded(const mox_section& s);

// Relocations: the generic relocation entry and the description of the field it fills
// (the howto), the statuses the engine reports, applying one relocation to section contents,
// the overflow tests, and reading a section with its relocations applied.
//
// This folder holds the relocation engine, the relocation codes and section relocation. It
// uses the core, and the generic link table of link/: reading a section relocated enters its
// file's symbols in a link table to resolve them.
#pragma once

#include <cstdint>

#include "mox/reloc/reloc_codes.h"
#include "mox/types.h"

enum mox_overflow_kind : int {
  MOX_OVERFLOW_NONE = 0,
  MOX_OVERFLOW_BITFIELD = 1,
  MOX_OVERFLOW_SIGNED = 2,
  MOX_OVERFLOW_UNSIGNED = 3,
};

enum mox_reloc_status : int {
  MOX_RELOC_STATUS_OK = 0,
  MOX_RELOC_STATUS_OVERFLOW = 1,
  MOX_RELOC_STATUS_OUT_OF_RANGE = 2,
  MOX_RELOC_STATUS_CONTINUE = 3,  // a special function asks the generic code to go on
  MOX_RELOC_STATUS_UNUSED_4 = 4,
  MOX_RELOC_STATUS_OTHER = 5,      // unsupported field size
  MOX_RELOC_STATUS_UNDEFINED = 6,
  MOX_RELOC_STATUS_DANGEROUS = 7,  // the special function left a message
};

struct mox_reloc {
  mox_symbol** symbol_ref;  // into the file's symbol pointers, or a section's symbol_ref
  mox_vma address;          // offset of the place within the section, in target bytes
  mox_vma addend;
  const mox_reloc_howto* howto;
};

// Called before the generic code; may do the whole job. `output` is null for a final
// relocation; `message` receives a text with the DANGEROUS status.
using mox_reloc_special_fn = mox_reloc_status (*)(mox_descriptor* d, mox_reloc* reloc,
                                                  mox_symbol* symbol, void* contents,
                                                  mox_section* input_section,
                                                  mox_descriptor* output, char** message);

struct mox_reloc_howto {
  uint32_t type;          // the format's own relocation number
  uint32_t right_shift;
  int32_t size_code;      // 0: 1 byte, 1: 2, 2: 4, 3: none, 4: 8, -1: 2 subtracted, -2: 4 subtracted
  uint32_t bit_size;
  bool pc_relative;
  uint32_t bit_position;
  mox_overflow_kind overflow_kind;
  mox_reloc_special_fn special_fn;
  const char* name;
  bool partial_inplace;   // the addend lives in the contents as well as in the entry
  mox_vma source_mask;
  mox_vma dest_mask;
  bool pcrel_offset;
};

// The 32-bit absolute howto that generic code falls back on for constructor tables.
extern const mox_reloc_howto mox_vrt32_howto;

// ---- field arithmetic ----
// Bytes the field occupies; another size code is an internal error.
uint32_t mox_get_reloc_size(const mox_reloc_howto* howto);
mox_reloc_status mox_check_overflow(mox_overflow_kind kind, uint32_t bit_size,
                                    uint32_t right_shift, uint32_t address_bits, mox_vma value);
mox_reloc_status mox_perform_relocation(mox_descriptor* d, mox_reloc* reloc, void* contents,
                                        mox_section* input_section, mox_descriptor* output,
                                        char** message);
mox_reloc_status mox_install_relocation(mox_descriptor* d, mox_reloc* reloc, void* data_start,
                                        mox_vma data_start_offset, mox_section* input_section,
                                        char** message);
mox_reloc_status _mox_relocate_contents(const mox_reloc_howto* howto, mox_descriptor* d,
                                        mox_vma value, uint8_t* place);
mox_reloc_status _mox_final_link_relocate(const mox_reloc_howto* howto, mox_descriptor* input,
                                          mox_section* input_section, uint8_t* contents,
                                          mox_vma address, mox_vma value, mox_vma addend);

// ---- codes and howtos ----
const mox_reloc_howto* mox_howto_for_code(mox_descriptor* d, mox_reloc_code code);
// Slot filler of the generic ELF vectors.
const mox_reloc_howto* _mox_default_howto_for_code(mox_descriptor& d, mox_reloc_code code);
// Null beyond the last code.
const char* mox_reloc_code_name(mox_reloc_code code);

// ---- relocation tables through the vector ----
int64_t mox_get_reloc_table_bound(mox_descriptor* d, mox_section* s);
int32_t mox_read_relocs(mox_descriptor* d, mox_section* s, mox_reloc** array,
                        mox_symbol** symbols);
void mox_set_output_relocs(mox_descriptor* d, mox_section* s, mox_reloc** array,
                           uint32_t count);

// ---- link-side fillers that need nothing of the link ----
bool _mox_generic_relax_section(mox_descriptor& d, mox_section& s, mox_link_info* info,
                                bool* out_again);
bool _mox_generic_gc_sections(mox_descriptor& d, mox_link_info* info);
bool _mox_generic_merge_sections(mox_descriptor& d, mox_link_info* info);

// ---- relocated contents ----
uint8_t* mox_get_relocated_section_contents(mox_descriptor* output, mox_link_info* info,
                                            mox_link_order* order, uint8_t* data,
                                            bool relocatable, mox_symbol** symbols);
// get_relocated_section_contents slot filler of the generic vectors.
uint8_t* mox_generic_get_relocated_section_contents(mox_descriptor& output, mox_link_info* info,
                                                    mox_link_order* order, uint8_t* data,
                                                    bool relocatable, mox_symbol** symbols);
// Reads a whole section with its relocations applied, as debugging readers need it for
// relocatable files; a linked file's sections are read as they are, whatever relocation
// sections it kept. Without a buffer a heap one is made (free with free()); without symbols
// the file's own are read.
uint8_t* mox_read_section_relocated(mox_descriptor* d, mox_section* s, uint8_t* buffer,
                                    mox_symbol** symbols);
// Whether a whole-section read can be what the file holds: contents read from the file lie
// inside it, and zero-filled ones are no longer than it. False sets MOX_ERROR_FILE_TRUNCATED;
// readers check it before allocating a buffer of the section's size.
bool _mox_section_read_fits_file(mox_descriptor* d, const mox_section* s);
// How many bytes the file holds from a section's position on (all of a section whose contents
// are in memory), or -1 when its bytes come from no file of known size.
int64_t _mox_section_bytes_in_file(mox_descriptor* d, const mox_section* s);
// The size a descriptor's sections are read from (an archive member's own), or -1 when the
// descriptor is read in a way that gives no size.
int64_t _mox_readable_file_size(mox_descriptor* d);

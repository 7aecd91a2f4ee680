// Scalar types shared by the whole object-file library.
//
// Addresses and sizes are 32 bits wide and wrap modulo 2^32, whatever the host's word size;
// file positions are 64 bits so that large files can be read.
#pragma once

#include <cstdint>

using mox_vma = uint32_t;
using mox_size = uint32_t;
using mox_file_offset = int64_t;
using mox_flags = uint32_t;

enum mox_format : int {
  MOX_FORMAT_UNKNOWN = 0,
  MOX_FORMAT_OBJECT = 1,
  MOX_FORMAT_ARCHIVE = 2,
  MOX_FORMAT_CORE = 3,
};

enum mox_direction : int {
  MOX_DIRECTION_NONE = 0,
  MOX_DIRECTION_READ = 1,
  MOX_DIRECTION_WRITE = 2,
  MOX_DIRECTION_BOTH = 3,
};

// Family of an object-file format. Only the unknown (raw binary), ELF and the three text
// formats have vectors here, but generic code still tests for the COFF families.
enum mox_flavour : int {
  MOX_FLAVOUR_UNKNOWN = 0,
  MOX_FLAVOUR_AOUT = 1,
  MOX_FLAVOUR_COFF = 2,
  MOX_FLAVOUR_ECOFF = 3,
  MOX_FLAVOUR_XCOFF = 4,
  MOX_FLAVOUR_ELF = 5,
  MOX_FLAVOUR_IEEE = 6,
  MOX_FLAVOUR_TEKHEX = 9,
  MOX_FLAVOUR_SREC = 10,
  MOX_FLAVOUR_IHEX = 11,
};

enum mox_byte_order : int {
  MOX_BYTE_ORDER_BIG = 0,
  MOX_BYTE_ORDER_LITTLE = 1,
  MOX_BYTE_ORDER_UNKNOWN = 2,  // text formats and raw binary
};

// Records that the library's headers refer to before their owners define them.
struct mox_descriptor;
struct mox_target_vector;
struct mox_section;
struct mox_symbol;
struct mox_architecture;
struct mox_io_table;
struct mox_reloc;
struct mox_reloc_howto;
struct mox_link_info;
struct mox_link_order;
struct mox_link_hash_table;
struct mox_member_info;
struct mox_index_symbol;
struct mox_line_number;
struct mox_symbol_info;
struct mox_window;
struct elf_backend_record;

// Relocation codes are defined with the relocation engine; the underlying type is fixed here
// so that target vectors can name the type before that.
enum mox_reloc_code : int;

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

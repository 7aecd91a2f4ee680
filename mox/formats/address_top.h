// The top of the 32-bit address space. Every address the text formats carry has at most 32
// bits, so the last byte they can place is at 0xffffffff: a section may end exactly at the
// top, never past it.
#pragma once

#include <cstdint>

#include "mox/types.h"

// One past the highest address: the end of a section that reaches the top.
inline constexpr uint64_t mox_address_space_end = uint64_t{1} << 32;

// Whether `count` bytes from `start` (computed without wrapping) lie below the top. When they
// do not, the writer of `d` cannot place them: the section is reported by name and the error
// is MOX_ERROR_NONREPRESENTABLE_SECTION.
bool mox_output_fits_address_space(mox_descriptor& d, const mox_section& s, uint64_t start,
                                   uint64_t count);

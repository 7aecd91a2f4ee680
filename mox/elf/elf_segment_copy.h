// The parts of the copy slot for program headers (elf_segment_copy.cc): the segments of a copy
// whose sections changed, rebuilt from the input's program headers around the output
// sections (elf_segment_rewrite.cc), what the kept and the rebuilt segments share, and the
// segments of a copied core (elf_core_segment_copy.cc).
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/elf_file_data.h"

// The plan bits of input segment `p`: which headers of the input it holds, where the segment
// headers count only when `may_hold_segment_headers` (one load segment holds them).
uint32_t elf_input_segment_bits(const elf_internal_header& eh,
                                const elf_internal_segment_header& p,
                                bool may_hold_segment_headers);
// The input's program headers as the rebuilding reads them: an interpreter segment the
// linker gave no address takes its section's, and two load segments that overlap both in
// memory and in physical memory are one (elf_rewrite_headers.cc).
std::vector<elf_internal_segment_header> elf_rewrite_input_headers(mox_descriptor& input);
// Rebuilds the output's segment plans; false with the library's error code set (and the
// section named when a request cannot be laid out).
bool elf_rewrite_segments(mox_descriptor& input, mox_descriptor& output);
// Plans a core's segments as its dump has them; false with the library's error code set, and
// the section named, when a request moved one so that the core would not hold together.
bool elf_copy_core_segments(mox_descriptor& input, mox_descriptor& output);

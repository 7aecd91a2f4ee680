// The load address an allocated section of a file being read takes from the program headers,
// when any of them has a physical address. Of the load segments whose file range holds the
// section (its room in memory, and for a section with bytes in the file those bytes too),
// the first that also holds it by address gives it; when none does, the last of them. The
// segments are indexed once per file, so that a file with a segment per section is read in
// time that grows with its size, not with its square.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_range_index.h"

class elf_load_address_finder {
 public:
  elf_load_address_finder(const elf_internal_segment_header* headers, uint32_t count);

  // The load address of the allocated section with header `h` (`loaded`: it has SEC_LOAD),
  // or false when the program headers give none.
  bool find(const elf_internal_section_header& h, bool loaded, mox_vma* lma) const;

 private:
  const elf_internal_segment_header* headers_;
  bool any_physical_address_ = false;
  // The load segments' file ranges: [p_offset, p_offset + p_memsz], and for sections with
  // bytes [p_offset, p_offset + min(p_memsz, p_filesz)].
  elf_range_index by_memory_{elf_range_index::query::holding};
  elf_range_index by_file_bytes_{elf_range_index::query::holding};
  mutable std::vector<uint32_t> found_;
};

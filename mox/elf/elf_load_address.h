// The load address an allocated section of a file being read takes from the program headers,
// when any of them has a physical address. Of the load segments whose file range holds the
// section (its room in memory, and for a section with bytes in the file those bytes too),
// the first that also holds it by address gives it; when none does, the last of them. The
// segments are indexed once per file, so that a file with tens of thousands of segments and
// sections is read in time that grows with its size, not with its square, however the
// segments overlap.
#pragma once

#include <cstdint>

#include "mox/elf/elf_dominance_index.h"
#include "mox/elf/elf_file_data.h"

class elf_load_address_finder {
 public:
  elf_load_address_finder(const elf_internal_segment_header* headers, uint32_t count);

  // The load address of the allocated section with header `h` (`loaded`: it has SEC_LOAD),
  // or false when the program headers give none.
  bool find(const elf_internal_section_header& h, bool loaded, mox_vma* lma) const;

 private:
  const elf_internal_segment_header* headers_;
  bool any_physical_address_ = false;
  // Each load segment as the corner of the ranges it holds: p_offset, the negated ends of
  // its file ranges [p_offset, p_offset + p_memsz] and, for sections with bytes, [p_offset,
  // p_offset + min(p_memsz, p_filesz)], p_vaddr and the negated end of its memory.
  elf_dominance_index<5> segments_;
};

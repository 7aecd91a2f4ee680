// The input sections that lie in each of a file's program headers, as a copy that keeps the
// segments reads them: a section with SHF_ALLOC lies in a segment when [sh_addr, sh_addr +
// size] is within [p_vaddr, p_vaddr + p_memsz], any other when [sh_offset, sh_offset + size]
// is within [p_offset, p_offset + p_filesz]; a PT_TLS segment holds SHF_TLS sections only.
// The sections are indexed once (elf_range_index.h), so that a file with a segment per
// section is copied in time that grows with its size, not with its square.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_range_index.h"

class elf_segment_members {
 public:
  // Indexes the sections of `input` that have ELF data.
  explicit elf_segment_members(mox_descriptor& input);

  // Replaces `positions` with those (in the input's section list) of the sections that lie
  // in `p`, ascending.
  void collect(const elf_internal_segment_header& p, std::vector<uint32_t>& positions) const;
  mox_section* section(uint32_t position) const { return sections_[position]; }
  uint32_t section_count() const { return static_cast<uint32_t>(sections_.size()); }

 private:
  enum : size_t { EVERY_SECTION = 0, TLS_SECTIONS = 1 };
  std::vector<mox_section*> sections_;  // the input's section list
  elf_range_index by_address_[2];
  elf_range_index by_offset_[2];
};

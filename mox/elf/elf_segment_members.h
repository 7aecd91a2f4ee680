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
#include "mox/elf/elf_range_cover.h"
#include "mox/elf/elf_range_index.h"

class elf_segment_members {
 public:
  // Indexes the sections of `input` that have ELF data, and its program headers.
  explicit elf_segment_members(mox_descriptor& input);

  // Whether the section at `position` (in the input's section list) lies in some program
  // header.
  bool in_some_segment(uint32_t position);
  // Replaces `positions` with those of the sections whose contents segment `p` holds,
  // ascending: those that lie in it, except that a load segment whose bytes in the file are
  // some section's at that section's address holds, of the sections with bytes in the file,
  // only such ones (segments at one address, each over bytes of its own, hold a section
  // each, not all of them).
  void collect(const elf_internal_segment_header& p, std::vector<uint32_t>& positions) const;
  mox_section* section(uint32_t position) const { return sections_[position]; }
  uint32_t section_count() const { return static_cast<uint32_t>(sections_.size()); }

 private:
  enum : size_t { EVERY_SECTION = 0, TLS_SECTIONS = 1 };
  std::vector<mox_section*> sections_;  // the input's section list
  elf_range_index by_address_[2];                // of the allocated sections
  elf_range_index by_address_without_bytes_[2];  // of those without bytes in the file
  elf_range_index by_offset_[2];  // of the other sections and those with bytes in the file
  // The ranges of the program headers other than PT_TLS and of the PT_TLS ones, made from
  // `segments_` at the first question.
  const elf_file_data* segments_ = nullptr;
  elf_range_cover addresses_of_[2];
  elf_range_cover offsets_of_[2];
};

// The input sections that lie in each of a file's program headers, as a copy that keeps the
// segments reads them: a section with SHF_ALLOC lies in a segment when [sh_addr, sh_addr +
// size] is within [p_vaddr, p_vaddr + p_memsz], any other when [sh_offset, sh_offset + size]
// is within [p_offset, p_offset + p_filesz]; a PT_TLS segment holds SHF_TLS sections only.
// Where some load segments overlap in the file or in memory, a load segment holds sections by
// their bytes (collect()). The sections are indexed once (elf_range_index.h), so that a file
// with a segment per section is copied in time that grows with its size, not with its square.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_range_cover.h"
#include "mox/elf/elf_range_index.h"

class elf_segment_members {
 public:
  // Takes the sections of `input` and its program headers; the sections that have ELF data
  // are indexed at the first question of collect() or load_segments_overlap(), which a copy
  // that changed something a segment holds never asks.
  explicit elf_segment_members(mox_descriptor& input);

  // Whether two of the input's load segments overlap in the file or in memory: only such
  // segments can hold the same sections.
  bool load_segments_overlap();
  // Whether the section at `position` (in the input's section list) lies in some program
  // header.
  bool in_some_segment(uint32_t position);
  // Replaces `positions` with those of the sections whose contents segment `p` holds,
  // ascending: those that lie in it, except that where load segments overlap, a load segment
  // whose bytes in the file are some section's at that section's address holds, of the
  // sections with bytes in the file, only such ones (segments at one address, each over bytes
  // of its own, hold a section each, not all of them).
  void collect(const elf_internal_segment_header& p, std::vector<uint32_t>& positions);
  mox_section* section(uint32_t position) const { return sections_[position]; }
  uint32_t section_count() const { return static_cast<uint32_t>(sections_.size()); }

 private:
  enum : size_t { EVERY_SECTION = 0, TLS_SECTIONS = 1 };
  void index_sections();

  std::vector<mox_section*> sections_;  // the input's section list
  const elf_file_data* file_;
  uint32_t segment_count_;  // of file_'s program headers
  bool indexed_ = false;
  bool by_bytes_ = false;  // load segments overlap: the indexes below by bytes are made
  elf_range_index by_address_[2];  // of the allocated sections
  elf_range_index by_offset_[2];   // of the other sections
  // Of the allocated ones with bytes in the file, by their offsets, one index per distance
  // from their offset to their address.
  std::unordered_map<uint64_t, elf_range_index> bytes_by_distance_[2];
  elf_range_index by_address_without_bytes_[2];  // of the allocated ones without
  // The ranges of the program headers other than PT_TLS and of the PT_TLS ones, sorted for
  // in_some_segment() once it has gone through the headers `scans_left_` times.
  uint32_t scans_left_ = 8;
  bool covered_ = false;
  elf_range_cover addresses_of_[2];
  elf_range_cover offsets_of_[2];
};

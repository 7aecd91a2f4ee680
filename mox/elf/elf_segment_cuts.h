// The load segments of a copied program whose sections a request moved: each section keeps
// the run address (where the program's code finds it) and the load address (where its image
// lies in physical memory) it is given, and every other section those it had, with the same
// bytes loaded there. A segment whose sections no longer share one placement is cut into
// load segments of their own; what a loader could not map so is refused, naming the section.
#pragma once

#include <cstdint>
#include <vector>

#include "mox/elf/elf_file_data.h"

// The bytes of memory `s` takes in segment `p`: none for zeroed thread-local data outside
// the thread-local segment, which holds it in each thread's block and nowhere else.
uint32_t elf_size_in_segment(const mox_section* s, const elf_internal_segment_header& p);
// The distance from a section's run address to its load address, modulo 2^32.
inline mox_vma elf_load_delta(const mox_section* s) { return s->lma - s->vma; }
// How far a request moved an input section's run address, modulo 2^32.
inline mox_vma elf_run_shift(const mox_section* in) { return in->output_section->vma - in->vma; }

// The plans a cut program load segment became, linked in address order.
struct elf_load_cut {
  elf_segment_plan* first = nullptr;
  elf_segment_plan* last = nullptr;
  uint32_t count = 0;
  mox_section* moved = nullptr;  // the input section the segment was cut for
};

// A load segment planned for a program, with what the checks of moved sections need.
struct elf_program_load {
  elf_segment_plan* plan;
  mox_vma shift;  // how far a request moved its sections' run addresses
};

// Whether the input sections of a program's load segment `p` (and the headers it holds,
// whose load address lies `header_delta` from their run address) keep one placement: the
// run addresses they had, moved alike, and one distance to their load addresses.
bool elf_load_segment_needs_cut(const elf_internal_segment_header& p, bool headers,
                                mox_vma header_delta, const std::vector<mox_section*>& sections);
// Cuts program load segment `p` (its plan bits `header_bits`) into plans, appended to
// `loads`; false with the library's error code set, having named the section, when a section
// that takes no room in the file was given a load address of its own.
bool elf_cut_load_segment(mox_descriptor& input, mox_descriptor& output,
                          const elf_internal_segment_header& p, uint32_t header_bits,
                          mox_vma header_delta, std::vector<mox_section*> sections,
                          elf_load_cut& cut, std::vector<elf_program_load>& loads);
// A program's thread-local sections keep the places its code finds them at: their run
// addresses move all alike or not at all, their data keeps one load address distance, and
// their zeroed part, which takes no room in the file, moves with the data before it. Refused
// naming the section otherwise; a zeroed part the request left alone follows its data.
bool elf_check_thread_local_sections(mox_descriptor& input);
// The thread-local segment of a program: one plan of `sections`, at the load address of the
// first.
elf_segment_plan* elf_plan_thread_local_segment(mox_descriptor& output,
                                                const elf_internal_segment_header& p,
                                                std::vector<mox_section*> sections);
// The load segments of a program some of whose sections a request moved: puts them in
// address order, as loaders want them, and refuses (naming the section, the error code set)
// ones that overlap in memory, lie below the headers' segment, or share a page with a
// segment without bytes in the file, which a loader maps as fresh zeroed pages.
bool elf_order_moved_loads(mox_descriptor& input, elf_segment_plan*& plans,
                           std::vector<elf_program_load>& loads, uint32_t page);

// Carrying ELF-private data from an input to an output through the copy slots (file flags,
// section type and group membership, special symbol indexes, program segments), and the
// contents of SHT_GROUP sections written on output.
#pragma once

#include "mox/elf/elf_backend.h"

bool _mox_elf_copy_file_flags(mox_descriptor& input, mox_descriptor& output);
bool _mox_elf_prepare_section_copy(mox_descriptor& input, mox_section& in_s,
                                   mox_descriptor& output, mox_section& out_s,
                                   mox_link_info* info);
bool _mox_elf_copy_section_details(mox_descriptor& input, mox_section& in_s,
                                   mox_descriptor& output, mox_section& out_s);
bool _mox_elf_copy_symbol_details(mox_descriptor& input, mox_symbol* in_sym,
                                  mox_descriptor& output, mox_symbol* out_sym);
bool _mox_elf_copy_program_headers(mox_descriptor& input, mox_descriptor& output);
void mox_elf_set_group_contents(mox_descriptor& output, mox_section& s, bool* failed);
// A group the output copies or links lists its members' output sections and leaves out the
// members the output lacks (removed by the copy, discarded by the link):
// - the output section in `output` of a group member, null when it has none;
mox_section* elf_group_member_output(const mox_descriptor& output, const mox_section& member);
// - whether an output section belongs to a group that the output writes (SHF_GROUP);
bool elf_section_in_written_group(const mox_descriptor& output, const mox_section& s);
// - a group output section without contents loses a word for each member the output lacks;
void elf_size_group_for_output(const mox_descriptor& output, mox_section& s);
// - the member words and flag word of a group output section, its info set by the caller;
//   false (MOX_ERROR_BAD_VALUE) when its members do not fill it exactly.
bool elf_write_group_members(mox_descriptor& output, mox_section& s);
// Carries a section's group membership and link-order link to its copy, its type where the
// copy's name alone would type it as a table (with a kept table's link and info), and its
// relocation form, and nothing else: a copy that keeps only debugging data drops the other
// private data of its sections. False (MOX_ERROR_BAD_VALUE, reported naming the input and the
// section) when a kept table's link or the relocations the copy keeps cannot be written as the
// input has them.
bool mox_elf_copy_section_links(mox_descriptor& input, mox_section& in_s, mox_descriptor& output,
                                mox_section& out_s);
bool _mox_elf_same_section_type(mox_descriptor* d1, mox_section* s1, mox_descriptor* d2,
                                mox_section* s2);

// Whether a descriptor is an ELF file with its private data.
bool elf_is_elf_file(const mox_descriptor& d);

// What the copy does to sections on their way from the input to the output: which are left
// out, how an output section is made from an input one, how relocations and contents are
// copied, and the order used for gap filling.
#pragma once

#include <cstdint>

#include "mox/types.h"

struct mox_descriptor;
struct mox_section;
struct mox_symbol;

bool section_is_removed(mox_descriptor* input, mox_section* section);
// Whether every group the copy keeps keeps the section that defines its signature (the
// `count` input symbols, by index - 1, name the signatures); false, with the message, when
// the options remove such a section: the group would be written under another name.
bool kept_groups_keep_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count);

// Per-section steps for mox_map_over_sections; `argument` is the output descriptor.
void setup_section(mox_descriptor* input, mox_section* section, void* argument);
void copy_section_data(mox_descriptor* input, mox_section* section, void* argument);
// Whether every section whose bytes copy_section_data will read lies within its input's file;
// false, with the error the read would give (MOX_ERROR_FILE_TRUNCATED), when one does not.
bool copied_contents_in_input(mox_descriptor* input);
// The bytes at the end of the section's output section that an interleaved copy writes
// nothing into (its contents keep fewer bytes than its size counts); 0 for any other copy.
mox_size interleaved_tail(mox_descriptor* input, mox_section* section);
// `argument` is a mox_section*** cursor into an array of output sections.
void collect_output_section(mox_descriptor* output, mox_section* section, void* argument);
// Sections without both SEC_LOAD and SEC_CONTENTS first, then by lma, then by size.
int compare_sections_by_lma(const mox_section* a, const mox_section* b);

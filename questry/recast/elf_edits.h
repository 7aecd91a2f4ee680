// The few places where the copy reaches into ELF-specific data of its input and output.
#pragma once

#include <cstdint>

struct mox_descriptor;
struct mox_section;
struct mox_symbol;

// Gives an output section no file contents (the ELF "nobits" type).
void make_elf_section_nobits(mox_section* s);
// Carries an ELF section's group membership and link-order link to its copy (when the copy
// keeps only debugging data, the one private data its sections still need); false, with the
// library's error set, when the copy cannot keep its table's link or its relocations.
bool keep_elf_section_links(mox_descriptor* input, mox_section* in, mox_descriptor* output,
                            mox_section* out);
// Stores a machine number in the output's ELF header.
void set_elf_machine(mox_descriptor* d, uint16_t machine);
// Whether the output is written by a generic ELF target, which knows the processor (machine
// number and header flags) only from the input.
bool elf_output_is_generic(const mox_descriptor* output);
// The input symbol that signs an ELF group section: the one its header names in the
// input's symbol table (`symbols` holds the `count` symbols read, by index - 1); null when
// the section is no ELF group or names no symbol read.
mox_symbol* elf_group_signature(mox_descriptor* input, mox_section* group, mox_symbol** symbols,
                                int32_t count);
// Whether `kept` answers true for some member of an ELF group section; true for a section
// that is no ELF group.
bool elf_group_keeps_a_member(mox_descriptor* input, mox_section* group,
                              bool (*kept)(mox_descriptor*, mox_section*));
// Gives every group copied to an ELF output the signature symbol of its input group, so
// that the output's group header names that symbol and not an unnamed section symbol.
void carry_elf_group_signatures(mox_descriptor* input, mox_symbol** symbols, int32_t count);
// Whether the writer of the ELF `output` makes a table of this name itself: its section-name
// table, the symbol tables when `input` has symbols, and the relocation section of each
// output section with relocations. A section added under such a name would be a second one.
bool elf_output_writes_table(mox_descriptor* input, mox_descriptor* output, const char* name);
// What the `size` raw bytes at `contents` added as section `s` of an ELF output lack to make
// the table its name gives it (its type has entries of a fixed size, or notes, or links to
// another table): nothing, whole entries (`entry` the entry size), whole notes, the section
// of name `*link` to link to, or a target that writes relocations of that form.
enum class added_table_fit { fits, partial_entries, partial_notes, no_link, foreign_form };
added_table_fit elf_added_section_fit(mox_descriptor* output, mox_section* s,
                                      const uint8_t* contents, uint32_t size, uint32_t* entry,
                                      const char** link);
// Gives an ELF section that a request leaves without contents no room in the file
// (SHT_NOBITS); false, leaving it as it is, when its type gives its contents a format that
// no bytes cannot hold (attributes, symbol tables, notes, ...).
bool leave_elf_section_without_contents(mox_section* s);

// ARM architecture records: names users give, compatibility of variants, combining the
// machines of linked files, and the architecture note read at recognition and rewritten on
// output.
#include <gtest/gtest.h>

#include <set>

#include "mox/elf/arm/arm_arch.h"
#include "tests/unit/mox/elf/arm/arm_test_support.h"

namespace {

using arm_test::arch_note;
using arm_test::arm_file;
using arm_test::bytes_of;
using arm_test::note;
using arm_test::note_section;

// Machines of the records whose name test accepts the name.
std::set<uint32_t> records_accepting(const char* name) {
  std::set<uint32_t> machines;
  for (const mox_architecture& r : arm_arch_records) {
    // Each record judges the name with its own scan function, so the set shows both a name that no
    // record takes and one that several take at once. A lookup by name returns a single record and
    // would hide the second case.
    if (r.scan_fn(&r, name)) machines.insert(r.machine_code);
  }
  return machines;
}

TEST(ArmArch, NamesUsersGive) {
  struct row {
    const char* name;
    std::set<uint32_t> machines;
  };
  // An empty set means that no record accepts the name, as for "armv6" and the empty string. The
  // sets are compared whole, so a name that is also taken by a second record fails its row.
  const row rows[] = {
      {"StrongARM110", {5}},  // a processor name decides alone, in any case
      {"STRONGARM110", {5}},
      {"arm7tdmi", {6}},
      {"arm", {0}},           // only the default record
      {"ARM", {0}},
      {"armv5te", {9}},       // the printable name
      {"ArmV4T", {6}},
      {"xscale", {10}},
      {"iWMMXt", {12}},
      {"arm920t", {6}},
      {"sa1", {5}},
      {"arm7", {3}},
      {"armv6", {}},
      {"", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(records_accepting(r.name), r.machines);
  }
  // The processor name leads to the record of machine 5, whose printable name is "armv4", so the
  // name found is not the name asked for.
  const mox_architecture* found = mox_find_architecture_by_name("StrongARM110");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->printable_name, "armv4");
  EXPECT_EQ(mox_lookup_architecture(MOX_ARCH_ARM, 11), &arm_arch_records[11]);
}

// Walks the linked records while counting from 0, so the order of the chain, the machine numbers
// and the single default at machine 0 are checked together. A record missing or linked out of
// order shifts the count and fails from there on.
TEST(ArmArch, ChainAndDefault) {
  const mox_architecture* r = mox_architecture_list[mox_architecture_slot_arm];
  ASSERT_EQ(r, &arm_arch_records[0]);
  uint32_t machine = 0;
  for (; r != nullptr; r = r->next, machine++) {
    EXPECT_EQ(r->machine_code, machine);
    EXPECT_EQ(r->is_default, machine == 0);
    EXPECT_EQ(r->arch_code, MOX_ARCH_ARM);
    EXPECT_EQ(r->section_align_power, 4u);
  }
  // The counter ends at the number of records visited: 13 means machines 0 to 12 were met before
  // the null link.
  EXPECT_EQ(machine, 13u);
}

// The answer is one of the two arguments, the one with the higher machine number, whichever comes
// first: 5 and 10 give 10, and machine 0 gives way to 3. A record of another architecture gives
// null.
TEST(ArmArch, Compatibility) {
  const mox_architecture* arm = &arm_arch_records[0];
  const mox_architecture* v3 = &arm_arch_records[3];
  const mox_architecture* v4 = &arm_arch_records[5];
  const mox_architecture* xscale = &arm_arch_records[10];
  EXPECT_EQ(arm_arch_compatible(v4, xscale), xscale);
  EXPECT_EQ(arm_arch_compatible(xscale, v4), xscale);
  EXPECT_EQ(arm_arch_compatible(arm, v3), v3);
  EXPECT_EQ(arm_arch_compatible(v3, arm), v3);
  EXPECT_EQ(arm_arch_compatible(v3, v3), v3);
  EXPECT_EQ(arm_arch_compatible(v3, &mox_unknown_architecture), nullptr);
}

TEST(ArmArch, NoteShape) {
  arm_test::memory_descriptor m;
  ASSERT_NE(m.d, nullptr);
  size_t offset = 0;
  std::vector<uint8_t> good = arch_note("XScale");
  EXPECT_TRUE(arm_note_has_name(*m.d, good.data(), good.size(), "arch: ", &offset));
  // The descriptor starts after the 12-byte header and the padded name: "arch: " with its NUL is 7
  // bytes, padded to 8, and 12 + 8 = 20.
  EXPECT_EQ(offset, 20u);
  // An unpadded name size does not match.
  std::vector<uint8_t> unpadded = note(7, 8, "arch: ", bytes_of("XScale", 8));
  EXPECT_FALSE(arm_note_has_name(*m.d, unpadded.data(), unpadded.size(), "arch: ", nullptr));
  // Sizes that reach past the buffer, or a buffer shorter than a note header.
  std::vector<uint8_t> long_descriptor = note(8, 9, "arch: ", bytes_of("XScale", 8));
  // The descriptor claims 9 bytes where 8 follow, so the note would need 12 + 8 + 9 = 29 bytes of
  // a 28-byte buffer.
  EXPECT_FALSE(arm_note_has_name(*m.d, long_descriptor.data(), long_descriptor.size(),
                                 "arch: ", nullptr));
  // Eleven bytes are one short of the header, which has to be noticed even when no name is asked
  // for.
  EXPECT_FALSE(arm_note_has_name(*m.d, good.data(), 11, nullptr, nullptr));
  std::vector<uint8_t> other = note(8, 8, "arch; ", bytes_of("XScale", 8));
  EXPECT_FALSE(arm_note_has_name(*m.d, other.data(), other.size(), "arch: ", nullptr));
}

TEST(ArmArch, MachineAtRecognition) {
  elf_test::scratch_directory dir;
  struct row {
    const char* label;
    std::vector<uint8_t> note;  // empty: no note section
    uint32_t e_flags;
    uint32_t machine;
  };
  // A known name in the note decides first. Without one, flag 0x800 gives machine 11, and failing
  // that the machine is 0. An unknown name or a malformed note counts as no name, so "armv9" with
  // 0x800 still gives 11.
  const row rows[] = {
      {"xscale note", arch_note("XScale"), 0x05000000, 10},
      {"note wins over 0x800", arch_note("armv4t"), 0x800, 6},
      {"no note, Maverick flag", {}, 0x800, 11},
      {"no note", {}, 0x05000000, 0},
      {"capital M is exact", arch_note("armv3M"), 0, 4},
      {"lower-case m is unknown", arch_note("armv3m"), 0, 0},
      {"unknown name, 0x800", arch_note("armv9"), 0x800, 11},
      {"descriptor without NUL", note(8, 6, "arch: ", bytes_of("XScale", 6)), 0, 10},
      {"descriptor past the section", note(8, 16, "arch: ", bytes_of("XScale", 8)), 0, 0},
      {"unpadded name size", note(7, 8, "arch: ", bytes_of("XScale", 8)), 0, 0},
      {"empty note section", std::vector<uint8_t>(), 0, 0},
  };
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    elf_builder::file f = arm_file(r.e_flags);
    // Rows without a note and the row with an empty note section both hold an empty vector, so the
    // label tells them apart. Renaming that row means changing this test too, or its section is no
    // longer added.
    if (!r.note.empty() || std::string(r.label) == "empty note section") {
      f.sections.push_back(note_section(r.note));
    }
    std::string path = arm_test::write(dir, "note" + std::to_string(n++) + ".o", f);
    elf_test::read_file_handle h;
    ASSERT_TRUE(elf_test::open_object(h, path, "elf32-bigarm"));
    EXPECT_EQ(mox_get_architecture(h.d), MOX_ARCH_ARM);
    EXPECT_EQ(mox_get_machine(h.d), r.machine);
    // Note sections are link-once with identical contents.
    mox_section* s = mox_get_section_by_name(h.d, ".note.gnu.arm.ident");
    // Rows without a note have no such section. Where there is one, comparing the masked flags
    // with the whole mask demands every bit of it, not just one.
    if (s != nullptr) {
      EXPECT_EQ(s->flags & 0x1a0000u, 0x1a0000u);
    }
  }
}

// Writes an ARM output of the given machine whose only section is the architecture note
// `contents`, and returns the note's bytes as written.
std::vector<uint8_t> write_note(const elf_test::scratch_directory& dir, uint32_t machine,
                                const std::vector<uint8_t>& contents, bool* closed) {
  // The name depends on the machine alone, so a second call for the same machine in one directory
  // writes over the first file. That does no harm, as each call reads its bytes back before it
  // returns.
  std::string path = dir.file("out" + std::to_string(machine) + ".o");
  mox_descriptor* out = mox_open_for_writing(path.c_str(), "elf32-bigarm");
  EXPECT_NE(out, nullptr);
  EXPECT_TRUE(mox_init_format(out, MOX_FORMAT_OBJECT));
  EXPECT_TRUE(out->target->set_architecture(*out, MOX_ARCH_ARM, machine));
  mox_section* s = mox_make_section_with_flags(out, ".note.gnu.arm.ident",
                                               SEC_CONTENTS | SEC_READONLY);
  EXPECT_NE(s, nullptr);
  EXPECT_TRUE(mox_set_section_size(out, s, static_cast<mox_size>(contents.size())));
  EXPECT_TRUE(mox_set_section_contents(out, s, contents.data(), 0,
                                       static_cast<mox_size>(contents.size())));
  *closed = mox_close(out);
  // Opening the file anew after the close makes the result the bytes in the file, including what
  // closing changed.
  elf_test::read_file_handle h;
  EXPECT_TRUE(elf_test::open_object(h, path, "elf32-bigarm"));
  mox_section* back = mox_get_section_by_name(h.d, ".note.gnu.arm.ident");
  EXPECT_NE(back, nullptr);
  // EXPECT_NE records a failure but carries on, and the ASSERT macros cannot be used in a function
  // that returns a value, so this return keeps the null section from being read.
  if (back == nullptr) return {};
  std::vector<uint8_t> bytes(back->size);
  EXPECT_TRUE(mox_get_section_contents(h.d, back, bytes.data(), 0, back->size));
  return bytes;
}

TEST(ArmArch, NoteRewrittenInPlaceOnOutput) {
  elf_test::scratch_directory dir;
  bool closed = false;
  {
    elf_test::captured_messages messages;
    std::vector<uint8_t> bytes = write_note(dir, 10, arch_note("armv4"), &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, arch_note("XScale"));  // same size, new name
    EXPECT_TRUE(messages.list().empty());
  }
  {
    // Machine 0 names itself "unknown", which fits an 8-byte descriptor exactly.
    std::vector<uint8_t> bytes = write_note(dir, 0, arch_note("armv4"), &closed);
    // "unknown" has 7 characters and its NUL makes 8, so no padding is left over.
    EXPECT_EQ(bytes, note(8, 8, "arch: ", bytes_of("unknown", 8)));
  }
  {
    // A one-byte descriptor in a 21-byte section cannot take the name: the note stays as
    // it was and the failed rewrite is reported, with nothing written past the descriptor.
    elf_test::captured_messages messages;
    std::vector<uint8_t> tiny = note(8, 1, "arch: ", {'x'});
    // Confirms the premise of the case: 12 header bytes, 8 of name and 1 of descriptor.
    ASSERT_EQ(tiny.size(), 21u);
    std::vector<uint8_t> bytes = write_note(dir, 10, tiny, &closed);
    // A rewrite that fails is a warning and not an error, so closing still succeeds.
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, tiny);
    EXPECT_TRUE(messages.saw("warning: unable to update contents of %s section in %s"));
  }
  {
    // A note that already names the machine is left alone.
    elf_test::captured_messages messages;
    std::vector<uint8_t> bytes = write_note(dir, 12, arch_note("iWMMXt"), &closed);
    EXPECT_EQ(bytes, arch_note("iWMMXt"));
    EXPECT_TRUE(messages.list().empty());
  }
}

TEST(ArmArch, CombiningMachines) {
  struct row {
    uint32_t in, out, result;
    bool ok;
  };
  // Machine 0 is not treated alike on both sides: an output of 0 takes the input's machine, while
  // an input of 0 turns the output to 0. Otherwise the higher number wins, except that 11 is
  // refused with 10 and with 12.
  const row rows[] = {
      {5, 0, 5, true},   {0, 5, 0, true},  {6, 6, 6, true},  {9, 5, 9, true},
      {5, 9, 9, true},   {11, 10, 10, false}, {10, 11, 11, false}, {12, 11, 11, false},
      {11, 5, 11, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.in) + " into " + std::to_string(r.out));
    arm_test::memory_descriptor in, out;
    ASSERT_TRUE(in.d->target->set_architecture(*in.d, MOX_ARCH_ARM, r.in));
    ASSERT_TRUE(out.d->target->set_architecture(*out.d, MOX_ARCH_ARM, r.out));
    elf_test::captured_messages messages;
    // Clearing the error first ties the code checked below to this call.
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_EQ(arm_combine_machines(*in.d, *out.d), r.ok);
    // The machine is checked for refused rows too: there the output keeps the one it had.
    EXPECT_EQ(mox_get_machine(out.d), r.result);
    if (!r.ok) {
      EXPECT_TRUE(messages.saw(
          "ERROR: %B is compiled for the EP9312, whereas %B is compiled for XScale"));
      EXPECT_EQ(mox_get_error(), MOX_ERROR_WRONG_FORMAT);
    }
  }
}

}  // namespace

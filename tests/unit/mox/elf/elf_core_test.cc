// Core files generated here: program headers become load and note sections, notes become
// pseudo sections and core data, and malformed notes end the walk without harm.

#include <gtest/gtest.h>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "tests/unit/mox/failing_io.h"
#include "mox/targets.h"

namespace {

std::vector<uint8_t> netbsd_procinfo(elf_builder::writer& w) {
  std::vector<uint8_t> desc(160, 0);
  w.put32(desc, 8, 11);    // signal
  w.put32(desc, 80, 100);  // pid
  memcpy(desc.data() + 124, "prog", 5);
  return desc;
}

// A core with a note segment (index 0) and a load segment (index 1) whose memory is larger
// than its file image.
std::vector<uint8_t> make_core(bool big, const std::vector<uint8_t>& notes) {
  elf_builder::file f;
  f.big_endian = big;
  f.type = 4;
  f.with_symtab = false;
  uint32_t data_start = 52 + 2 * 32;
  uint32_t note_size = static_cast<uint32_t>(notes.size());
  uint32_t load_offset = (data_start + note_size + 3) & ~3u;
  f.segment_data = notes;
  f.segment_data.resize(load_offset - data_start + 0x1000, 0x5a);
  elf_builder::segment note;
  note.type = PT_NOTE;
  note.offset = data_start;
  note.filesz = note_size;
  elf_builder::segment load;
  load.type = PT_LOAD;
  load.flags = PF_R | PF_W;
  load.offset = load_offset;
  load.vaddr = load.paddr = 0x10000;
  load.filesz = 0x1000;
  load.memsz = 0x3000;
  load.align = 0x1000;
  f.segments = {note, load};
  return elf_builder::build(f);
}

TEST(ElfCore, SegmentsAndNotesBecomeSections) {
  elf_builder::writer w(true);
  std::vector<uint8_t> notes;
  elf_builder::add_note(w, notes, "NetBSD-CORE", 1, netbsd_procinfo(w));
  elf_builder::add_note(w, notes, "CORE", NT_FPREGSET, std::vector<uint8_t>(32, 1));
  elf_builder::add_note(w, notes, "CORE", NT_AUXV, std::vector<uint8_t>(16, 2));
  elf_builder::add_note(w, notes, "LINUX", NT_PRXFPREG, std::vector<uint8_t>(8, 3));
  elf_test::scratch_directory dir;
  elf_test::write_file(dir.file("core"), make_core(true, notes));

  mox_descriptor* d = mox_open_for_reading(dir.file("core").c_str(), "elf32-big");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(mox_recognize(d, MOX_FORMAT_CORE)) << mox_error_message(mox_get_error());
  struct expected {
    const char* name;
    mox_size size;
  };
  const expected sections[] = {
      {"note0", static_cast<mox_size>(notes.size())},
      {".note.netbsdcore.procinfo/100", 160},
      {".note.netbsdcore.procinfo", 160},
      {".reg2/100", 32},
      {".reg2", 32},
      {".auxv", 16},
      {".reg-xfp/100", 8},
      {".reg-xfp", 8},
      {"load1a", 0x1000},
      {"load1b", 0x2000},
  };
  mox_section* s = d->first_section;
  for (const expected& e : sections) {
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_STREQ(s->name, e.name);
    EXPECT_EQ(s->size, e.size) << e.name;
    s = s->next;
  }
  EXPECT_EQ(s, nullptr);
  mox_section* a = mox_get_section_by_name(d, "load1a");
  mox_section* b = mox_get_section_by_name(d, "load1b");
  EXPECT_EQ(a->flags & (SEC_ALLOC | SEC_LOAD | SEC_CONTENTS), SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
  EXPECT_EQ(b->flags & (SEC_LOAD | SEC_CONTENTS), 0u);
  EXPECT_EQ(b->vma, 0x11000u);
  uint8_t byte = 0;
  ASSERT_TRUE(mox_get_section_contents(d, a, &byte, 0x10, 1));
  EXPECT_EQ(byte, 0x5a);
  EXPECT_STREQ(d->target->core_command_name(*d), "prog");
  EXPECT_EQ(d->target->core_signal_number(*d), 11);

  mox_descriptor* program = mox_open_for_reading(elf_test::fixture("i686/prog").c_str(),
                                                 "elf32-little");
  ASSERT_NE(program, nullptr);
  EXPECT_FALSE(d->target->core_matches_program(*d, *program));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  mox_close(program);
  mox_close(d);
}

TEST(ElfCore, VersionByteIsIgnoredAndObjectsAreNotCores) {
  elf_builder::writer w(false);
  std::vector<uint8_t> notes;
  elf_builder::add_note(w, notes, "CORE", NT_FPREGSET, {1, 2, 3, 4});
  std::vector<uint8_t> bytes = make_core(false, notes);
  bytes[6] = 0;  // EI_VERSION
  elf_test::scratch_directory dir;
  elf_test::write_file(dir.file("core"), bytes);
  mox_descriptor* d = mox_open_for_reading(dir.file("core").c_str(), "elf32-little");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(mox_recognize(d, MOX_FORMAT_CORE));
  mox_close(d);
  d = mox_open_for_reading(elf_test::fixture("i686/prog").c_str(), "elf32-little");
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(mox_recognize(d, MOX_FORMAT_CORE));
  mox_close(d);
}

// Whichever read, seek, tell or stat fails while a core is recognised, by its own target or
// by the search through every target, the failure is the system's error: a core that could
// not be read is never taken for a file of no known format. A failed stat only loses a bound
// on what the headers claim (the reads check what they get), and may be got over. A search
// that fails after one target matched leaves none of that target's sections behind: the
// descriptor, back with its first target, closes without misreading them.
TEST(ElfCore, ACallThatFailsIsNeverAnotherFormat) {
  elf_builder::writer w(true);
  std::vector<uint8_t> notes;
  elf_builder::add_note(w, notes, "CORE", NT_FPREGSET, {1, 2, 3, 4});
  elf_test::scratch_directory dir;
  elf_test::write_file(dir.file("core"), make_core(true, notes));
  for (const char* target : {"elf32-big", static_cast<const char*>(nullptr)}) {
    bool no_call_failed = false;
    for (int n = 1; !no_call_failed; ++n) {
      SCOPED_TRACE(std::string(target ? target : "every target") + ", failing call " +
                   std::to_string(n));
      mox_descriptor* d = mox_open_for_reading(dir.file("core").c_str(), target);
      ASSERT_NE(d, nullptr);
      d->io = failing_io::table();
      failing_io::arm(n);
      bool recognized = mox_recognize(d, MOX_FORMAT_CORE);
      if (failing_io::failed == nullptr) {
        no_call_failed = true;
        EXPECT_TRUE(recognized);
      } else if (recognized) {
        EXPECT_STREQ(failing_io::failed, "stat");
      } else {
        SCOPED_TRACE(std::string("failed ") + failing_io::failed);
        EXPECT_EQ(d->first_section, nullptr);
        EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
        EXPECT_EQ(errno, EIO);
      }
      d->io = &mox_cache_io_table;  // the cache closes only the streams it knows
      mox_close(d);
    }
  }
}

TEST(ElfCore, OversizedNotesEndTheWalk) {
  elf_builder::writer w(true);
  std::vector<uint8_t> notes;
  elf_builder::add_note(w, notes, "CORE", NT_FPREGSET, {1, 2, 3, 4});
  size_t bad = notes.size();
  elf_builder::add_note(w, notes, "CORE", NT_AUXV, {5, 6, 7, 8});
  w.put32(notes, bad + 4, 0xfffffff0);  // descriptor size far past the data
  // A NetBSD status note too short for its fixed fields.
  elf_test::scratch_directory dir;
  elf_test::write_file(dir.file("core"), make_core(true, notes));
  mox_descriptor* d = mox_open_for_reading(dir.file("core").c_str(), "elf32-big");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(mox_recognize(d, MOX_FORMAT_CORE));
  EXPECT_NE(mox_get_section_by_name(d, ".reg2"), nullptr);
  EXPECT_EQ(mox_get_section_by_name(d, ".auxv"), nullptr);
  mox_close(d);
}

}  // namespace

// A count of program headers the file header escapes (0xffff) is read from section header 0's
// info, and is the escape itself in a file without a section header table; a file that cannot
// give it is refused.
TEST(ElfCore, ProgramHeaderCountInHeaderZero) {
  elf_builder::writer w(true);
  std::vector<uint8_t> notes;
  elf_builder::add_note(w, notes, "CORE", NT_AUXV, std::vector<uint8_t>(16, 2));
  const std::vector<uint8_t> core = make_core(true, notes);
  auto get32 = [](const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
  };
  const uint32_t shoff = get32(core, 32);
  struct count_case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    mox_error_code refusal;  // MOX_ERROR_NONE: read with its two segments
  };
  const count_case cases[] = {
      {"the count in header 0", [](std::vector<uint8_t>&) {}, MOX_ERROR_NONE},
      {"no section header table: 0xffff headers, the two and null ones, at the end",
       [&](std::vector<uint8_t>& b) {
         const std::vector<uint8_t> two(b.begin() + 52, b.begin() + 52 + 2 * 32);
         const uint32_t phoff = static_cast<uint32_t>(b.size());
         b.insert(b.end(), two.begin(), two.end());
         b.resize(phoff + size_t{0xffff} * 32, 0);
         w.put32(b, 28, phoff);
         w.put32(b, 32, 0);
       },
       MOX_ERROR_NONE},
      {"no section header table, and fewer headers than 0xffff",
       [&](std::vector<uint8_t>& b) { w.put32(b, 32, 0); }, MOX_ERROR_FILE_TRUNCATED},
      {"section headers of another size",
       [](std::vector<uint8_t>& b) { b[46] = 0; b[47] = 32; }, MOX_ERROR_WRONG_FORMAT},
      {"header 0 past the end of the file",
       [&](std::vector<uint8_t>& b) { w.put32(b, 32, static_cast<uint32_t>(b.size()) - 20); },
       MOX_ERROR_FILE_TRUNCATED},
      {"more program headers than the file holds",
       [&](std::vector<uint8_t>& b) { w.put32(b, shoff + 28, 0x10000); },
       MOX_ERROR_FILE_TRUNCATED},
  };
  elf_test::scratch_directory dir;
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = core;
    bytes[44] = bytes[45] = 0xff;     // e_phnum: the count is in header 0
    w.put32(bytes, shoff + 28, 2);  // its info
    c.change(bytes);
    elf_test::write_file(dir.file("core"), bytes);
    mox_descriptor* d = mox_open_for_reading(dir.file("core").c_str(), "elf32-big");
    ASSERT_NE(d, nullptr);
    // The vector's own recognizer, whose code the library's search would pass over.
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    const bool read = elf32_big_vec.recognize.core(*d) == &elf32_big_vec;
    if (c.refusal == MOX_ERROR_NONE) {
      EXPECT_TRUE(read) << mox_error_message(mox_get_error());
      EXPECT_NE(mox_get_section_by_name(d, ".auxv"), nullptr);
      EXPECT_NE(mox_get_section_by_name(d, "load1b"), nullptr);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(mox_get_error(), c.refusal);
    }
    mox_close(d);
  }
}

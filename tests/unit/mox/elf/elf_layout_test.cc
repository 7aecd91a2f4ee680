// Program headers of copied executables whose sections or segments a file arranged in ways
// the usual layout does not: thread-local sections apart from one another, and segments other
// than loadable ones whose file range takes in the headers. Also the end of an output in
// memory whose last section is empty and aligned past the bytes before it, and the last file
// position a 32-bit output may place anything at.

#include <gtest/gtest.h>

#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_file_data.h"
#include "mox/elf/elf_layout_internal.h"
#include "mox/targets.h"

namespace {

using elf_builder::make_section;

std::vector<elf_internal_segment_header> segments_of(const elf_test::read_file_handle& h) {
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  return std::vector<elf_internal_segment_header>(
      ed->segment_headers, ed->segment_headers + ed->header.segment_header_count);
}

const elf_internal_segment_header* find_segment(
    const std::vector<elf_internal_segment_header>& segments, uint32_t type) {
  for (const elf_internal_segment_header& p : segments) {
    if (p.type == type) return &p;
  }
  return nullptr;
}

// Copies the file `f` describes, with no fault reported on the way, and opens the copy in `h`.
void copy_and_open(const elf_builder::file& f, const elf_test::scratch_directory& dir,
                   elf_test::read_file_handle& h) {
  std::string in = dir.file("in"), out = dir.file("copy");
  elf_test::write_file(in, elf_builder::build(f));
  elf_test::fault_counter faults;
  ASSERT_TRUE(elf_test::copy_object(in, out, nullptr)) << mox_error_message(mox_get_error());
  EXPECT_EQ(elf_test::fault_counter::count(), 0);
  ASSERT_TRUE(elf_test::open_object(h, out, nullptr)) << mox_error_message(mox_get_error());
}

TEST(ElfLayout, ThreadLocalSectionsApartMakeOneTemplateOfThemAlone) {
  // An executable without program headers, so the copy plans its segments: .tdata and .tbss
  // are thread-local, the .data between them is not.
  elf_builder::file f;
  f.type = 2;  // ET_EXEC
  elf_builder::section tdata = make_section(".tdata", SHT_PROGBITS,
                                            SHF_ALLOC | SHF_WRITE | SHF_TLS,
                                            std::vector<uint8_t>(8, 1), 4);
  tdata.addr = 0x1000;
  elf_builder::section data = make_section(".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                                           std::vector<uint8_t>(4, 2), 4);
  data.addr = 0x1008;
  elf_builder::section tbss = make_section(".tbss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE | SHF_TLS,
                                           {}, 4);
  tbss.addr = 0x100c;
  tbss.nobits_size = 8;
  f.sections = {tdata, data, tbss};
  elf_test::scratch_directory dir;
  elf_test::read_file_handle h;
  ASSERT_NO_FATAL_FAILURE(copy_and_open(f, dir, h));
  std::vector<elf_internal_segment_header> segments = segments_of(h);
  const elf_internal_segment_header* tls = find_segment(segments, PT_TLS);
  ASSERT_NE(tls, nullptr);
  // The template: the 8 bytes of .tdata from its place in the file, then the 8 of .tbss;
  // nothing of .data.
  EXPECT_EQ(tls->vaddr, 0x1000u);
  EXPECT_EQ(tls->offset, mox_get_section_by_name(h.d, ".tdata")->file_position);
  EXPECT_EQ(tls->filesz, 8u);
  EXPECT_EQ(tls->memsz, 16u);
  // The loadable segment holds .tdata and .data; .tbss takes no room there.
  const elf_internal_segment_header* load = find_segment(segments, PT_LOAD);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->vaddr, 0x1000u);
  EXPECT_EQ(load->filesz, 12u);
  EXPECT_EQ(load->memsz, 12u);
}

TEST(ElfLayout, OnlyALoadableSegmentKeepsTheHeadersWithItsSections) {
  // A program whose loadable segment holds the headers and .text, as linkers make it, and one
  // more segment that also takes in the headers by its file range while it covers a section:
  // a stack segment whose file range reaches .comment, or a header-table segment whose
  // memory size reaches .text. The copy keeps every segment; the loadable one alone is laid
  // out around the headers, the other describes its section.
  struct claim_case {
    const char* what;
    elf_builder::segment extra;
  };
  elf_builder::segment stack;
  stack.type = PT_GNU_STACK;
  stack.flags = PF_R | PF_W;
  stack.offset = 0;
  stack.filesz = 0x1000;
  elf_builder::segment phdr;
  phdr.type = PT_PHDR;
  phdr.offset = 52;
  phdr.vaddr = phdr.paddr = 0x10034;
  phdr.filesz = 2 * 32;
  phdr.memsz = 0x1000;
  const claim_case cases[] = {{"a stack segment", stack}, {"a header-table segment", phdr}};
  for (const claim_case& c : cases) {
    SCOPED_TRACE(c.what);
    elf_builder::file f;
    f.type = 2;  // ET_EXEC
    // Headers (52 bytes), two program headers, then .text at 0x74.
    elf_builder::section text = make_section(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                                             std::vector<uint8_t>(16, 3), 4);
    text.addr = 0x10074;
    f.sections = {text, make_section(".comment", SHT_PROGBITS, 0, {'x', 0})};
    elf_builder::segment load;
    load.type = PT_LOAD;
    load.flags = PF_R | PF_X;
    load.vaddr = load.paddr = 0x10000;
    load.filesz = load.memsz = 0x84;
    f.segments = {load, c.extra};
    elf_test::scratch_directory dir;
    elf_test::read_file_handle h;
    ASSERT_NO_FATAL_FAILURE(copy_and_open(f, dir, h));
    std::vector<elf_internal_segment_header> segments = segments_of(h);
    ASSERT_EQ(segments.size(), 2u);
    const elf_internal_segment_header& p = segments[0];
    EXPECT_EQ(p.type, PT_LOAD);
    EXPECT_EQ(p.offset, 0u);
    EXPECT_EQ(p.vaddr, 0x10000u);
    EXPECT_EQ(p.filesz, 0x84u);
    EXPECT_EQ(p.memsz, 0x84u);
    EXPECT_EQ(mox_get_section_by_name(h.d, ".text")->file_position, 0x74);
    EXPECT_EQ(segments[1].type, c.extra.type);
    if (c.extra.type == PT_PHDR) {
      // Its address and offset name the same bytes: those of .text.
      EXPECT_EQ(segments[1].vaddr, 0x10074u);
      EXPECT_EQ(segments[1].offset, 0x74u);
    }
  }
}


uint32_t big32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

TEST(ElfLayout, AnEmptySectionAlignedLastLiesInsideAMemoryOutput) {
  // Written into memory, the one backing no command reaches: .text (4 bytes) with relocations
  // that are all gone, and one symbol "abc". By hand: the 52-byte header; .text at 0x34;
  // .shstrtab at 0x38, 37 bytes ("", ".symtab", ".strtab", ".shstrtab", ".rel.text", which
  // holds ".text"); the six section headers at 0x60; .symtab at 0x150, three entries (null,
  // .text's section symbol, abc); .strtab at 0x180, "\0abc\0"; the empty .rel.text last,
  // aligned to 4 past the 0x185 bytes before it, at 0x188, where the file must reach.
  mox_descriptor* d = _mox_new_descriptor();
  ASSERT_NE(d, nullptr);
  d->target = &elf32_big_vec;
  d->file_name = "memory";
  ASSERT_TRUE(mox_make_writable(d));
  ASSERT_TRUE(mox_init_format(d, MOX_FORMAT_OBJECT));
  mox_section* text = mox_make_section_with_flags(
      d, ".text", SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_CONTENTS | SEC_RELOC);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(mox_set_section_size(d, text, 4));
  text->alignment_power = 2;
  text->uses_rela = false;  // the generic back end's default is RELA
  mox_symbol* abc = d->target->new_symbol(*d);
  ASSERT_NE(abc, nullptr);
  abc->name = "abc";
  abc->section = text;
  abc->flags = SYM_GLOBAL;
  mox_symbol* table[] = {abc, nullptr};
  ASSERT_TRUE(mox_set_symbol_table(d, table, 1));
  const uint8_t code[4] = {0xe1, 0x2f, 0xff, 0x1e};
  ASSERT_TRUE(mox_set_section_contents(d, text, code, 0, 4));
  ASSERT_TRUE(mox_make_readable(d)) << mox_error_message(mox_get_error());
  const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(d->stream);
  ASSERT_NE(memory, nullptr);
  const uint8_t* bytes = memory->buffer;
  EXPECT_EQ(memory->byte_count, 0x188u);
  ASSERT_GE(memory->byte_count, 52u);
  const uint32_t shoff = big32(bytes + 32);
  const uint32_t shnum = uint32_t{bytes[48]} << 8 | bytes[49];
  ASSERT_EQ(shoff, 0x60u);
  ASSERT_EQ(shnum, 6u);
  ASSERT_LE(shoff + shnum * 40, memory->byte_count);
  bool empty_last = false;
  for (uint32_t i = 1; i < shnum; i++) {
    const uint8_t* h = bytes + shoff + i * 40;
    const uint32_t type = big32(h + 4), offset = big32(h + 16), size = big32(h + 20);
    SCOPED_TRACE(i);
    if (type != SHT_NOBITS) EXPECT_LE(uint64_t{offset} + size, memory->byte_count);
    if (type == SHT_REL) {
      EXPECT_EQ(offset, 0x188u);
      EXPECT_EQ(size, 0u);
      empty_last = true;
    }
  }
  EXPECT_TRUE(empty_last);
  mox_close(d);
}

// An output in memory, of the generic big-endian ELF32 vector, without sections yet.
mox_descriptor* memory_output() {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  d->target = &elf32_big_vec;
  d->file_name = "memory";
  if (!mox_make_writable(d) || !mox_init_format(d, MOX_FORMAT_OBJECT)) return nullptr;
  return d;
}

TEST(ElfLayout, AThirtyTwoBitOutputPlacesNothingThatEndsPastTheLastPositionItRecords) {
  // Offsets and sizes are added in 32 bits by readers: the last byte may lie at 0xffffffff,
  // but nothing may end after it (its end, 2**32, would read back as 0).
  struct row {
    mox_file_offset offset;
    uint64_t size;
    bool fits;
  };
  const row rows[] = {
      {0, 0xffffffff, true},           {0xffffffff, 0, true},
      {0xfffffff0, 0xf, true},         {0xfffffff0, 0x10, false},
      {0, 0x100000000, false},         {0x100000000, 0, false},
      {0x80000000, 0x80000000, false}, {-1, 0, false},
  };
  mox_descriptor* d = memory_output();
  ASSERT_NE(d, nullptr);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.offset << " + " << r.size);
    mox_set_error(MOX_ERROR_NONE);
    EXPECT_EQ(elf_output_range_fits(*d, r.offset, r.size), r.fits);
    EXPECT_EQ(mox_get_error(), r.fits ? MOX_ERROR_NONE : MOX_ERROR_FILE_TOO_BIG);
  }
  mox_close_without_writing(d);
}

TEST(ElfLayout, AnOutputPastFourGibIsRefusedBeforeAByteOfItIsWritten) {
  // Two 4-byte sections asking for 2 GiB alignment lie at 2 GiB and 4 GiB. The first
  // contents lay the output out; the layout is refused, and the memory holding the output
  // never grows (it would have grown to 2 GiB for the first section alone).
  mox_descriptor* d = memory_output();
  ASSERT_NE(d, nullptr);
  mox_section* sections[2];
  const char* names[2] = {".a", ".b"};
  for (int i = 0; i < 2; i++) {
    sections[i] = mox_make_section_with_flags(d, names[i], SEC_CONTENTS | SEC_READONLY);
    ASSERT_NE(sections[i], nullptr);
    ASSERT_TRUE(mox_set_section_size(d, sections[i], 4));
    sections[i]->alignment_power = 31;
  }
  const uint8_t word[4] = {1, 2, 3, 4};
  EXPECT_FALSE(mox_set_section_contents(d, sections[0], word, 0, 4));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TOO_BIG);
  const mox_memory_buffer* memory = std::get<mox_memory_buffer*>(d->stream);
  EXPECT_TRUE(memory == nullptr || memory->byte_count == 0);
  // Closing writes nothing either: the failed layout stands.
  EXPECT_FALSE(mox_close(d));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FILE_TOO_BIG);
  memory = std::get<mox_memory_buffer*>(d->stream);
  EXPECT_TRUE(memory == nullptr || memory->byte_count == 0);
  d->target->release_format_data(*d);
  mox_close_without_writing(d);
}

}  // namespace

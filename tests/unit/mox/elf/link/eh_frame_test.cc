// Exception-frame editing on hand-built big-endian ".eh_frame" sections: identical CIEs
// merged across inputs, FDEs of discarded code removed, CIEs and FDEs made pc-relative in a
// shared link, the ".eh_frame_hdr" table, the offset mapping, input left alone when it cannot
// be read, and the LEB128, encoded-value and instruction-walk helpers. Every expected byte is
// worked out from the frame format at the addresses each test sets.

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mox/elf/link/eh_frame.h"
#include "mox/elf/link/elf_link.h"
#include "mox/mox.h"
#include "mox/targets.h"

namespace {

using bytes = std::vector<uint8_t>;

// Each frame_link holds a small link in memory: inputs with hand-made ".eh_frame" bytes, one
// output, and optionally an ".eh_frame_hdr" section. A typical test adds inputs, decides on the
// header, edits the inputs, sizes the header, places the sections, writes the relocated bytes and
// finally the header, then compares what the output received. That order matters, because editing
// changes sizes that placing reads, and writing needs the placed addresses. The target's write
// function is replaced by one that stores bytes in a static map, and a second static map says
// which relocation offsets belong to discarded code. The last tests call the decoding helpers
// directly.
constexpr uint32_t R_ARM_ABS32 = 2;
constexpr uint32_t R_ARM_REL32 = 3;
// The pc-relative values expected below are worked out from these two addresses. Changing either
// one changes the expected bytes in most of the writing tests.
constexpr mox_vma kFramesAddress = 0x9000;
constexpr mox_vma kHeaderAddress = 0x8f00;
// Two special answers of the offset mapping, far above any offset in these small sections: this
// one says the record holding the offset was removed, the next that the field stays but needs no
// dynamic relocation.
constexpr mox_vma kRemoved = static_cast<mox_vma>(-1);
constexpr mox_vma kNoReloc = static_cast<mox_vma>(-2);

// Big-endian record builder.
struct record {
  bytes b;
  // The builder calls return the record itself so that fields can be chained in file order.
  record& u8(std::initializer_list<uint8_t> values) {
    b.insert(b.end(), values);
    return *this;
  }
  record& u32(uint32_t v) {
    return u8({static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
  }
  record& text(const char* s) {
    // The + 1 copies the ending NUL too, so "zR" adds three bytes.
    b.insert(b.end(), s, s + strlen(s) + 1);
    return *this;
  }
  record& add(const bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
    return *this;
  }
};

bytes concat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A record whose length word counts `body`.
bytes with_length(const bytes& body) { return record{}.u32(static_cast<uint32_t>(body.size())).add(body).b; }

// Overwrites four bytes in place, most significant first. The tests use it to play the part of an
// applied relocation; at + 3 must lie within b.
void put32(bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}

// CIE "zR", code 1, data -4, return register 14, FDE pointers pc-relative signed 4-byte,
// initial instructions def_cfa r13+0: 20 bytes.
bytes cie_zr(uint8_t fde_encoding = 0x1b) {
  // The length word does not count itself: 4 (id) + 1 (version) + 3 ("zR") + 5 + 3 (instructions)
  // = 16, so the record takes 20 bytes. 0x7c is -4 as a signed LEB128 byte.
  return record{}.u32(16).u32(0).u8({1}).text("zR").u8({1, 0x7c, 0x0e, 1, fde_encoding})
      .u8({0x0c, 0x0d, 0x00}).b;
}
// Its FDE at `at`, for the CIE at `cie_at`: 20 bytes, location 0 (the relocation fills it),
// range 8, empty augmentation, advance_loc 4 and def_cfa_offset 8.
bytes fde_zr(uint32_t at, uint32_t cie_at) {
  // The CIE pointer is the distance from its own field, at at + 4, back to the CIE: fde_zr(20, 0)
  // stores 24, and so does fde_zr(60, 40). The location field is at at + 8, which is why
  // relocations for an FDE at 20 are listed at 28.
  return record{}.u32(16).u32(at + 4 - cie_at).u32(0).u32(8).u8({0, 0x44, 0x0e, 0x08}).b;
}

// ---- a link of in-memory inputs into an output whose stored bytes are kept ----

std::map<const mox_section*, bytes>& stored() {
  // Static because the target's write function has no argument leading to the frame_link. The
  // destructor of frame_link empties it.
  static std::map<const mox_section*, bytes> s;
  return s;
}

bool record_contents(mox_descriptor&, mox_section& s, const void* data, mox_file_offset offset,
                     mox_size count) {
  bytes& b = stored()[&s];
  // The buffer takes the output section's size at the first write, with unwritten bytes zero. That
  // size must already be set by place(), since the copy below does not check that offset + count
  // fits.
  if (b.size() < s.size) b.resize(s.size);
  memcpy(b.data() + offset, data, count);
  return true;
}

const mox_target_vector& test_vector() {
  // A static copy, since descriptors keep a pointer to it. It differs from the big-endian ARM
  // target in the one replaced function, so the bytes written have the same order as those of the
  // record builder.
  static const mox_target_vector v = [] {
    mox_target_vector copy = elf32_bigarm_vec;
    copy.set_section_contents = record_contents;
    return copy;
  }();
  return v;
}

// Keyed by the address of an input's cookie, the one thing the callback below gets besides the
// offset.
std::map<const void*, std::set<uint32_t>>& deleted_offsets() {
  static std::map<const void*, std::set<uint32_t>> d;
  return d;
}

bool deleted_test(mox_vma offset, void* cookie) { return deleted_offsets()[cookie].count(offset) != 0; }

struct reloc_plan {
  uint32_t offset;
  uint32_t type;
};

// The cookie points into relocs and its address is a map key, so an input_file must stay where it
// is once set up.
struct input_file {
  mox_descriptor* d = nullptr;
  mox_section* frames = nullptr;
  std::vector<elf_internal_reloc> relocs;
  elf_reloc_cookie cookie{};
};

mox_descriptor* new_elf(const char* name) {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &test_vector();
  d->file_name = name;
  // EXPECT, because ASSERT can only be used in functions that return void.
  EXPECT_TRUE(mox_make_writable(d));
  EXPECT_TRUE(mox_init_format(d, MOX_FORMAT_OBJECT));
  return d;
}

constexpr mox_flags kFrameFlags = SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_DATA;

class frame_link {
 public:
  explicit frame_link(bool shared = false, bool relocatable = false) {
    // Starts section numbering afresh, so a link does not depend on how many sections earlier
    // tests made.
    _mox_reset_section_ids_for_testing();
    output_ = new_elf("out");
    out_frames_ = mox_make_section_with_flags(output_, ".eh_frame", kFrameFlags);
    out_frames_->alignment_power = 2;
    out_frames_->vma = out_frames_->lma = kFramesAddress;
    info_.relocatable = relocatable;
    info_.output = output_;
    info_.hash = output_->target->new_link_table(*output_);
    if (shared) mox_elf_link_settings_of(&info_)->output = ELF_LINK_OUTPUT_SHARED;
    // Holds the address of the link field that the next input goes into: first the list head,
    // later the last input's next_link_input.
    tail_ = &info_.input_descriptors;
  }
  ~frame_link() {
    _mox_elf_free_link_table(info_.hash);
    for (auto& f : inputs_) {
      // Must go while the cookie still exists; a later cookie could get the same address and find
      // the old set.
      deleted_offsets().erase(&f->cookie);
      mox_close_without_writing(f->d);
    }
    mox_close_without_writing(output_);
    // The keys are addresses of sections that are gone now, and a section of the next link could
    // reuse one and find old bytes.
    stored().clear();
  }

  elf_eh_frame_header_info& hdr() { return elf_link_table_of(&info_)->eh_info; }
  mox_link_info* info() { return &info_; }

  input_file& add(const bytes& frames, const std::vector<reloc_plan>& relocs,
                  const std::set<uint32_t>& deleted = {}) {
    auto f = std::make_unique<input_file>();
    f->d = new_elf("in.o");
    f->frames = mox_make_section_with_flags(f->d, ".eh_frame", kFrameFlags | SEC_IN_MEMORY);
    // The bytes are copied into memory taken from the input's own descriptor, so the caller's
    // vector need not outlive this call.
    f->frames->contents = static_cast<uint8_t*>(mox_alloc(f->d, frames.size() + 1));
    memcpy(f->frames->contents, frames.data(), frames.size());
    f->frames->size = static_cast<mox_size>(frames.size());
    f->frames->alignment_power = 2;
    f->frames->output_section = out_frames_;
    // The info word holds the symbol number above the low eight bits and the type in them: symbol
    // 1 with R_ARM_REL32 gives 0x103.
    for (const reloc_plan& r : relocs) f->relocs.push_back({r.offset, (1u << 8) | r.type, 0});
    if (!relocs.empty()) {
      f->frames->flags |= SEC_RELOC;
      f->frames->reloc_count = static_cast<uint32_t>(relocs.size());
    }
    f->cookie.input = f->d;
    // Taken after the last push_back; adding a relocation later could move the array and leave
    // these pointers dangling.
    f->cookie.relocs = f->cookie.rel = f->relocs.data();
    f->cookie.rel_end = f->relocs.data() + f->relocs.size();
    // A promise to the reader of the cookie: callers must list relocations by rising offset.
    f->cookie.relocs_sorted = true;
    // Symbol 1 is local (a section symbol of the code).
    f->cookie.local_count = 2;
    // The count includes the null symbol 0, so symbol 1 is below first_global and is looked up in
    // locals_.
    f->cookie.first_global = 2;
    f->cookie.local_symbols = locals_;
    deleted_offsets()[&f->cookie] = deleted;
    f->d->next_link_input = nullptr;
    *tail_ = f->d;
    tail_ = &f->d->next_link_input;
    inputs_.push_back(std::move(f));
    // Stays valid as more inputs are added, because the vector holds pointers and the objects do
    // not move.
    return *inputs_.back();
  }

  bool edit(input_file& f) {
    // Returns true when the section's size changed. False can mean that it was edited at the same
    // size or could not be read; the section's info_kind tells these apart.
    return _mox_elf_edit_eh_frame(*f.d, &info_, *f.frames, deleted_test, &f.cookie);
  }

  // An ".eh_frame_hdr" made by the link in the first input, placed at kHeaderAddress.
  mox_section* add_header() {
    // Uses the first input, so add() must have been called before.
    mox_section* in = mox_make_section_with_flags(
        inputs_.front()->d, ".eh_frame_hdr",
        SEC_ALLOC | SEC_LOAD | SEC_CONTENTS | SEC_READONLY | SEC_LINKER_CREATED);
    in->alignment_power = 2;
    out_header_ = mox_make_section_with_flags(output_, ".eh_frame_hdr", kFrameFlags);
    out_header_->vma = out_header_->lma = kHeaderAddress;
    in->output_section = out_header_;
    hdr().header_section = in;
    return in;
  }

  // Input offsets in input order, each aligned; the output section holds them all.
  void place() {
    mox_vma offset = 0;
    for (auto& f : inputs_) {
      // Rounds up to a multiple of 4: 22 becomes 24, and 24 stays.
      offset = (offset + 3) & ~mox_vma{3};
      f->frames->output_offset = offset;
      offset += (f->frames->flags & SEC_EXCLUDE) ? 0 : f->frames->size;
    }
    out_frames_->size = offset;
    // Call place() after the edits and after the header was sized, or the output sections get
    // outdated sizes.
    if (out_header_ != nullptr) out_header_->size = hdr().header_section->size;
  }

  bool write(input_file& f, bytes relocated) {
    // A shared link can make a section longer than its input, 88 bytes from 80 in one test, and
    // the records are rewritten in this buffer. The maximum keeps the full input when the section
    // shrinks.
    relocated.resize(std::max<size_t>(relocated.size(), f.frames->size));
    return _mox_elf_write_section_eh_frame(*output_, &info_, *f.frames, relocated.data());
  }

  mox_vma offset_of(input_file& f, mox_vma offset) {
    return _mox_elf_eh_frame_offset_of(*output_, &info_, *f.frames, offset);
  }

  const bytes& frames() { return stored()[out_frames_]; }
  const bytes& header() { return stored()[out_header_]; }
  mox_descriptor* output() { return output_; }

 private:
  mox_descriptor* output_ = nullptr;
  mox_section* out_frames_ = nullptr;
  mox_section* out_header_ = nullptr;
  mox_link_info info_{};
  mox_descriptor** tail_ = nullptr;
  elf_internal_symbol locals_[2] = {};
  std::vector<std::unique_ptr<input_file>> inputs_;
};

// ---- identical CIEs, the lookup table and the offset mapping ----

TEST(EhFrameEdit, IdenticalCiesOfTwoInputsBecomeOneAndTheTableIsSorted) {
  frame_link link;
  const bytes frames = concat({cie_zr(), fde_zr(20, 0)});
  input_file& one = link.add(frames, {{28, R_ARM_REL32}});
  input_file& two = link.add(frames, {{28, R_ARM_REL32}});
  link.add_header();
  // Sets table_wanted, so it runs before the edits, which can clear it again.
  ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
  EXPECT_TRUE(link.hdr().table_wanted);

  EXPECT_FALSE(link.edit(one));  // its size stays
  EXPECT_TRUE(link.edit(two));   // its CIE goes
  EXPECT_EQ(one.frames->size, 40u);
  EXPECT_EQ(two.frames->size, 20u);
  // raw_size keeps the size the section had before it was edited.
  EXPECT_EQ(two.frames->raw_size, 40u);
  EXPECT_EQ(link.hdr().fde_count, 2u);
  ASSERT_TRUE(_mox_elf_eh_frame_header_size(*link.output(), link.info()));
  // Four format bytes, the pointer to the frames and the FDE count make 12; a row is two 4-byte
  // values. Two FDEs give 28.
  EXPECT_EQ(link.hdr().header_section->size, 12u + 8u * 2u);
  EXPECT_EQ(elf_data(*link.output())->eh_frame_header_section, link.hdr().header_section);
  link.place();

  // Before the final link, offsets of the second input map to where its FDE will be.
  EXPECT_EQ(link.offset_of(two, 0), kRemoved);
  // With its CIE gone, the FDE moves from 20 to 0, and its location field from 28 to 8.
  EXPECT_EQ(link.offset_of(two, 28), 8u);
  EXPECT_EQ(link.offset_of(two, 40), 20u);  // the end of the section maps to its new end

  // The first FDE describes code at 0x8200, the second at 0x8100, both pc-relative to their
  // place in the input: 0x8200 - 0x901c and 0x8100 - (0x9000 + 40 + 28).
  bytes relocated_one = frames;
  put32(relocated_one, 28, 0xfffff1e4);
  bytes relocated_two = frames;
  // Computed as if the record had not moved. Writing has to add the 20 bytes it moved back:
  // 0xfffff0bc + 0x14 = 0xfffff0d0, which is 0x8100 - 0x9030.
  put32(relocated_two, 28, 0xfffff0bc);
  ASSERT_TRUE(link.write(one, relocated_one));
  ASSERT_TRUE(link.write(two, relocated_two));
  // Comes after both writes: the code addresses for the table are found nowhere but in the
  // relocated bytes passed to them.
  ASSERT_TRUE(_mox_elf_write_eh_frame_header(*link.output(), link.info()));

  // The second FDE points 44 bytes back to the first input's CIE, and its location is now
  // counted from 0x9030.
  const bytes expected = concat(
      {relocated_one,
       record{}.u32(16).u32(0x2c).u32(0xfffff0d0).u32(8).u8({0, 0x44, 0x0e, 0x08}).b});
  // The 0x2c is the CIE pointer of the second FDE. The record is now at 40 in the output, its
  // pointer field at 44, and the shared CIE at 0.
  EXPECT_EQ(link.frames(), expected);
  EXPECT_EQ(link.offset_of(two, 28), 8u);  // the same once offsets are output offsets

  // Version 1, .eh_frame at 0x9000 - 0x8f04, two rows sorted by location: (0x8100, FDE at
  // 0x9028) before (0x8200, FDE at 0x9014), both relative to 0x8f00.
  const bytes header = record{}
                           .u8({1, 0x1b, 0x03, 0x3b})
                           .u32(0xfc)
                           .u32(2)
                           .u32(0xfffff200)
                           .u32(0x128)
                           .u32(0xfffff300)
                           .u32(0x114)
                           .b;
  // Rows are counted from the header's address: 0x8100 - 0x8f00 is 0xfffff200 and 0x9028 - 0x8f00
  // is 0x128.
  EXPECT_EQ(link.header(), header);
}

TEST(EhFrameEdit, CiesStayApartWhenTheyDifferOrTheLinkIsRelocatable) {
  {
    // The encoding byte is part of what must be equal. Sharing one CIE here would make one of the
    // FDEs be read with the other's pointer format.
    frame_link link;
    input_file& one = link.add(concat({cie_zr(), fde_zr(20, 0)}), {{28, R_ARM_REL32}});
    // Another FDE encoding: absolute 4-byte.
    input_file& two = link.add(concat({cie_zr(0x03), fde_zr(20, 0)}), {{28, R_ARM_ABS32}});
    EXPECT_FALSE(link.edit(one));
    EXPECT_FALSE(link.edit(two));
    EXPECT_EQ(two.frames->size, 40u);
  }
  {
    // The second argument makes the link relocatable, where equal CIEs are kept in their own
    // inputs.
    frame_link link(false, true);
    const bytes frames = concat({cie_zr(), fde_zr(20, 0)});
    input_file& one = link.add(frames, {{28, R_ARM_REL32}});
    input_file& two = link.add(frames, {{28, R_ARM_REL32}});
    EXPECT_FALSE(link.edit(one));
    EXPECT_FALSE(link.edit(two));
    EXPECT_EQ(two.frames->size, 40u);
  }
  {
    // Two equal CIEs in one input: the FDE of the second uses the first.
    frame_link link;
    // CIEs are at 0 and 40, FDEs at 20 and 60. Removing the second CIE moves the last FDE to 40,
    // so its location goes from 68 to 48, and its CIE pointer must then reach back to 0.
    const bytes frames = concat({cie_zr(), fde_zr(20, 0), cie_zr(), fde_zr(60, 40)});
    input_file& one = link.add(frames, {{28, R_ARM_REL32}, {68, R_ARM_REL32}});
    EXPECT_TRUE(link.edit(one));
    EXPECT_EQ(one.frames->size, 60u);
    EXPECT_EQ(link.offset_of(one, 40), kRemoved);
    EXPECT_EQ(link.offset_of(one, 68), 48u);
  }
}

// ---- FDEs of discarded code, terminators ----

TEST(EhFrameEdit, FdeOfDiscardedCodeIsRemovedAndItsSpaceReclaimed) {
  frame_link link;
  // CIE, an FDE of discarded code, an FDE of kept code at 0x8300, a terminator.
  const bytes frames = concat({cie_zr(), fde_zr(20, 0), fde_zr(40, 0), record{}.u32(0).b});
  // The last argument marks the relocation at 28 as pointing to discarded code, so the FDE at 20
  // goes and the one at 40 stays.
  input_file& one = link.add(frames, {{28, R_ARM_REL32}, {48, R_ARM_REL32}}, {28});
  link.add_header();
  EXPECT_TRUE(link.edit(one));
  // The input is 20 + 20 + 20 + 4 = 64 bytes. What follows the removed FDE moves down by 20, the
  // terminator included.
  EXPECT_EQ(one.frames->size, 44u);
  EXPECT_EQ(link.hdr().fde_count, 1u);
  EXPECT_EQ(link.offset_of(one, 28), kRemoved);
  EXPECT_EQ(link.offset_of(one, 48), 28u);
  EXPECT_EQ(link.offset_of(one, 60), 40u);
  EXPECT_EQ(link.offset_of(one, 64), 44u);

  // No table was asked for (static link): the header holds only the .eh_frame pointer.
  ASSERT_TRUE(_mox_elf_eh_frame_header_size(*link.output(), link.info()));
  EXPECT_EQ(link.hdr().header_section->size, 8u);
  link.place();
  bytes relocated = frames;
  // The value for the old place. The field ends up at 0x901c, so the expected bytes hold
  // 0xfffff2e4, which is 20 more.
  put32(relocated, 48, 0xfffff2d0);  // 0x8300 - 0x9030
  ASSERT_TRUE(link.write(one, relocated));
  ASSERT_TRUE(_mox_elf_write_eh_frame_header(*link.output(), link.info()));

  const bytes expected = concat(
      {cie_zr(), record{}.u32(16).u32(0x18).u32(0xfffff2e4).u32(8).u8({0, 0x44, 0x0e, 0x08}).b,
       record{}.u32(0).b});
  EXPECT_EQ(link.frames(), expected);
  // 0xff in the count and table format bytes means that those parts are left out.
  EXPECT_EQ(link.header(), (record{}.u8({1, 0x1b, 0xff, 0xff}).u32(0xfc).b));
}

TEST(EhFrameEdit, SectionOfOnlyATerminatorIsLeftAlone) {
  frame_link link;
  input_file& one = link.add(record{}.u32(0).b, {});
  EXPECT_FALSE(link.edit(one));
  EXPECT_EQ(one.frames->info_kind, MOX_SECTION_INFO_NONE);
  EXPECT_EQ(one.frames->size, 4u);
  // A raw_size of 0 together with the info kind shows that no edit was recorded, not one that
  // happened to keep the size.
  EXPECT_EQ(one.frames->raw_size, 0u);
}

TEST(EhFrameEdit, AllFdesRemovedLeavesAnExcludedSection) {
  frame_link link;
  const bytes frames = concat({cie_zr(), fde_zr(20, 0)});
  input_file& one = link.add(frames, {{28, R_ARM_REL32}});
  input_file& two = link.add(frames, {{28, R_ARM_REL32}}, {28});
  EXPECT_FALSE(link.edit(one));
  EXPECT_TRUE(link.edit(two));
  // No FDE is left to need a CIE here, so nothing remains and the section is excluded instead of
  // being written empty.
  EXPECT_EQ(two.frames->size, 0u);
  EXPECT_TRUE(two.frames->flags & SEC_EXCLUDE);
}

// ---- shared links ----

TEST(EhFrameEdit, SharedLinkMakesAbsolutePointersRelative) {
  frame_link link(true);
  // CIE1: no augmentation. FDE1: absolute location, its instructions end in a nop.
  const bytes cie1 = record{}.u32(12).u32(0).u8({1, 0, 1, 0x7c, 0x0e, 0x0c, 0x0d, 0x00}).b;
  const bytes fde1 = record{}.u32(16).u32(20).u32(0).u32(8).u8({0x44, 0x0e, 0x10, 0x00}).b;
  // CIE2: "zL" with an absolute LSDA. FDE2: absolute location and LSDA.
  const bytes cie2 =
      record{}.u32(16).u32(0).u8({1}).text("zL").u8({1, 0x7c, 0x0e, 1, 0x00, 0x0c, 0x0d, 0x00}).b;
  const bytes fde2 =
      record{}.u32(20).u32(24).u32(0).u32(8).u8({4}).u32(0).u8({0x44, 0x0e, 0x10}).b;
  // In the input CIE1 is at 0, FDE1 at 16, CIE2 at 36 and FDE2 at 56. The locations are therefore
  // at 24 and 64, and the LSDA pointer at 73, after the size byte at 72.
  const bytes frames = concat({cie1, fde1, cie2, fde2});
  ASSERT_EQ(frames.size(), 80u);
  input_file& one =
      link.add(frames, {{24, R_ARM_ABS32}, {64, R_ARM_ABS32}, {73, R_ARM_ABS32}});
  link.add_header();
  ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
  EXPECT_TRUE(link.edit(one));
  EXPECT_TRUE(link.hdr().table_wanted);
  // CIE1 gains "zR" and two data bytes (20), FDE1 a zero augmentation size in place of its
  // nop (20), CIE2 gains 'R' and its byte (22, padded to 24), FDE2 stays 24.
  EXPECT_EQ(one.frames->size, 88u);

  // Fields that become pc-relative need no dynamic relocation; asking for the LSDA field
  // before the final link marks CIE2's LSDA pointers to be made relative.
  EXPECT_EQ(link.offset_of(one, 24), kNoReloc);
  EXPECT_EQ(link.offset_of(one, 64), kNoReloc);
  // More than a check: without this call the LSDA pointers would not be marked, and the 0x10
  // encoding and the value 0xfaf expected below would not come out.
  EXPECT_EQ(link.offset_of(one, 73), kNoReloc);
  // FDE2 moves from 56 to 64: 4 bytes from CIE1's growth and 4 from CIE2's. FDE1 adds nothing,
  // since the new size byte takes the place of its nop.
  EXPECT_EQ(link.offset_of(one, 60), 68u);
  EXPECT_EQ(link.offset_of(one, 80), 88u);

  ASSERT_TRUE(_mox_elf_eh_frame_header_size(*link.output(), link.info()));
  link.place();
  bytes relocated = frames;
  // These relocations are absolute, so the buffer gets plain addresses; turning them into
  // distances is left to the write.
  put32(relocated, 24, 0x8100);
  put32(relocated, 64, 0x8200);
  put32(relocated, 73, 0xa000);
  ASSERT_TRUE(link.write(one, relocated));
  ASSERT_TRUE(_mox_elf_write_eh_frame_header(*link.output(), link.info()));

  const bytes expected = concat({
      record{}.u32(16).u32(0).u8({1}).text("zR").u8({1, 0x7c, 0x0e, 1, 0x1b, 0x0c, 0x0d, 0x00}).b,
      // 0x8100 - (0x9000 + 28)
      record{}.u32(16).u32(24).u32(0xfffff0e4).u32(8).u8({0, 0x44, 0x0e, 0x10}).b,
      record{}
          .u32(20)
          .u32(0)
          .u8({1})
          .text("zLR")
          .u8({1, 0x7c, 0x0e, 2, 0x10, 0x1b, 0x0c, 0x0d, 0x00, 0, 0})
          .b,
      // 0x8200 - (0x9000 + 72); LSDA 0xa000 - (0x9000 + 81)
      record{}.u32(20).u32(28).u32(0xfffff1b8).u32(8).u8({4}).u32(0xfaf).u8({0x44, 0x0e, 0x10}).b,
  });
  // CIE2 now has 18 bytes after its length word, and two zero bytes, which are nops, bring the
  // record to 24. FDE2's CIE pointer is 68 - 40 = 28.
  EXPECT_EQ(link.frames(), expected);
  const bytes header = record{}
                           .u8({1, 0x1b, 0x03, 0x3b})
                           .u32(0xfc)
                           .u32(2)
                           .u32(0xfffff200)
                           .u32(0x114)
                           .u32(0xfffff300)
                           .u32(0x140)
                           .b;
  EXPECT_EQ(link.header(), header);
}

TEST(EhFrameEdit, SharedLinkGivesAnAbsoluteREncodingThePcRelativeBit) {
  frame_link link(true);
  // Encoding 0x00 is an absolute pointer of address width. Setting the bit 0x10 makes it
  // pc-relative at the same width, so the byte is changed in place and no record grows.
  const bytes frames = concat({cie_zr(0x00), fde_zr(20, 0)});
  input_file& one = link.add(frames, {{28, R_ARM_ABS32}});
  EXPECT_FALSE(link.edit(one));  // nothing grows
  EXPECT_EQ(link.offset_of(one, 28), kNoReloc);
  link.place();
  bytes relocated = frames;
  put32(relocated, 28, 0x8100);
  ASSERT_TRUE(link.write(one, relocated));
  bytes expected = concat({cie_zr(0x10), fde_zr(20, 0)});
  put32(expected, 28, 0xfffff0e4);  // 0x8100 - 0x901c
  EXPECT_EQ(link.frames(), expected);
}

TEST(EhFrameEdit, SharedLinkWithAnFdeThatCannotBeRelativeBuildsNoTable) {
  frame_link link(true);
  // Data-relative FDE pointers cannot be made pc-relative.
  input_file& one = link.add(concat({cie_zr(0x33), fde_zr(20, 0)}), {{28, R_ARM_ABS32}});
  link.add_header();
  ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
  EXPECT_TRUE(link.hdr().table_wanted);
  EXPECT_FALSE(link.edit(one));
  // The section was read and its records kept, unlike an unreadable one, which ends with
  // MOX_SECTION_INFO_NONE. The table alone is given up.
  EXPECT_EQ(one.frames->info_kind, MOX_SECTION_INFO_EH_FRAME);
  EXPECT_FALSE(link.hdr().table_wanted);
}

// ---- the header decision ----

TEST(EhFrameHeader, HeaderIsDroppedWithoutFramesOrWhenPlacedNowhere) {
  {
    frame_link link;
    link.add(record{}.u32(0).b, {});  // frames of at most 8 bytes do not count
    mox_section* header = link.add_header();
    // True says that the decision was made without an error, not that a header is needed. Whether
    // there is one shows in header_section, which is null here.
    ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
    EXPECT_EQ(link.hdr().header_section, nullptr);
    EXPECT_TRUE(header->flags & SEC_EXCLUDE);
    EXPECT_FALSE(_mox_elf_eh_frame_header_size(*link.output(), link.info()));
  }
  {
    frame_link link;
    link.add(concat({cie_zr(), fde_zr(20, 0)}), {{28, R_ARM_REL32}});
    mox_section* header = link.add_header();
    // Being assigned to the absolute section means that the header has no place in the output.
    header->output_section = mox_absolute_section();
    ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
    EXPECT_EQ(link.hdr().header_section, nullptr);
    EXPECT_FALSE(link.hdr().table_wanted);
  }
  {
    frame_link link;
    // With this setting the header is dropped even though there are frames to describe.
    mox_elf_link_settings_of(link.info())->traditional_format = true;
    link.add(concat({cie_zr(), fde_zr(20, 0)}), {{28, R_ARM_REL32}});
    link.add_header();
    ASSERT_TRUE(_mox_elf_eh_frame_header_needed(link.info()));
    EXPECT_EQ(link.hdr().header_section, nullptr);
  }
}

// ---- input that cannot be read is left as it is ----

struct malformed_case {
  const char* what;
  bytes frames;
  std::vector<reloc_plan> relocs;
};

TEST(EhFrameEdit, UnreadableSectionsAreLeftUneditedAndEndMerging) {
  const bytes good = concat({cie_zr(), fde_zr(20, 0)});
  // with_length counts the body itself, so the record's length is right and the long augmentation
  // string is what stops the reading.
  const bytes long_augmentation =
      with_length(record{}.u32(0).u8({1}).text("zSSSSSSSSSSSSSSSSSSS").u8({1, 0x7c, 0x0e, 0}).b);
  // A relocation listed here sits on its FDE's location field, 8 bytes into the record, for
  // example 4 + 20 + 8 = 32 after a terminator and a CIE. This keeps a lacking relocation from
  // being the cause. The case about that very thing lists 32 in a section where 32 is the range
  // field.
  const std::vector<malformed_case> cases = {
      {"64-bit length", concat({record{}.u32(0xffffffff).u32(0).u32(0).b, good}), {}},
      {"length past the end", record{}.u32(0x40).u32(0).u8({1, 0, 1, 0x7c, 0x0e, 0}).b, {}},
      {"length below the id", record{}.u32(2).u8({0, 0}).b, {}},
      {"trailing bytes shorter than a length", concat({cie_zr(), record{}.u8({0, 0}).b}), {}},
      {"terminator not last", concat({record{}.u32(0).b, good}), {{32, R_ARM_REL32}}},
      {"FDE before any CIE", fde_zr(0, 0), {{8, R_ARM_REL32}}},
      {"FDE naming an earlier CIE", concat({cie_zr(), cie_zr(), fde_zr(40, 0)}),
       {{48, R_ARM_REL32}}},
      {"CIE pointer before the section", record{}.u32(16).u32(0x100).u32(0).u32(8).u32(0).b,
       {{8, R_ARM_REL32}}},
      {"CIE version 2", record{}.u32(12).u32(0).u8({2, 0, 1, 0x7c, 0x0e, 0, 0, 0}).b, {}},
      {"unknown augmentation letter",
       with_length(record{}.u32(0).u8({1}).text("zQ").u8({1, 0x7c, 0x0e, 0, 0, 0, 0}).b), {}},
      {"augmentation without z",
       with_length(record{}.u32(0).u8({1}).text("R").u8({1, 0x7c, 0x0e, 0x1b, 0, 0, 0}).b), {}},
      {"augmentation string of 20 characters", long_augmentation, {}},
      {"unfinished LEB128", record{}.u32(8).u32(0).u8({1, 0, 0x80, 0x80}).b, {}},
      {"augmentation data past the record",
       record{}.u32(12).u32(0).u8({1}).text("zR").u8({1, 0x7c, 0x0e, 0x40}).b, {}},
      {"unknown FDE encoding",
       record{}.u32(16).u32(0).u8({1}).text("zR").u8({1, 0x7c, 0x0e, 1, 0x07, 0, 0, 0}).b, {}},
      {"FDE without a relocation at its location", good, {{32, R_ARM_REL32}}},
      {"FDE shorter than its pointers",
       concat({cie_zr(), record{}.u32(8).u32(24).u32(0).b}), {{28, R_ARM_REL32}}},
  };
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.what);
    frame_link link;
    // The unreadable input stands between two good ones: the first leaves a CIE that could be
    // shared, and the third shows whether it still is.
    input_file& first = link.add(good, {{28, R_ARM_REL32}});
    input_file& bad = link.add(c.frames, c.relocs);
    input_file& third = link.add(good, {{28, R_ARM_REL32}});
    // Set by hand because this link has no header, so that the check below can see it being
    // cleared.
    link.hdr().table_wanted = true;
    EXPECT_FALSE(link.edit(first));
    EXPECT_EQ(first.frames->info_kind, MOX_SECTION_INFO_EH_FRAME);
    EXPECT_FALSE(link.edit(bad));
    EXPECT_EQ(bad.frames->info_kind, MOX_SECTION_INFO_NONE);
    EXPECT_EQ(bad.frames->size, c.frames.size());
    EXPECT_FALSE(link.hdr().table_wanted);
    // The CIE seen before the unreadable section is forgotten: the third keeps its own.
    EXPECT_FALSE(link.edit(third));
    // Were merging still possible, the third input would lose its CIE and end with 20 bytes.
    EXPECT_EQ(third.frames->size, 40u);
  }
}

// ---- helpers ----

TEST(EhFrameHelpers, Leb128IsReadWithinItsEnd) {
  struct uleb_case {
    bytes data;
    bool ok;
    uint32_t value;
    size_t used;
  };
  // Seven bits per byte, lowest first: 0xe5, 0x8e, 0x26 is 0x65 + (0x0e << 7) + (0x26 << 14) =
  // 624485. A fifth byte may use its low four bits, and further bytes are accepted if they add no
  // set bit.
  const std::vector<uleb_case> cases = {
      {{0x02}, true, 2, 1},
      {{0xe5, 0x8e, 0x26}, true, 624485, 3},
      {{0xff, 0xff, 0xff, 0xff, 0x0f}, true, 0xffffffff, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 0, 6},  // padded zero
      {{0xff, 0xff, 0xff, 0xff, 0x1f}, false, 0, 0},        // bit 32 set
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 0},  // bit 35 set
      {{0x80, 0x80}, false, 0, 0},                          // unfinished
      {{}, false, 0, 0},
  };
  for (const uleb_case& c : cases) {
    const uint8_t* p = c.data.data();
    const uint8_t* start = p;
    uint32_t value = 0;
    EXPECT_EQ(eh_decode_uleb128(&p, c.data.data() + c.data.size(), &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(static_cast<size_t>(p - start), c.used);
    } else {
      // A failed read leaves the pointer where it was, so a caller can still tell where the bad
      // value began.
      EXPECT_EQ(p, start);
    }
  }
  // 0x7c has its sign bit 0x40 set and gives 124 - 128 = -4. The pair 0x80, 0x7f gives -128, and
  // the last 0x80 announces a byte that does not come.
  const bytes sleb = {0x7c, 0x80, 0x7f, 0x80};
  const uint8_t* p = sleb.data();
  int32_t value = 0;
  ASSERT_TRUE(eh_decode_sleb128(&p, sleb.data() + sleb.size(), &value));
  EXPECT_EQ(value, -4);
  ASSERT_TRUE(eh_decode_sleb128(&p, sleb.data() + sleb.size(), &value));
  EXPECT_EQ(value, -128);
  EXPECT_FALSE(eh_decode_sleb128(&p, sleb.data() + sleb.size(), &value));
  EXPECT_FALSE(eh_pass_leb128(&p, sleb.data() + sleb.size()));
  // Two values took three bytes; neither failed call moved the pointer.
  EXPECT_EQ(p, sleb.data() + 3);

  uint8_t fixed[2];
  // Writes a value in a set number of bytes by padding: 2 in two bytes is 0x82, 0x00. One byte
  // holds 7 bits, so 128 is refused below.
  EXPECT_TRUE(eh_write_uleb128_fixed(fixed, 2, 2));
  EXPECT_EQ(fixed[0], 0x82);
  EXPECT_EQ(fixed[1], 0x00);
  EXPECT_FALSE(eh_write_uleb128_fixed(fixed, 1, 128));
}

TEST(EhFrameHelpers, EncodedValueSizesAndValues) {
  // The low four bits choose the width, and 0x00 means the address width passed in. An accepted
  // upper half, as in 0x1b or 0x3b, does not change the size. Size 0 is the answer for encodings
  // that are not taken, among them the variable-length 0x01.
  const std::vector<std::pair<uint8_t, uint32_t>> sizes = {
      {0x00, 4}, {0x02, 2}, {0x03, 4}, {0x04, 8}, {0x0b, 4}, {0x1b, 4}, {0x3b, 4},
      {0x50, 4}, {0x01, 0}, {0x05, 0}, {0x60, 0}, {0x7b, 0}, {0xff, 0},
  };
  for (const auto& [encoding, size] : sizes) {
    EXPECT_EQ(eh_encoded_value_size(encoding, 4), size) << std::hex << int{encoding};
  }
  EXPECT_EQ(eh_encoded_value_size(0x00, 8), 8u);

  frame_link link;
  mox_descriptor& d = *link.output();
  const bytes data = {0xff, 0xfe, 0x80, 0x00, 0x00, 0x01, 0x00, 0x02};
  EXPECT_EQ(eh_read_encoded_value(d, data.data(), 2, 0x02), 0xfffeu);
  // The same two bytes as above, but bit 0x08 makes the value signed, so it is extended to 64
  // bits.
  EXPECT_EQ(eh_read_encoded_value(d, data.data(), 2, 0x0a), static_cast<uint64_t>(-2));
  EXPECT_EQ(eh_read_encoded_value(d, data.data(), 4, 0x03), 0xfffe8000u);
  // Reading takes the width and sign from the encoding and does not add an address for its
  // pc-relative part.
  EXPECT_EQ(eh_read_encoded_value(d, data.data(), 4, 0x1b), static_cast<uint64_t>(-0x18000));
  EXPECT_EQ(eh_read_encoded_value(d, data.data(), 8, 0x04), 0xfffe800000010002u);
  bytes out(8, 0);
  eh_write_encoded_value(d, out.data(), 4, 0x12345678);
  eh_write_encoded_value(d, out.data() + 4, 2, 0xabcd);
  // The two zero bytes at the end show that the writes of 4 and 2 bytes did not run over.
  EXPECT_EQ(out, (bytes{0x12, 0x34, 0x56, 0x78, 0xab, 0xcd, 0, 0}));
}

TEST(EhFrameHelpers, InstructionWalkFindsTrailingNops) {
  struct walk_case {
    const char* what;
    bytes code;
    size_t end;  // offset the walk answers
    bool set_loc;
  };
  // The answer is the offset after the last instruction that is not a nop. The walk has to go
  // forward, because zero bytes can be operands, as in the set_loc and expression cases. When an
  // opcode is unknown or an operand runs past the end, the answer is the full length, so nothing
  // is taken for padding.
  const std::vector<walk_case> cases = {
      {"trailing nops", {0x44, 0x0e, 0x10, 0x00, 0x00, 0x00}, 3, false},
      {"only nops", {0x00, 0x00}, 0, false},
      {"nop inside", {0x00, 0x41, 0x00}, 2, false},
      {"extended and signed operands",
       {0x05, 0x81, 0x01, 0x02, 0x11, 0x03, 0x7f, 0x2e, 0x10, 0x2f, 0x04, 0x08, 0x00},
       12, false},
      {"expression block", {0x10, 0x05, 0x02, 0x91, 0x08, 0x00, 0x00}, 5, false},
      {"set_loc", {0x01, 0, 0, 0, 4, 0x00}, 5, true},
      {"unknown opcode", {0x44, 0x3f, 0x00}, 3, false},
      {"operand past the end", {0x44, 0x04, 0x00, 0x00}, 4, false},
      {"block past the end", {0x0f, 0x09, 0x00}, 3, false},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.what);
    bool set_loc = false;
    const uint8_t* end = c.code.data() + c.code.size();
    // The 4 is the width of set_loc's address operand: 1 + 4 bytes give the 5 expected in that
    // case.
    EXPECT_EQ(static_cast<size_t>(eh_instructions_end(c.code.data(), end, 4, &set_loc) -
                                  c.code.data()),
              c.end);
    EXPECT_EQ(set_loc, c.set_loc);
  }
}

TEST(EhFrameHooks, AddressWidthAndRelativeEncoding) {
  frame_link link;
  EXPECT_EQ(_mox_elf_eh_address_width(*link.output(), link.info()), 4u);
  mox_section* frames = mox_get_section_by_name(link.output(), ".eh_frame");
  // Two bare sections, never attached to a descriptor, give the pointer its place: 0x8000 + 0x10 +
  // 4 = 0x8014.
  mox_section location{};
  mox_section location_output{};
  location_output.vma = 0x8000;
  location.output_section = &location_output;
  location.output_offset = 0x10;
  mox_vma value = 0;
  // Asks how to store, at offset 4 of location, a pointer to offset 8 of the frames. The answer is
  // the encoding byte, and the distance comes back through value: 0x9008 - 0x8014 = 0xff4.
  EXPECT_EQ(_mox_elf_eh_encode_relative(*link.output(), frames, 8, &location, 4, &value), 0x1b);
  EXPECT_EQ(value, 0x9008u - 0x8014u);
}

}  // namespace

// Build attributes: reading ".ARM.attributes" (other vendors and scopes skipped, malformed
// lengths, numbers and strings ending their level), the list order of tags 32 and above,
// the section as written, and merging the attributes of two files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mox/elf/arm/arm_attributes.h"
#include "tests/unit/mox/elf/arm/arm_test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Section builder: subsections with lengths computed unless forced.
struct attribute_section {
  // The leading 'A' is required: in the tests below a section that starts with 'B' reads as
  // holding no attributes.
  bytes data{'A'};
  // Appends a length, the name with its NUL, and the body. The length counts its own 4 bytes:
  // "aeabi" with a 7-byte scope gives 4 + 5 + 1 + 7 = 17. A forced length replaces the number
  // alone and the body is still written in full. The value -1 stands for "compute it", because 0
  // is itself a length under test.
  void vendor(const std::string& name, const bytes& body, int64_t forced_length = -1) {
    uint32_t length = forced_length >= 0 ? static_cast<uint32_t>(forced_length)
                                         : static_cast<uint32_t>(4 + name.size() + 1 + body.size());
    arm_test::put_be32(data, length);
    data.insert(data.end(), name.begin(), name.end());
    data.push_back(0);
    data.insert(data.end(), body.begin(), body.end());
  }
};

// The length counts the 5 bytes of tag and length as well, so the two attribute bytes {6, 1} give
// 7. A forced length again changes the number and not the bytes that follow.
bytes scope(uint8_t tag, const bytes& attributes, int64_t forced_length = -1) {
  bytes out{tag};
  uint32_t length = forced_length >= 0 ? static_cast<uint32_t>(forced_length)
                                       : static_cast<uint32_t>(5 + attributes.size());
  arm_test::put_be32(out, length);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The reader ends a string at its NUL, so it is stored with the text. The row for an unterminated
// string spells out its characters instead of calling this.
bytes str(const std::string& s) {
  bytes out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

// "tag=value" for every non-default fixed attribute and every list node, in order.
std::string describe(mox_descriptor* d) {
  elf32_arm_file_data* ad = elf32_arm_data(*d);
  std::string out;
  auto one = [&out](uint32_t tag, const arm_build_attribute& a) {
    if (tag != 0 && arm_attribute_is_default(&a)) return;
    // Kind 0 marks an attribute that holds nothing. Tag 0 skips the default test above but not
    // this one, so it shows up as "0=1" once the merge tests have set it.
    if (a.kind == 0) return;
    out += std::to_string(tag) + "=";
    if (a.kind & ARM_ATTRIBUTE_INTEGER) out += std::to_string(a.integer);
    // Kind 3 has both the number and the string bit, as compatibility entries do, and prints as
    // 32=2,"xyz".
    if (a.kind == 3) out += ",";
    if (a.kind & ARM_ATTRIBUTE_STRING) out += std::string("\"") + (a.string ? a.string : "") + "\"";
    out += " ";
  };
  // Tags below 32 sit in an array indexed by tag and the others in a linked list. The list is
  // printed as it is linked, without sorting, so the text also checks the order of insertion.
  for (uint32_t tag = 0; tag < 32; tag++) one(tag, ad->fixed_attributes[tag]);
  for (arm_build_attribute_node* p = ad->attribute_list; p != nullptr; p = p->next) {
    one(p->tag, p->attribute);
  }
  return out;
}

// Each call parses into a fresh descriptor, so nothing carries over from one row to the next.
std::string parse(const bytes& section) {
  arm_test::memory_descriptor m;
  elf32_arm_parse_attributes(*m.d, section.data(), section.size());
  return describe(m.d);
}

TEST(ArmAttributes, Reading) {
  struct row {
    const char* label;
    bytes section;
    std::string expected;
  };
  // An integer tag is followed by its number and tag 5 by a string. Tag 6 comes first here, yet
  // the expected text starts with 5, since fixed attributes are held by tag and not by arrival.
  const bytes basic = cat({{6, 10}, {5}, str("cortex"), {26, 2}});
  const row rows[] = {
      {"integers and a string", [&] { attribute_section s; s.vendor("aeabi", scope(1, basic)); return s.data; }(),
       "5=\"cortex\" 6=10 26=2 "},
      {"another vendor first", [&] {
         // The length of the first subsection, 4 + 3 + 1 + 5 = 13, carries the reader over a body
         // it does not interpret.
         attribute_section s;
         s.vendor("xyz", bytes{1, 2, 3, 4, 5});
         s.vendor("aeabi", scope(1, bytes{8, 1}));
         return s.data;
       }(), "8=1 "},
      {"scope 2 skipped whole", [&] {
         // The skipped scope ends in the bytes 6, 9, which would show as "6=9" if its body were
         // read as attributes.
         attribute_section s;
         s.vendor("aeabi", cat({scope(2, bytes{0, 0, 0, 1, 6, 9}), scope(1, bytes{9, 2})}));
         return s.data;
       }(), "9=2 "},
      {"a later value replaces", [&] {
         attribute_section s;
         s.vendor("aeabi", scope(1, cat({{6, 1, 6, 3, 4}, str("x"), {4}, str("y")})));
         return s.data;
       }(), "4=\"y\" 6=3 "},
      {"not an attribute section", bytes{'B', 0, 0, 0, 5}, ""},
      {"empty", bytes{}, ""},
      {"multi-byte numbers", [&] {
         // Numbers hold seven bits per byte, lowest first, and a set top bit means that more
         // follow. The tag is 6 + 1 * 128 = 134 and the value 127 + 127 * 128 + 3 * 16384 = 65535.
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{0x86, 0x01, 0xff, 0xff, 0x03}));  // tag 134 = 65535
         return s.data;
       }(), "134=65535 "},
      {"list order: tags, then compatibility by string then number", [&] {
         // Compatibility entries sort by string first, so "abc" with 9 comes before "xyz" with 2.
         // Both values of tag 34 stay in the list, where a fixed tag would keep the later one.
         attribute_section s;
         s.vendor("aeabi", scope(1, cat({{34, 1}, {33}, str("z"), {32, 5}, str("xyz"),
                                         {32, 2}, str("xyz"), {32, 9}, str("abc"), {34, 2}})));
         return s.data;
       }(), "32=9,\"abc\" 32=2,\"xyz\" 32=5,\"xyz\" 33=\"z\" 34=1 34=2 "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(parse(r.section), r.expected);
  }
}

// Malformed sections: each ends the level it breaks, keeps what came before, and never
// reads outside the buffer or loops.
TEST(ArmAttributes, MalformedSections) {
  struct row {
    const char* label;
    bytes section;
    std::string expected;
  };
  // A vendor length includes its own 4 bytes, so 0 and 4 leave no room for a name and reading
  // stops. A length that is too large is cut to the bytes present, and the attributes inside are
  // still read.
  const row rows[] = {
      {"vendor length 0", [] { attribute_section s; s.vendor("aeabi", scope(1, bytes{6, 1}), 0); return s.data; }(), ""},
      {"vendor length 4", [] { attribute_section s; s.vendor("aeabi", scope(1, bytes{6, 1}), 4); return s.data; }(), ""},
      {"vendor length past the end is cut", [] {
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 1}), 0x7fffffff);
         return s.data;
       }(), "6=1 "},
      {"vendor name without NUL", bytes{'A', 0, 0, 0, 9, 'a', 'e', 'a', 'b', 'i'}, ""},
      {"scope length 0", [] {
         // A scope of length 0 gives no way to find the next one, so the well-formed scope with
         // 8=1 behind it is not read either.
         attribute_section s;
         s.vendor("aeabi", cat({scope(1, bytes{6, 1}, 0), scope(1, bytes{8, 1})}));
         return s.data;
       }(), ""},
      {"scope length shorter than its header", [] {
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 1}, 4));
         return s.data;
       }(), ""},
      {"scope length past the body is cut", [] {
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 1}, 1000));
         return s.data;
       }(), "6=1 "},
      {"unterminated string", [] {
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 1, 5, 'a', 'b'}));
         return s.data;
       }(), "6=1 "},
      {"number running off the end", [] {
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 1, 8, 0x80, 0x80}));
         return s.data;
       }(), "6=1 "},
      {"compatibility entry without its string", [] {
         // The number 3 can be read, but the entry is dropped whole because its string has no NUL.
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{32, 3, 'g'}));
         return s.data;
       }(), ""},
      {"truncated vendor length", bytes{'A', 0, 0}, ""},
      {"number wider than 32 bits", [] {
         // Six bytes of 0xff and a final 1 make 43 set bits, of which the low 32 are kept:
         // 4294967295. Reading 8=2 afterwards shows that the whole number was consumed.
         attribute_section s;
         s.vendor("aeabi", scope(1, bytes{6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 8, 2}));
         return s.data;
       }(), "6=4294967295 8=2 "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(parse(r.section), r.expected);
  }
}

TEST(ArmAttributes, WrittenSection) {
  arm_test::memory_descriptor m;
  elf32_arm_add_int_attribute(*m.d, 6, 10);
  uint32_t size = elf32_arm_attributes_section_size(*m.d);
  // 18 is the 'A' plus a vendor length of 17: 4 for the length, 6 for "aeabi" and its NUL, and a
  // scope of 5 + 2 = 7.
  ASSERT_EQ(size, 18u);
  bytes out(size);
  elf32_arm_write_attributes_section(*m.d, out.data(), size);
  const bytes expected = {'A', 0, 0, 0, 17, 'a', 'e', 'a', 'b', 'i', 0, 1, 0, 0, 0, 7, 6, 10};
  EXPECT_EQ(out, expected);

  // Default attributes are not written; strings, large numbers and list nodes are.
  elf32_arm_add_int_attribute(*m.d, 8, 0);
  elf32_arm_add_string_attribute(*m.d, 5, "");
  elf32_arm_add_string_attribute(*m.d, 4, "cpu");
  elf32_arm_add_int_attribute(*m.d, 200, 300);
  elf32_arm_add_compat_attribute(*m.d, 2, "xyz");
  size = elf32_arm_attributes_section_size(*m.d);
  out.assign(size, 0);
  elf32_arm_write_attributes_section(*m.d, out.data(), size);
  // Fixed tags come first by number, so tag 4 precedes 6 although it was added later, and the list
  // follows. Tag 200 is 0xc8 0x01 (72 + 128) and its value 300 is 0xac 0x02 (44 + 2 * 128).
  const bytes body = {4, 'c', 'p', 'u', 0, 6, 10, 32, 2, 'x', 'y', 'z', 0, 0xc8, 0x01, 0xac, 0x02};
  // The 16 bytes before the attributes are 1 for 'A', 4 + 6 for the vendor header and 5 for the
  // scope header.
  ASSERT_EQ(size, 16 + body.size());
  EXPECT_EQ(bytes(out.begin() + 16, out.end()), body);
  // What is written reads back the same.
  EXPECT_EQ(parse(out), describe(m.d));
}

// The compiler's sections, read, written in this library's order and read again, hold the
// same attributes; what they hold comes from how the objects were built.
TEST(ArmAttributes, FixtureSectionsReadWriteAndReadAgain) {
  struct row {
    const char* file;
    std::vector<std::string> holds;
  };
  const row rows[] = {
      {"armeb/arith.o", {"5=\"arm7tdmi\"", "6=2 ", "8=1 ", "9=1 ", "67=\"2.09\""}},
      {"armeb/arith-v7.o", {"6=10 ", "7=65 "}},  // v7, profile 'A'
      {"armeb/thumb2.o", {"6=10 ", "9=2 "}},     // Thumb-2
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.file);
    elf_test::read_file_handle h;
    // Opening the object already reads its attributes, so the descriptor can be described at once.
    ASSERT_TRUE(elf_test::open_object(h, elf_test::fixture(r.file), "elf32-bigarm"));
    std::string held = describe(h.d);
    // The space at the end of a part closes the value, so "6=2 " does not match a longer number
    // such as 6=21.
    for (const std::string& part : r.holds) EXPECT_NE(held.find(part), std::string::npos) << part;
    uint32_t size = elf32_arm_attributes_section_size(*h.d);
    bytes written(size);
    elf32_arm_write_attributes_section(*h.d, written.data(), size);
    EXPECT_EQ(parse(written), held);
  }
}

// `in` and `out` are pairs of tag and value, and `tag` is the one read from the output afterwards.
// `expected` is compared only when `ok` is true.
struct merge_case {
  std::vector<std::pair<uint32_t, uint32_t>> in, out;
  uint32_t tag;
  uint32_t expected;
  bool ok;
};

TEST(ArmAttributes, MergingFixedTags) {
  // The rule depends on the tag. Tag 6 keeps the larger value and tag 24 the smaller, while tag 17
  // ranks 0 below 2, 2 below 1 and 1 below 5. Some tags depend on another: 15=2 is refused while
  // the output has 14=0 but replaces 3 when both sides have 14=1, and 28=1 over an output without
  // it is refused when both sides have 23=1 but taken when neither does.
  const merge_case cases[] = {
      {{{17, 2}}, {{17, 0}}, 17, 2, true},   {{{17, 0}}, {{17, 2}}, 17, 2, true},
      {{{17, 1}}, {{17, 2}}, 17, 1, true},   {{{17, 5}}, {{17, 1}}, 17, 5, true},
      {{{24, 2}}, {{24, 1}}, 24, 1, true},   {{{6, 9}}, {{6, 4}}, 6, 9, true},
      {{{6, 2}}, {{6, 4}}, 6, 4, true},      {{{16, 1}}, {{16, 3}}, 16, 1, true},
      {{{7, 'A'}}, {{7, 0}}, 7, 'A', true},  {{{7, 'A'}}, {{7, 'R'}}, 7, 'R', false},
      {{{18, 4}}, {{18, 2}}, 18, 2, false},  {{{14, 1}}, {{14, 3}}, 14, 1, true},
      {{{14, 1}}, {{14, 2}}, 14, 2, false},  {{{15, 2}}, {{14, 0}}, 15, 0, false},
      {{{15, 2}, {14, 1}}, {{14, 1}, {15, 3}}, 15, 2, true},
      {{{26, 1}}, {{26, 3}}, 26, 1, true},   {{{26, 2}}, {{26, 1}}, 26, 1, true},
      {{{29, 1}}, {{29, 0}}, 29, 0, false},  {{{28, 1}, {23, 1}}, {{23, 1}}, 28, 0, false},
      {{{28, 1}}, {{23, 0}}, 28, 1, true},
  };
  for (const merge_case& c : cases) {
    SCOPED_TRACE("tag " + std::to_string(c.tag) + " -> " + std::to_string(c.expected));
    arm_test::memory_descriptor in, out;
    for (auto [tag, value] : c.in) elf32_arm_add_int_attribute(*in.d, tag, value);
    // Without this mark the merge would copy the input whole, as the next test shows, and no rule
    // would be tried.
    elf32_arm_add_int_attribute(*out.d, 0, 1);  // the output already holds attributes
    for (auto [tag, value] : c.out) elf32_arm_add_int_attribute(*out.d, tag, value);
    elf_test::captured_messages messages;
    EXPECT_EQ(elf32_arm_merge_eabi_attributes(*in.d, *out.d), c.ok);
    if (c.ok) {
      EXPECT_EQ(elf32_arm_int_attribute(*out.d, c.tag), c.expected);
    } else {
      EXPECT_FALSE(messages.list().empty());
    }
  }
}

TEST(ArmAttributes, MergingIntoAnEmptyOutputCopiesAndMarksIt) {
  arm_test::memory_descriptor a, b, out;
  elf32_arm_add_int_attribute(*a.d, 6, 4);
  elf32_arm_add_string_attribute(*a.d, 5, "arm7");
  elf32_arm_add_int_attribute(*a.d, 40, 7);
  elf32_arm_add_int_attribute(*b.d, 6, 9);
  ASSERT_TRUE(elf32_arm_merge_eabi_attributes(*a.d, *out.d));
  // The first merge sets tag 0 in the output, and that makes the second call merge instead of
  // copying again.
  EXPECT_EQ(elf32_arm_int_attribute(*out.d, 0), 1u);
  // The second input is merged, not copied over the first.
  ASSERT_TRUE(elf32_arm_merge_eabi_attributes(*b.d, *out.d));
  // Tag 6 becomes the larger of 4 and 9. Tags 5 and 40 are missing from the second input and keep
  // what the first one gave.
  EXPECT_EQ(describe(out.d), "0=1 5=\"arm7\" 6=9 40=7 ");
  // Merged values are written.
  uint32_t size = elf32_arm_attributes_section_size(*out.d);
  bytes written(size);
  elf32_arm_write_attributes_section(*out.d, written.data(), size);
  // Tag 0 appears in the description but not in these bytes: it is a mark held in memory and is
  // not written.
  EXPECT_EQ(bytes(written.begin() + 16, written.end()),
            (bytes{5, 'a', 'r', 'm', '7', 0, 6, 9, 40, 7}));
}

TEST(ArmAttributes, MergingCompatibilityEntriesAndUnknownTags) {
  {
    arm_test::memory_descriptor in, out;
    elf32_arm_add_int_attribute(*out.d, 0, 1);
    elf32_arm_add_compat_attribute(*in.d, 1, "other");
    elf_test::captured_messages messages;
    EXPECT_FALSE(elf32_arm_merge_eabi_attributes(*in.d, *out.d));
    // Captured messages are the format strings before %B and %s are filled in, so the text is
    // matched with its placeholders.
    EXPECT_TRUE(messages.saw("ERROR: %B: Must be processed by '%s' toolchain"));
  }
  {
    arm_test::memory_descriptor in, out;
    elf32_arm_add_int_attribute(*out.d, 0, 1);
    elf32_arm_add_compat_attribute(*out.d, 2, "foo");
    // A compatibility entry with number 0 is ignored, one equal to the output's is not added
    // twice, and one with a new name is added. Number 1, as in the block above, is refused.
    elf32_arm_add_compat_attribute(*in.d, 0, "ignored");
    elf32_arm_add_compat_attribute(*in.d, 2, "foo");
    elf32_arm_add_compat_attribute(*in.d, 3, "new");
    elf32_arm_add_int_attribute(*in.d, 130, 1);  // bit 7 set: silent
    elf32_arm_add_int_attribute(*in.d, 40, 1);
    elf32_arm_add_int_attribute(*in.d, 42, 1);
    elf_test::captured_messages messages;
    EXPECT_TRUE(elf32_arm_merge_eabi_attributes(*in.d, *out.d));
    // None of the tags 130, 40 and 42 reaches the output, whether reported or not.
    EXPECT_EQ(describe(out.d), "0=1 32=2,\"foo\" 32=3,\"new\" ");
    // Only the first unknown tag with bit 7 clear is reported.
    ASSERT_EQ(messages.list().size(), 1u);
    EXPECT_EQ(messages.list()[0], "Warning: %B: Unknown EABI object attribute %d");
  }
  {
    arm_test::memory_descriptor in, out;
    elf32_arm_add_int_attribute(*out.d, 0, 1);
    elf32_arm_add_compat_attribute(*out.d, 2, "foo");
    // The same name with a different number, 4 against 2, is a conflict, unlike a new name, which
    // is simply added.
    elf32_arm_add_compat_attribute(*in.d, 4, "foo");
    elf_test::captured_messages messages;
    EXPECT_FALSE(elf32_arm_merge_eabi_attributes(*in.d, *out.d));
    EXPECT_TRUE(messages.saw("ERROR: %B: Incompatible object tag '%s':%d"));
  }
}

}  // namespace

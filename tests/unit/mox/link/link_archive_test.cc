// Pulling archive members into a generic link through the archive's symbol index: a member
// that defines a needed name comes in once, a name the index does not hold stays undefined, a
// member that is not an object is passed over for good, later scans take nothing twice, and
// an archive without an index is refused unless it is empty.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mox/archive/archive.h"
#include "mox/mox.h"
#include "tests/unit/mox/reloc/reloc_test_support.h"

namespace {

// Symbols of each member, by member name.
std::map<std::string, std::vector<mox_symbol*>> member_symbols;

// Gives the byte size of the array that read_member_symbols fills, with one extra slot for its
// closing null. The three symbols of "a.o" need four pointers. A name not in the map gets an empty
// list from operator[], so the bound is then one pointer.
int64_t member_symbol_bound(mox_descriptor& d) {
  return static_cast<int64_t>((member_symbols[d.file_name].size() + 1) * sizeof(mox_symbol*));
}
// The returned count leaves out the closing null, and the array must have at least the room that
// member_symbol_bound reports.
int32_t read_member_symbols(mox_descriptor& d, mox_symbol** array) {
  const std::vector<mox_symbol*>& list = member_symbols[d.file_name];
  for (size_t i = 0; i < list.size(); ++i) array[i] = list[i];
  array[list.size()] = nullptr;
  return static_cast<int32_t>(list.size());
}

// Every member is an object except those whose name ends in ".txt".
const mox_target_vector* recognize_member(mox_descriptor& d);

// Builds one vector that serves both the archive and its members: the archive hooks are the
// library's own, while object recognition and symbol reading go to the functions here, so member
// bytes need not form a real object.
mox_target_vector make_archive_vector() {
  mox_target_vector v = reloc_test::stand_in_vector(true);
  v.name = "stand-in-archive";
  v.recognize.archive = _mox_archive_recognize;
  v.read_archive_index = _mox_read_archive_index;
  v.read_long_names = _mox_read_long_names;
  v.read_member_header = _mox_read_member_header;
  v.open_next_member = _mox_generic_next_member;
  v.member_at_index = _mox_archive_member_at_index;
  v.symbol_table_bound = member_symbol_bound;
  v.read_symbol_table = read_member_symbols;
  v.recognize.object = recognize_member;
  return v;
}
const mox_target_vector archive_vector = make_archive_vector();

const mox_target_vector* recognize_member(mox_descriptor& d) {
  const char* name = d.file_name != nullptr ? d.file_name : "";
  size_t length = strlen(name);
  // The length test must come first, or a name shorter than four characters would give a pointer
  // before its start. For "c.txt" the comparison begins at index 1.
  if (length >= 4 && strcmp(name + length - 4, ".txt") == 0) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  return &archive_vector;
}

// The field widths add up to 58 and the two closing characters make 60; the 61st byte of the
// buffer holds the terminator, which is dropped. Widths are minimums, so a name over 16
// characters, slash included, would shift the later fields and cut off the ending.
std::string header(const std::string& name, size_t size) {
  char text[61];
  snprintf(text, sizeof text, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0", "0",
           "644", size);
  return std::string(text, 60);
}

std::string big_word(uint32_t value) {
  uint8_t b[4];
  mox_put_32_big(value, b);
  return std::string(reinterpret_cast<char*>(b), 4);
}

// An archive of members (name, bytes) with a counted index that maps each listed name to the
// member at that position (none when `index` is empty).
std::string make_archive(const std::vector<std::pair<std::string, std::string>>& members,
                         const std::vector<std::pair<std::string, int>>& index) {
  std::string names;
  for (const auto& entry : index) names += entry.first + '\0';
  // The index holds a count word, one position word per entry, then the names, each with its
  // terminator. For the single name "__imp_func" that is 4 + 4 + 11 = 19, padded to 20. This
  // padding is counted in the size, unlike the newline after an odd member.
  size_t index_size = 4 + 4 * index.size() + names.size();
  if (index_size % 2 != 0) {
    names.push_back('\0');
    index_size++;
  }
  // Positions count from the start of the file, so the index size must be final before they are
  // worked out. With the four names of the first test the index takes 48 bytes and the first
  // member starts at 8 + 60 + 48 = 116.
  size_t first = 8 + (index.empty() ? 0 : 60 + index_size);
  std::vector<uint32_t> positions;
  std::string body;
  for (const auto& [name, bytes] : members) {
    // Taken before the member is appended, so it points at the member's header and not at its
    // data.
    positions.push_back(static_cast<uint32_t>(first + body.size()));
    body += header(name + "/", bytes.size()) + bytes;
    if (bytes.size() % 2 != 0) body.push_back('\n');
  }
  std::string out = "!<arch>\n";
  if (!index.empty()) {
    out += header("/", index_size) + big_word(static_cast<uint32_t>(index.size()));
    // The second half of an entry is used as a subscript without a check, so it must be a valid
    // position in `members`.
    for (const auto& entry : index) out += big_word(positions[entry.second]);
    out += names;
  }
  return out + body;
}

std::vector<std::string> elements;
bool count_element(mox_link_info*, mox_descriptor* member, const char* name) {
  elements.push_back(std::string(member->file_name) + ":" + name);
  return true;
}
// Taking "b.o" for "other" also brings its second definition of "needed"; accepting it here lets
// the scan go on.
bool accept_definition(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma,
                       mox_descriptor*, mox_section*, mox_vma) {
  return true;
}

class ArchiveScan : public testing::Test {
 protected:
  void SetUp() override {
    elements.clear();
    member_symbols.clear();
    // mkstemp writes the chosen name into this array, so it can't be a string literal. Only the
    // name is kept; open_archive fills the file later.
    char pattern[] = "/tmp/linkscanXXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    path = pattern;
    referrer = reloc_test::object_descriptor(&reloc_test::big_vector);
    referrer->file_name = "main.o";
    table = _mox_generic_link_hash_table_create(*referrer);
    callbacks.add_archive_element = count_element;
    callbacks.multiple_definition = accept_definition;
    info.callbacks = &callbacks;
    info.hash = table;
  }
  void TearDown() override {
    if (archive != nullptr) mox_close_without_writing(archive);
    _mox_generic_link_hash_table_free(table);
    mox_close_without_writing(referrer);
    remove(path.c_str());
  }
  void open_archive(const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading. A second call replaces the earlier contents.
    std::ofstream(path, std::ios::binary) << bytes;
    archive = mox_open_for_reading(path.c_str(), nullptr);
    ASSERT_NE(archive, nullptr);
    archive->target = &archive_vector;
    archive->target_is_default = false;
    ASSERT_TRUE(mox_recognize(archive, MOX_FORMAT_ARCHIVE)) << mox_error_message(mox_get_error());
  }
  void refer_to(const char* name) {
    mox_link_hash_entry* h = nullptr;
    ASSERT_TRUE(_mox_generic_link_add_one_symbol(&info, referrer, name, 0,
                                                 mox_undefined_section(), 0, nullptr, false,
                                                 false, &h));
  }
  mox_link_hash_type type_of(const char* name) {
    mox_link_hash_entry* h = mox_link_hash_lookup(table, name, false, false, false);
    // A name with no entry is reported as new, so this result does not show whether an entry
    // exists.
    return h != nullptr ? h->type : MOX_LINK_HASH_NEW;
  }
  static mox_symbol* defined(const char* name, mox_vma value) {
    return reloc_test::make_symbol(nullptr, name, value, SYM_GLOBAL, mox_absolute_section());
  }
  static mox_symbol* undefined(const char* name) {
    return reloc_test::make_symbol(nullptr, name, 0, 0, mox_undefined_section());
  }

  std::string path;
  mox_descriptor* referrer = nullptr;
  mox_descriptor* archive = nullptr;
  mox_link_hash_table* table = nullptr;
  mox_link_callbacks callbacks{};
  mox_link_info info{};
};

TEST_F(ArchiveScan, NeededMembersComeInOnce) {
  member_symbols["a.o"] = {defined("needed", 1), defined("helper", 2), undefined("ext")};
  member_symbols["b.o"] = {defined("needed", 3), defined("other", 4)};
  member_symbols["c.txt"] = {defined("in_text", 5)};
  // The index lists "needed" for both "a.o" and "b.o", so the order of its entries decides which
  // member is taken first.
  open_archive(make_archive({{"a.o", "AAAA"}, {"b.o", "BBB"}, {"c.txt", "CC"}},
                            {{"needed", 0}, {"needed", 1}, {"other", 1}, {"in_text", 2}}));
  refer_to("needed");
  refer_to("other");
  refer_to("missing");
  refer_to("in_text");
  ASSERT_TRUE(_mox_generic_link_add_symbols(*archive, &info))
      << mox_error_message(mox_get_error());

  // "needed" comes from the first member that defines it; "other" then pulls in the second.
  EXPECT_EQ(elements, (std::vector<std::string>{"a.o:needed", "b.o:other"}));
  mox_link_hash_entry* needed = mox_link_hash_lookup(table, "needed", false, false, false);
  ASSERT_EQ(needed->type, MOX_LINK_HASH_DEFINED);
  // The value is 1 from "a.o"; 3 would mean that the definition in "b.o" had replaced it.
  EXPECT_EQ(needed->u.defined.value, 1u);
  EXPECT_EQ(type_of("helper"), MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(type_of("other"), MOX_LINK_HASH_DEFINED);
  EXPECT_EQ(type_of("missing"), MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(type_of("in_text"), MOX_LINK_HASH_UNDEFINED);
  EXPECT_EQ(type_of("ext"), MOX_LINK_HASH_UNDEFINED);
  // One pass, advanced once per member taken.
  EXPECT_EQ(archive->archive_pass, 3);
  // A later scan takes nothing twice and skips the member that is not an object.
  ASSERT_TRUE(_mox_generic_link_add_symbols(*archive, &info));
  EXPECT_EQ(elements.size(), 2u);
  // The second scan takes no member, so the count rises by one for the scan alone.
  EXPECT_EQ(archive->archive_pass, 4);
  // Names defined since the first scan have left the undefined list.
  std::vector<std::string> listed;
  for (mox_link_hash_entry* h = table->undefined_head; h != nullptr; h = h->next_undefined) {
    listed.push_back(h->root.key);
    if (h == table->undefined_tail) break;
  }
  // "missing" and "in_text" keep the order in which they were referred to, and "ext" follows
  // because it was added only when "a.o" came in.
  EXPECT_EQ(listed, (std::vector<std::string>{"missing", "in_text", "ext"}));

}

TEST_F(ArchiveScan, ImportNamesAreTriedWhenAsked) {
  member_symbols["imp.o"] = {defined("__imp_func", 7), defined("func", 8)};
  open_archive(make_archive({{"imp.o", "I"}}, {{"__imp_func", 0}}));
  refer_to("func");
  ASSERT_TRUE(_mox_generic_link_add_symbols(*archive, &info));
  // The index holds only "__imp_func", so "func" is not found while the setting is off.
  EXPECT_TRUE(elements.empty());
  info.retry_import_names = true;
  ASSERT_TRUE(_mox_generic_link_add_symbols(*archive, &info));
  // The callback is given the name that was referred to, not the prefixed one that matched in the
  // index.
  EXPECT_EQ(elements, std::vector<std::string>{"imp.o:func"});
  EXPECT_EQ(type_of("func"), MOX_LINK_HASH_DEFINED);
}

TEST_F(ArchiveScan, ArchivesWithoutAnIndex) {
  open_archive("!<arch>\n");
  EXPECT_TRUE(_mox_generic_link_add_symbols(*archive, &info));
  mox_close_without_writing(archive);
  // Cleared so that TearDown does not close the same descriptor again if the next open_archive
  // fails early.
  archive = nullptr;

  member_symbols["a.o"] = {defined("needed", 1)};
  open_archive(make_archive({{"a.o", "AAAA"}}, {}));
  refer_to("needed");
  // Resets the error so that the check below sees one set by this scan.
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_FALSE(_mox_generic_link_add_symbols(*archive, &info));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NO_ARCHIVE_INDEX);
  EXPECT_TRUE(elements.empty());
}

}  // namespace

// The separate-debugging-file link: CRC-32, the section's bytes, and finding the debugging
// file again, including sections that lie about their contents.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"

namespace {

using core_test::scratch_directory;
using core_test::write_file;

// Passes 0 as the running value, which is how a new checksum starts; the chaining test begins from
// the same 0 and feeds each result back in.
uint32_t crc_of(const std::string& bytes) {
  return mox_crc32(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The plain bit-at-a-time definition, to check the table-driven one against.
uint32_t reference_crc(const std::string& bytes) {
  // The register starts at all ones and is inverted at the end, so empty input gives ~0xffffffff =
  // 0, the value the test also expects from the library for "".
  uint32_t value = 0xffffffff;
  for (unsigned char c : bytes) {
    value ^= c;
    // Bits are taken lowest first: the bit about to be shifted out decides whether the reflected
    // polynomial is mixed in.
    for (int k = 0; k < 8; ++k) value = (value & 1) ? 0xedb88320u ^ (value >> 1) : value >> 1;
  }
  return ~value;
}

TEST(Crc32, KnownValueAndChaining) {
  EXPECT_EQ(crc_of("123456789"), 0xcbf43926u);
  EXPECT_EQ(crc_of(""), 0u);
  // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  std::string data(20011, '\0');
  for (char& c : data) c = static_cast<char>(random());
  uint32_t whole = crc_of(data);
  EXPECT_EQ(whole, reference_crc(data));
  // Any split into blocks gives the same value.
  uint32_t chained = 0;
  size_t at = 0;
  // The steps add up to 8221 of the 20011 bytes, so the call after the loop still has 11790 bytes
  // to take. Blocks of 1, 7 and 13 bytes also leave later blocks at odd offsets.
  for (size_t step : {1u, 7u, 8u, 8192u, 13u}) {
    chained = mox_crc32(chained, reinterpret_cast<const uint8_t*>(data.data()) + at, step);
    at += step;
  }
  chained = mox_crc32(chained, reinterpret_cast<const uint8_t*>(data.data()) + at, data.size() - at);
  EXPECT_EQ(chained, whole);
}

// An in-memory big-endian output with its own contents buffer for each section.
mox_descriptor* memory_output() {
  mox_descriptor* d = _mox_new_descriptor();
  d->target = &binary_vec;
  mox_make_writable(d);
  d->format = MOX_FORMAT_OBJECT;
  // The caller owns the descriptor and ends it with mox_close_without_writing.
  return d;
}

TEST(DebugLink, SectionBytes) {
  scratch_directory dir;
  std::string debug = dir.file("prog.debug");
  write_file(debug, "123456789");
  mox_descriptor* out = memory_output();
  mox_section* s = mox_create_debuglink_section(out, debug.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, ".gnu_debuglink");
  EXPECT_EQ(s->flags, 0x2108u);
  // The directory is dropped from the path: "prog.debug" is 10 bytes, 11 with its NUL, padded to
  // 12, and the CRC adds 4.
  EXPECT_EQ(s->size, 16u);
  // The output already has the section, so a second one is refused.
  EXPECT_EQ(mox_create_debuglink_section(out, debug.c_str()), nullptr);
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);

  uint8_t held[16];
  // Filling writes into this buffer, so it has to be attached first and be at least s->size bytes
  // long.
  s->contents = held;
  ASSERT_TRUE(mox_fill_debuglink_section(out, s, debug.c_str()));
  // The last four bytes are 0xcbf43926, the CRC of the file's contents "123456789", stored high
  // byte first.
  const uint8_t expected[16] = {'p', 'r', 'o', 'g', '.', 'd', 'e', 'b', 'u', 'g', 0, 0,
                                0xcb, 0xf4, 0x39, 0x26};
  EXPECT_EQ(std::string(reinterpret_cast<char*>(held), 16),
            std::string(reinterpret_cast<const char*>(expected), 16));
  EXPECT_FALSE(mox_fill_debuglink_section(out, s, dir.file("missing").c_str()));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
  EXPECT_FALSE(mox_fill_debuglink_section(out, nullptr, debug.c_str()));
  mox_close_without_writing(out);
}

TEST(DebugLink, SizeRoundsTheNameUp) {
  const struct {
    const char* path;
    mox_size size;
  } cases[] = {{"/a/b/abc", 8}, {"abcd", 12}, {"x/", 8}, {"/d/abcdefg", 12}};
  // "abc" with its NUL is 4 bytes, plus 4 for the CRC makes 8; "abcd" needs 5, padded to 8, so 12.
  // "x/" has an empty base name, whose lone NUL pads to 4. The test creates none of these files,
  // so the name alone sets the size.
  for (const auto& c : cases) {
    mox_descriptor* out = memory_output();
    mox_section* s = mox_create_debuglink_section(out, c.path);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->size, c.size) << c.path;
    mox_close_without_writing(out);
  }
}

// A reader with a ".gnu_debuglink" section of the given bytes and the given file name.
mox_descriptor* linked_reader(const std::string& file_name, const std::string& section) {
  mox_descriptor* d = core_test::memory_descriptor(&binary_vec, "");
  core_test::memory_section(d, ".gnu_debuglink", section);
  // A heap copy, because the descriptor keeps a bare pointer; close_reader frees it.
  d->file_name = strdup(file_name.c_str());
  return d;
}

// Counterpart of linked_reader. The name is freed while the descriptor can still be read, and it
// must have come from malloc.
void close_reader(mox_descriptor* d) {
  free(const_cast<char*>(d->file_name));
  mox_close_without_writing(d);
}

// Builds the section as name, NUL, zero padding to a multiple of 4, then the CRC. "x.debug" fills
// 8 bytes exactly and gets no padding, for 12 in total.
std::string link_bytes(const std::string& name, uint32_t crc) {
  std::string bytes = name;
  bytes.push_back('\0');
  while (bytes.size() % 4 != 0) bytes.push_back('\0');
  uint8_t crc_bytes[4];
  mox_put_32_big(crc, crc_bytes);
  bytes.append(reinterpret_cast<char*>(crc_bytes), 4);
  return bytes;
}

// The returned path belongs to the caller, so it is copied and then freed; freeing null does
// nothing.
std::string follow(mox_descriptor* d, const char* global) {
  char* path = mox_follow_debuglink(d, global);
  std::string result = path ? path : "<none>";
  free(path);
  return result;
}

TEST(DebugLink, CandidatesInOrder) {
  scratch_directory dir;
  mkdir(dir.file("bin").c_str(), 0755);
  mkdir(dir.file("bin/.debug").c_str(), 0755);
  mkdir(dir.file("global").c_str(), 0755);
  std::string global = dir.file("global");
  std::string program = dir.file("bin/prog");
  write_file(dir.file("bin/.debug/prog.debug"), "second");
  // The global directory holds the whole directory path below it.
  std::string global_copy = global + dir.file("bin/");
  // dir.file("bin/") is an absolute path, so joining it to the global directory repeats the whole
  // path below that directory.
  std::filesystem::create_directories(global_copy);
  write_file(global_copy + "prog.debug", "third");

  // No file lies beside the program yet, and this CRC matches just the copy in .debug.
  mox_descriptor* d = linked_reader(program, link_bytes("prog.debug", crc_of("second")));
  EXPECT_EQ(follow(d, global.c_str()), dir.file("bin/.debug/prog.debug"));
  close_reader(d);

  d = linked_reader(program, link_bytes("prog.debug", crc_of("third")));
  EXPECT_EQ(follow(d, global.c_str()), global + dir.file("bin/prog.debug"));
  close_reader(d);

  // A file beside the program comes first; a wrong CRC rules a candidate out.
  write_file(dir.file("bin/prog.debug"), "first");
  d = linked_reader(program, link_bytes("prog.debug", crc_of("first")));
  EXPECT_EQ(follow(d, global.c_str()), dir.file("bin/prog.debug"));
  close_reader(d);
  // Three candidates now exist, but none has this CRC.
  d = linked_reader(program, link_bytes("prog.debug", crc_of("nothing")));
  EXPECT_EQ(follow(d, global.c_str()), "<none>");
  close_reader(d);
}

TEST(DebugLink, DamagedSectionsGiveNothing) {
  scratch_directory dir;
  write_file(dir.file("x.debug"), "abc");
  uint32_t crc = crc_of("abc");
  const std::string program = dir.file("prog");
  // x.debug exists and its CRC is right, so the first two cases fail on layout alone; cutting 12
  // bytes to 10 leaves half of the CRC.
  const std::string cases[] = {
      std::string("x.debug"),                                  // no NUL
      link_bytes("x.debug", crc).substr(0, 10),                // CRC cut off
      link_bytes("", crc),                                     // empty name
      link_bytes("../x.debug", crc),                           // not a base name
      link_bytes("..", crc),
  };
  for (const std::string& bytes : cases) {
    mox_descriptor* d = linked_reader(program, bytes);
    EXPECT_EQ(follow(d, nullptr), "<none>");
    close_reader(d);
  }
  // The same name and CRC in an undamaged section do lead to the file.
  mox_descriptor* d = linked_reader(program, link_bytes("x.debug", crc));
  EXPECT_EQ(follow(d, nullptr), dir.file("x.debug"));
  close_reader(d);

  mox_descriptor* plain = core_test::memory_descriptor(&binary_vec, "");
  // A literal name must not reach close_reader, which would free it.
  plain->file_name = "prog";
  EXPECT_EQ(follow(plain, nullptr), "<none>");
  mox_close_without_writing(plain);
}

}  // namespace

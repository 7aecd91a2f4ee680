// Reading ar archives: member names in all their forms, padding, the two index forms, the
// member cache and closing, malformed archives, and a walk over 10,000 members.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "tests/unit/cpu_seconds.h"
#include "tests/unit/mox/failing_io.h"
#include "tests/unit/mox/formats/formats_test_support.h"

namespace {

using formats_test::member_data;
using namespace std::string_literals;

class ArchiveRead : public ::testing::Test {
 protected:
  // Makes the archive and opens it; `path` stays alive with the fixture.
  mox_descriptor* open(const std::string& json) {
    path = dir.file("test.a");
    if (!formats_test::make_archive(json, path)) return nullptr;
    return formats_test::open_archive(path.c_str());
  }
  struct walked {
    std::string name;
    std::string data;
    bool operator==(const walked&) const = default;
  };
  std::vector<walked> walk(mox_descriptor* archive) {
    std::vector<walked> out;
    for (mox_descriptor* m = mox_next_archive_member(archive, nullptr); m != nullptr;
         m = mox_next_archive_member(archive, m)) {
      out.push_back({m->file_name, member_data(m)});
    }
    return out;
  }
  formats_test::scratch_directory dir;
  std::string path;
};

const char* const srec_one = "S1040000AA51\\r\\nS9030000FC\\r\\n";

TEST_F(ArchiveRead, MemberNamesDataAndIndex) {
  std::string json = std::string(R"({"members": [
      {"name": "one.srec", "data": ")") + srec_one + R"(", "date": 1234567890, "uid": 1000,
       "gid": 100, "mode": "100644"},
      {"name": "odd", "data": "xyz"},
      {"name": "a-very-long-member-name.o", "data": "long"},
      {"name": "bsd-name", "form": "counted", "data": "hello"},
      {"name": "exactly16chars.o", "form": "plain", "data": "sixteen"}],
    "index": {"form": "counted", "symbols": [["alpha", 0], ["beta", 2], ["gamma", 2]]}})";
  mox_descriptor* archive = open(json);
  ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
  EXPECT_TRUE(archive->has_index);
  EXPECT_EQ(walk(archive),
            (std::vector<walked>{{"one.srec", "S1040000AA51\r\nS9030000FC\r\n"},
                                 {"odd", "xyz"},
                                 {"a-very-long-member-name.o", "long"},
                                 {"bsd-name", "hello"},
                                 {"exactly16chars.", "sixteen"}}));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NO_MORE_ARCHIVED_FILES);

  mox_descriptor* first = mox_next_archive_member(archive, nullptr);
  struct stat status;
  ASSERT_EQ(first->target->stat_member(*first, &status), 0);
  EXPECT_EQ(status.st_mtime, 1234567890);
  EXPECT_EQ(status.st_uid, 1000u);
  EXPECT_EQ(status.st_gid, 100u);
  EXPECT_EQ(status.st_mode, 0100644u);
  EXPECT_EQ(status.st_size, 26);
  // The first member was opened (and kept) by recognition as well: one descriptor.
  EXPECT_EQ(first, mox_next_archive_member(archive, nullptr));

  mox_archive_data* data = mox_archive_data_of(archive);
  ASSERT_EQ(data->index_count, 3u);
  const char* names[] = {"alpha", "beta", "gamma"};
  const char* members[] = {"one.srec", "a-very-long-member-name.o", "a-very-long-member-name.o"};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(data->index[i].name, names[i]);
    mox_descriptor* m = archive->target->member_at_index(*archive, i);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->file_name, members[i]);
  }
  EXPECT_EQ(archive->target->member_at_index(*archive, 1),
            archive->target->member_at_index(*archive, 2));
  EXPECT_EQ(archive->target->member_at_index(*archive, 0), first);
  mox_close(archive);
}

TEST_F(ArchiveRead, SmallArchives) {
  struct small {
    const char* what;
    std::string bytes;
    bool has_index;
    std::vector<walked> members;
  };
  const small cases[] = {
      {"magic only", "!<arch>\n", false, {}},
      {"the other magic", "!<bout>\nm/              0           0     0     644     2         `\nab",
       false, {{"m", "ab"}}},
      {"empty counted index and a second index-like member",
       "!<arch>\n/               0           0     0     0       4         `\n\0\0\0\0"
       "/ x             0           0     0     0       2         `\nzz"
       "m/              0           0     0     644     1         `\nq\n"s,
       true, {{"m", "q"}}},
  };
  for (const small& c : cases) {
    SCOPED_TRACE(c.what);
    path = dir.file("small.a");
    formats_test::write_file(path, c.bytes);
    mox_descriptor* archive = formats_test::open_archive(path.c_str());
    ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
    EXPECT_EQ(archive->has_index, c.has_index);
    EXPECT_EQ(walk(archive), c.members);
    EXPECT_EQ(mox_get_error(), MOX_ERROR_NO_MORE_ARCHIVED_FILES);
    mox_close(archive);
  }
}

TEST_F(ArchiveRead, PairedWordIndex) {
  mox_descriptor* archive = open(std::string(R"({"members": [
      {"name": "m1", "data": ")") + srec_one + R"("}, {"name": "second-long-name-here", "data": "1234"}],
    "index": {"form": "paired", "symbols": [["f", 1], ["g", 0]]}})");
  ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
  mox_archive_data* data = mox_archive_data_of(archive);
  ASSERT_EQ(data->index_count, 2u);
  EXPECT_STREQ(data->index[0].name, "f");
  EXPECT_STREQ(archive->target->member_at_index(*archive, 0)->file_name, "second-long-name-here");
  EXPECT_STREQ(archive->target->member_at_index(*archive, 1)->file_name, "m1");
  EXPECT_EQ(walk(archive).size(), 2u);
  mox_close(archive);
}

TEST_F(ArchiveRead, MalformedArchives) {
  struct bad {
    const char* what;
    std::string json;
    mox_error_code recognition;  // MOX_ERROR_NONE: recognised
    mox_error_code walk;         // how the member walk ends
    // The target that still takes the file when the named one refuses it, or null.
    const char* taken_by = nullptr;
  };
  const bad cases[] = {
      {"64-bit index", R"({"members": [], "index": {"form": "sym64"}})", MOX_ERROR_WRONG_FORMAT,
       MOX_ERROR_NONE},
      {"negative size", R"({"members": [{"name": "x", "data": "abc", "size_field": "-5"}]})",
       MOX_ERROR_NONE, MOX_ERROR_MALFORMED_ARCHIVE},
      {"size beyond 32-bit reading",
       R"({"members": [{"name": "x", "data": "abc", "size_field": "9999999999"}]})",
       MOX_ERROR_NONE, MOX_ERROR_MALFORMED_ARCHIVE},
      {"bad terminator", R"({"members": [{"name": "x", "data": "abc", "terminator": "xx"}]})",
       MOX_ERROR_NONE, MOX_ERROR_MALFORMED_ARCHIVE},
      {"long-name offset outside the table",
       R"({"members": [{"name": "a-very-long-member-name.o", "data": "a"},
                       {"name": "y", "data": "b", "name_field": "/999"}]})",
       MOX_ERROR_NONE, MOX_ERROR_MALFORMED_ARCHIVE},
      {"negative long-name offset",
       R"({"members": [{"name": "a-very-long-member-name.o", "data": "a"},
                       {"name": "y", "data": "b", "name_field": "/-1"}]})",
       MOX_ERROR_NONE, MOX_ERROR_MALFORMED_ARCHIVE},
      {"counted name longer than the member",
       R"({"members": [{"name": "x", "data": "abc", "name_field": "#1/50"}]})", MOX_ERROR_NONE,
       MOX_ERROR_MALFORMED_ARCHIVE},
      {"header cut short", R"({"members": [{"name": "x", "data": "abc"}], "truncate": 40})",
       MOX_ERROR_NONE, MOX_ERROR_NO_MORE_ARCHIVED_FILES},
      {"counted index larger than its member",
       R"({"members": [{"name": "x", "data": "abc"}], "index": {"form": "counted",
          "symbols": [["a", 0]]}, "truncate": 76})",
       MOX_ERROR_WRONG_FORMAT, MOX_ERROR_NONE},
      {"first member is another target's object",
       R"({"members": [{"name": "x.hex", "data": ":0400100001020304E2\n:00000001FF\n"}],
          "index": {"form": "counted", "symbols": [["a", 0]]}})",
       MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT, MOX_ERROR_NONE, "elf32-bigarm"},
  };
  for (const bad& c : cases) {
    SCOPED_TRACE(c.what);
    mox_set_error(MOX_ERROR_NONE);
    mox_descriptor* archive = open(c.json);
    if (c.recognition != MOX_ERROR_NONE) {
      if (c.taken_by != nullptr) {
        // Every ELF vector finds the same wrong-format member: the default target is the
        // single archive-level match.
        ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
        EXPECT_STREQ(archive->target->name, c.taken_by);
        mox_close(archive);
      } else {
        EXPECT_EQ(archive, nullptr);
      }
      // A failed named recognition goes on through the other targets: check the archive
      // operation itself.
      mox_descriptor* d = mox_open_for_reading(path.c_str(), "srec");
      d->target = &formats_test::archive_vector();
      d->format = MOX_FORMAT_ARCHIVE;
      EXPECT_EQ(d->target->recognize.archive(*d), nullptr);
      EXPECT_EQ(mox_get_error(), c.recognition);
      mox_close_without_writing(d);
      continue;
    }
    ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
    walk(archive);
    EXPECT_EQ(mox_get_error(), c.walk);
    mox_close(archive);
  }
}

TEST_F(ArchiveRead, ClosedMembersLeaveTheCache) {
  mox_descriptor* archive = open(std::string(R"({"members": [{"name": "a", "data": ")") +
                                 srec_one + R"("}, {"name": "b", "data": "bb"}]})");
  ASSERT_NE(archive, nullptr);
  mox_descriptor* a = mox_next_archive_member(archive, nullptr);
  mox_descriptor* b = mox_next_archive_member(archive, a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(mox_next_archive_member(archive, a), b);
  ASSERT_TRUE(mox_recognize(a, MOX_FORMAT_OBJECT));
  ASSERT_TRUE(mox_close(a));
  // A fresh descriptor for the same position, readable as before.
  mox_descriptor* again = mox_next_archive_member(archive, nullptr);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(mox_recognize(again, MOX_FORMAT_OBJECT));
  EXPECT_EQ(formats_test::sections_of(again),
            (std::vector<formats_test::read_section>{{".sec1", 0, "\xaa"}}));
  EXPECT_EQ(mox_next_archive_member(archive, again), b);
  // The archive takes `again` and `b` with it (the leak checker would see them otherwise).
  mox_close(archive);
}

// Whichever read, seek, tell or stat fails, recognition and the member walk say so with the
// system's error: an archive that could not be read is never taken for another format, for one
// without an index or a long-name table, for one whose index or long-name table runs past its
// end, or for one that ends before the member. Only a failed stat of a member's file that
// serves as a bound on what its ELF headers claim is got over (the reads check what they
// get): the walk then reads everything as it is. The members are big-endian ARM objects,
// read by the default target as a copy reads them.
TEST_F(ArchiveRead, ACallThatFailsIsNeverAnotherFormatNorTheEnd) {
  const std::string object =
      formats_test::read_file(std::string(OXA_FIXTURES_DIR) + "/armeb/arith.o");
  std::string hex;
  for (unsigned char c : object) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  path = dir.file("test.a");
  ASSERT_TRUE(formats_test::make_archive(
      R"({"members": [{"name": "arith.o", "hex": ")" + hex +
          R"("}, {"name": "a-very-long-member-name.o", "hex": ")" + hex +
          R"("}], "index": {"form": "counted", "symbols": [["add_numbers", 0]]}})",
      path));
  const std::vector<walked> whole = {{"arith.o", object}, {"a-very-long-member-name.o", object}};
  bool no_call_failed = false;
  for (int n = 1; !no_call_failed; ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n));
    mox_descriptor* archive = mox_open_for_reading(path.c_str(), nullptr);
    ASSERT_NE(archive, nullptr);
    archive->io = failing_io::table();
    failing_io::arm(n);
    bool recognized = mox_recognize(archive, MOX_FORMAT_ARCHIVE);
    std::vector<walked> members;
    bool walked_to_the_end = false;
    for (mox_descriptor* m = recognized ? mox_next_archive_member(archive, nullptr) : nullptr;;
         m = mox_next_archive_member(archive, m)) {
      if (m == nullptr) {
        walked_to_the_end = recognized && mox_get_error() == MOX_ERROR_NO_MORE_ARCHIVED_FILES;
        break;
      }
      std::string data = member_data(m);
      if (data == "<seek failed>" || data == "<short read>") break;
      members.push_back({m->file_name, data});
    }
    if (failing_io::failed == nullptr) {
      no_call_failed = true;
      EXPECT_TRUE(walked_to_the_end);
      EXPECT_EQ(members, whole);
    } else if (walked_to_the_end) {
      EXPECT_STREQ(failing_io::failed, "stat");
      EXPECT_EQ(members, whole);
    } else {
      SCOPED_TRACE(std::string("failed ") + failing_io::failed);
      EXPECT_EQ(mox_get_error(), MOX_ERROR_SYSTEM_CALL);
      EXPECT_EQ(errno, EIO);
    }
    archive->io = &mox_cache_io_table;  // the cache closes only the streams it knows
    if (recognized) mox_close(archive);
    else mox_close_without_writing(archive);
  }
}

TEST_F(ArchiveRead, TenThousandMembersInLinearTime) {
  constexpr int count = 10000;
  std::string json = R"({"index": {"form": "counted", "symbols": [)";
  for (int i = 0; i < count; ++i) {
    json += (i ? "," : "") + std::string("[\"s") + std::to_string(i) + "\", " +
            std::to_string(i) + "]";
  }
  json += R"(]}, "members": [)";
  for (int i = 0; i < count; ++i) {
    char record[64];
    snprintf(record, sizeof record, "S104%04XAA00\\r\\nS9030000FC\\r\\n", i % 0x10000);
    json += (i ? "," : "") + std::string("{\"name\": \"member-number-") + std::to_string(i) +
            ".srec\", \"data\": \"" + record + "\"}";
  }
  json += "]}";
  mox_descriptor* archive = open(json);
  ASSERT_NE(archive, nullptr) << mox_error_message(mox_get_error());
  const double after_make = cpu_seconds();

  // Walk, reading each member as an object and closing the one before.
  int walked = 0;
  int most_open = 0;
  mox_descriptor* previous = nullptr;
  for (mox_descriptor* m = mox_next_archive_member(archive, nullptr); m != nullptr;
       m = mox_next_archive_member(archive, m)) {
    ASSERT_TRUE(mox_recognize(m, MOX_FORMAT_OBJECT)) << walked;
    ASSERT_EQ(m->first_section->vma, static_cast<mox_vma>(walked % 0x10000));
    if (previous != nullptr) mox_close(previous);
    previous = m;
    most_open = std::max(most_open, mox_cache_open_count());
    ++walked;
  }
  if (previous != nullptr) mox_close(previous);
  EXPECT_EQ(walked, count);
  EXPECT_LE(most_open, mox_cache_max_open);

  // Through the index, members kept open until the archive closes.
  mox_archive_data* data = mox_archive_data_of(archive);
  ASSERT_EQ(data->index_count, static_cast<uint32_t>(count));
  for (uint32_t i = 0; i < data->index_count; ++i) {
    mox_descriptor* m = archive->target->member_at_index(*archive, i);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(mox_member_data_size(m), 26u);
  }
  mox_close(archive);
  const double seconds = cpu_seconds() - after_make;
  // A walk that rescans the archive or the cache per member takes minutes here.
  EXPECT_LT(seconds, 60.0) << seconds;
}

}  // namespace

// Format recognition over stand-in vectors. Each stand-in reads the whole (tiny) file and
// answers by the letters in it: its upper-case letter means "this is mine", its lower-case
// letter "an archive of members I cannot read", '!' before its upper-case letter "memory ran
// out", '?' before it "my read of the file failed"; anything else is the wrong format.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/unit/mox/core_test_support.h"
#include "mox/mox.h"

namespace {

constexpr int stand_in_count = 6;
const char stand_in_letters[stand_in_count] = {'D', 'A', 'B', 'C', 'E', 'R'};
// Copies of a real vector (slots have no default); each gets its own name and recognizer.
mox_target_vector stand_ins[stand_in_count] = {binary_vec, binary_vec, binary_vec,
                                               binary_vec, binary_vec, binary_vec};
int calls[stand_in_count];

std::string file_of(mox_descriptor& d) {
  char buffer[64];
  int64_t got = mox_read(buffer, sizeof buffer, &d);
  return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
}

template <int I>
const mox_target_vector* stand_in_recognize(mox_descriptor& d) {
  ++calls[I];
  std::string bytes = file_of(d);
  char letter = stand_in_letters[I];
  if (bytes.find(std::string("!") + letter) != std::string::npos) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  if (bytes.find(std::string("?") + letter) != std::string::npos) {
    errno = EIO;
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  if (I == 5) return &stand_ins[I];  // the raw-binary stand-in takes anything it is given
  if (bytes.find(letter) != std::string::npos) return &stand_ins[I];
  if (bytes.find(static_cast<char>(letter - 'A' + 'a')) != std::string::npos) {
    mox_set_error(MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT);
    return nullptr;
  }
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  return nullptr;
}

template <int I>
void make_stand_in(const char* name) {
  stand_ins[I] = binary_vec;
  stand_ins[I].name = name;
  stand_ins[I].recognize.object = stand_in_recognize<I>;
  stand_ins[I].recognize.archive = stand_in_recognize<I>;
}

const mox_target_vector* const default_vector = &stand_ins[0];
const mox_target_vector* const raw_vector = &stand_ins[5];
const mox_target_vector* const stand_in_list[] = {&stand_ins[0], &stand_ins[1], &stand_ins[2],
                                                  &stand_ins[3], &stand_ins[5], &stand_ins[4],
                                                  nullptr};

class Recognition : public ::testing::Test {
 protected:
  void SetUp() override {
    make_stand_in<0>("fake-default");
    make_stand_in<1>("fake-a");
    make_stand_in<2>("fake-b");
    make_stand_in<3>("fake-c");
    make_stand_in<4>("fake-e");
    make_stand_in<5>("fake-raw");
    for (int& c : calls) c = 0;
  }

  // Opens `bytes` in memory with `named` as explicit target (or the default when null).
  mox_descriptor* open(const std::string& bytes, const mox_target_vector* named = nullptr) {
    mox_descriptor* d = core_test::memory_descriptor(default_vector, bytes);
    d->target = named ? named : default_vector;
    d->target_is_default = named == nullptr;
    d->format = MOX_FORMAT_UNKNOWN;
    return d;
  }

  bool recognize(mox_descriptor* d, mox_format format, const char*** out,
                 const mox_target_vector* const* associated = empty_associated) {
    mox_recognition_lists lists = {stand_in_list, 7, default_vector, associated, raw_vector};
    return _mox_recognize_in(d, format, out, lists);
  }

  static constexpr const mox_target_vector* empty_associated[] = {nullptr};
};

std::vector<std::string> names_of(const char** list) {
  std::vector<std::string> names;
  for (const char** n = list; n != nullptr && *n != nullptr; ++n) names.push_back(*n);
  return names;
}

struct outcome_case {
  const char* label;
  std::string bytes;
  int named;  // index of the named stand-in, or -1 for the default
  mox_format format;
  bool with_list;
  bool ok;
  int target;                 // stand-in index on success
  mox_error_code error;       // on failure
  std::vector<std::string> candidates;
};

TEST_F(Recognition, Outcomes) {
  const outcome_case cases[] = {
      {"single match", "xB", -1, MOX_FORMAT_OBJECT, true, true, 2, MOX_ERROR_NONE, {}},
      {"no match", "xyz", -1, MOX_FORMAT_OBJECT, true, false, 0,
       MOX_ERROR_FORMAT_NOT_RECOGNIZED, {}},
      {"ambiguous without list", "AB", -1, MOX_FORMAT_OBJECT, false, false, 0,
       MOX_ERROR_FORMAT_AMBIGUOUS, {}},
      {"ambiguous with list", "BA", -1, MOX_FORMAT_OBJECT, true, false, 0,
       MOX_ERROR_FORMAT_AMBIGUOUS, {"fake-a", "fake-b"}},
      {"two archive-level matches", "ab", -1, MOX_FORMAT_ARCHIVE, true, false, 0,
       MOX_ERROR_FORMAT_AMBIGUOUS, {"fake-a", "fake-b"}},
      {"one archive-level match", "c", -1, MOX_FORMAT_ARCHIVE, true, true, 3, MOX_ERROR_NONE, {}},
      {"full match beats archive-level", "aC", -1, MOX_FORMAT_ARCHIVE, true, true, 3,
       MOX_ERROR_NONE, {}},
      {"default archive-level wins", "da", -1, MOX_FORMAT_ARCHIVE, true, true, 0,
       MOX_ERROR_NONE, {}},
      {"hard error ends the search", "!BC", -1, MOX_FORMAT_OBJECT, true, false, 0,
       MOX_ERROR_MEMORY_EXHAUSTED, {}},
      {"read error ends the search", "?BC", -1, MOX_FORMAT_OBJECT, true, false, 0,
       MOX_ERROR_SYSTEM_CALL, {}},
      {"named target first", "AC", 3, MOX_FORMAT_OBJECT, true, true, 3, MOX_ERROR_NONE, {}},
      {"named target that cannot read the file ends the search", "?CB", 3, MOX_FORMAT_OBJECT,
       true, false, 0, MOX_ERROR_SYSTEM_CALL, {}},
      {"named target misses, others tried", "A", 3, MOX_FORMAT_OBJECT, true, true, 1,
       MOX_ERROR_NONE, {}},
      {"named raw binary as object", "anything", 5, MOX_FORMAT_OBJECT, true, true, 5,
       MOX_ERROR_NONE, {}},
      {"named raw binary as archive", "!R", 5, MOX_FORMAT_ARCHIVE, true, false, 0,
       MOX_ERROR_FORMAT_NOT_RECOGNIZED, {}},
  };
  for (const outcome_case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    const mox_target_vector* named = c.named >= 0 ? &stand_ins[c.named] : nullptr;
    mox_descriptor* d = open(c.bytes, named);
    const mox_target_vector* before = d->target;
    const char** list = reinterpret_cast<const char**>(0x1);
    mox_set_error(MOX_ERROR_NONE);
    bool ok = recognize(d, c.format, c.with_list ? &list : nullptr);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(d->target, &stand_ins[c.target]);
      EXPECT_EQ(d->format, c.format);
    } else {
      EXPECT_EQ(mox_get_error(), c.error);
      EXPECT_EQ(d->target, before);
      EXPECT_EQ(d->format, MOX_FORMAT_UNKNOWN);
    }
    if (c.with_list) {
      EXPECT_EQ(names_of(list), c.candidates);
      free(list);
    }
    mox_close_without_writing(d);
  }
}

TEST_F(Recognition, DefaultMatchStopsTheSearch) {
  mox_descriptor* d = open("DABC");
  EXPECT_TRUE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_EQ(d->target, default_vector);
  EXPECT_EQ(calls[1] + calls[2] + calls[3] + calls[4], 0);
  mox_close_without_writing(d);
}

TEST_F(Recognition, HardErrorStopsLaterVectorsAndRawBinaryIsNeverGuessed) {
  mox_descriptor* d = open("!AB");
  EXPECT_FALSE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_MEMORY_EXHAUSTED);
  EXPECT_EQ(calls[2], 0);
  EXPECT_EQ(calls[5], 0);
  mox_close_without_writing(d);

  SetUp();
  d = open("!R", raw_vector);
  EXPECT_FALSE(recognize(d, MOX_FORMAT_ARCHIVE, nullptr));
  EXPECT_EQ(calls[0] + calls[1] + calls[2] + calls[3] + calls[4], 0);
  mox_close_without_writing(d);
}

TEST_F(Recognition, AssociatedVectorSettlesAnAmbiguity) {
  const mox_target_vector* const associated[] = {&stand_ins[3], &stand_ins[2], nullptr};
  mox_descriptor* d = open("AB");
  const char** list = nullptr;
  EXPECT_TRUE(recognize(d, MOX_FORMAT_OBJECT, &list, associated));
  EXPECT_EQ(d->target, &stand_ins[2]);
  EXPECT_EQ(list, nullptr);
  mox_close_without_writing(d);

  // Without an out list the associated list is not consulted.
  d = open("AB");
  EXPECT_FALSE(recognize(d, MOX_FORMAT_OBJECT, nullptr, associated));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_FORMAT_AMBIGUOUS);
  mox_close_without_writing(d);
}

TEST_F(Recognition, SettledFormatAndDirectionRules) {
  mox_descriptor* d = open("B");
  ASSERT_TRUE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_TRUE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_FALSE(recognize(d, MOX_FORMAT_ARCHIVE, nullptr));
  EXPECT_EQ(d->format, MOX_FORMAT_OBJECT);
  EXPECT_EQ(d->target, &stand_ins[2]);
  mox_close_without_writing(d);

  d = open("B");
  d->direction = MOX_DIRECTION_WRITE;
  EXPECT_FALSE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  // A file open both ways that is recognised has its layout fixed.
  d->direction = MOX_DIRECTION_BOTH;
  EXPECT_TRUE(recognize(d, MOX_FORMAT_OBJECT, nullptr));
  EXPECT_TRUE(d->output_started);
  mox_close_without_writing(d);
}

TEST(FormatNames, AllKinds) {
  EXPECT_STREQ(mox_format_name(0), "unknown");
  EXPECT_STREQ(mox_format_name(1), "object");
  EXPECT_STREQ(mox_format_name(2), "archive");
  EXPECT_STREQ(mox_format_name(3), "core");
  EXPECT_STREQ(mox_format_name(4), "invalid");
  EXPECT_STREQ(mox_format_name(-1), "invalid");
}

TEST(InitFormat, SetsOrRefuses) {
  mox_descriptor* d = core_test::bare_descriptor(&binary_vec, MOX_DIRECTION_NONE);
  d->format = MOX_FORMAT_UNKNOWN;
  // Raw binary has no archive form: the format goes back to unknown.
  EXPECT_FALSE(mox_init_format(d, MOX_FORMAT_ARCHIVE));
  EXPECT_EQ(d->format, MOX_FORMAT_UNKNOWN);
  d->direction = MOX_DIRECTION_READ;
  EXPECT_FALSE(mox_init_format(d, MOX_FORMAT_OBJECT));
  EXPECT_EQ(mox_get_error(), MOX_ERROR_INVALID_OPERATION);
  d->direction = MOX_DIRECTION_WRITE;
  d->format = MOX_FORMAT_OBJECT;
  EXPECT_TRUE(mox_init_format(d, MOX_FORMAT_OBJECT));
  EXPECT_FALSE(mox_init_format(d, MOX_FORMAT_CORE));
  mox_close_without_writing(d);
}

}  // namespace

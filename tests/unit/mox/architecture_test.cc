// Architecture records: lookups over the list, the default name scan and compatibility.
#include "mox/architecture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/targets.h"

namespace {

// Two small chains with the default scan and compatibility, standing in for real families.
constexpr mox_architecture make(int32_t family, uint32_t machine, const char* arch,
                                const char* printable, bool is_default,
                                const mox_architecture* next, int32_t word = 32) {
  // The values are positional and must follow the field order of mox_architecture. The 8 is the
  // byte size in bits, from which the tests below expect one octet per byte.
  return {word, 32, 8, family, machine, arch, printable, 2, is_default,
          _mox_default_architecture_compatible, _mox_default_architecture_scan, next};
}

// Each chain is declared from its tail, because a record needs the address of the one after it.
// Walking from the head gives two, two:68030, two:5200.
constexpr mox_architecture two_5200 = make(2, 9, "two", "two:5200", false, nullptr);
constexpr mox_architecture two_68030 = make(2, 5, "two", "two:68030", false, &two_5200);
constexpr mox_architecture two = make(2, 0, "two", "two", true, &two_68030);
// The printable name lacks the family name, unlike those of the other chain, so the scan has to
// accept "seven:v9" and "sevenv9" by joining the two itself.
constexpr mox_architecture seven_v9 = make(7, 3000, "seven", "v9", false, nullptr);
constexpr mox_architecture seven = make(7, 0, "seven", "seven", true, &seven_v9);
// This record belongs to no chain. It shares family 7 but has 64-bit words, which the
// compatibility test needs.
constexpr mox_architecture seven64 = make(7, 4, "seven", "seven64", false, nullptr, 64);

// The list is global, so the fixture swaps its first two entries and puts them back. TearDown also
// runs after a failed ASSERT, which keeps the change from reaching other tests.
class Architecture : public testing::Test {
 protected:
  void SetUp() override {
    saved_[0] = mox_architecture_list[0];
    saved_[1] = mox_architecture_list[1];
    mox_architecture_list[0] = &two;
    // The null entry ends the list, so lookups see only the "two" chain, whatever entries follow.
    mox_architecture_list[1] = nullptr;
  }
  void TearDown() override {
    mox_architecture_list[0] = saved_[0];
    mox_architecture_list[1] = saved_[1];
  }
  const mox_architecture* saved_[2];
};

TEST_F(Architecture, DefaultScanAcceptsTheUsualSpellings) {
  // Each row asks one record directly through its scan_fn, so the list plays no part. A number is
  // accepted only by the record whose family and machine it denotes: "5200" stands for (2, 9), so
  // two_5200 takes it and two_68030, with machine 5, does not.
  const struct {
    const mox_architecture* record;
    const char* name;
    bool accepted;
  } cases[] = {
      {&two, "TWO", true},                // family name, default record
      {&two_68030, "two", false},         // family name, not default
      {&two_68030, "TWO:68030", true},    // printable name ignoring case
      {&two_68030, "two:68030", true},
      {&two_68030, "two68030", true},     // number after the family name
      {&two_68030, "68030", true},        // bare number
      {&two_5200, "two:5200", true},
      {&two_5200, "5200", true},          // 5200 denotes (2, 9)
      {&two_68030, "5200", false},
      {&two, "two:", true},               // empty after the colon: the default
      {&two_68030, "two:", false},
      {&two, "Two:", false},              // the shared start is compared exactly
      {&two_68030, "two:9999", false},    // a number that denotes nothing
      {&two_68030, "twox", false},
      {&seven_v9, "seven:v9", true},      // family, colon, printable name
      {&seven_v9, "SEVENV9", true},
      {&seven_v9, "v9", true},
      {&seven_v9, "3000", true},          // 3000 denotes (7, 3000)
      {&seven, "seven", true},
      {&mox_unknown_architecture, "unknown", true},
      {&mox_unknown_architecture, "UNKNOWN", true},
      {&mox_unknown_architecture, "68030", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.record->scan_fn(c.record, c.name), c.accepted)
        << c.record->printable_name << " / " << c.name;
}

TEST_F(Architecture, ListLookups) {
  mox_architecture_list[0] = &two;
  mox_architecture_list[1] = nullptr;
  // The lookup has to go past the head of the chain, since "two" itself does not accept this name.
  // Plain "two" stops at the head, the default record, and "seven" finds nothing because its chain
  // is not in the list.
  EXPECT_EQ(mox_find_architecture_by_name("two:68030"), &two_68030);
  EXPECT_EQ(mox_find_architecture_by_name("two"), &two);
  EXPECT_EQ(mox_find_architecture_by_name("seven"), nullptr);

  // The caller owns the returned array, which ends with a null pointer, and releases it with free.
  // The names are copied into strings first, so the comparison does not depend on it.
  const char** names = mox_architecture_names();
  ASSERT_NE(names, nullptr);
  std::vector<std::string> listed;
  for (const char** p = names; *p != nullptr; p++) listed.push_back(*p);
  free(names);
  // Names come in chain order, not sorted by machine number: 5200 has machine 9 and follows 68030
  // with machine 5.
  EXPECT_EQ(listed, (std::vector<std::string>{"two", "two:68030", "two:5200"}));

  EXPECT_EQ(mox_lookup_architecture(2, 0), &two);
  EXPECT_EQ(mox_lookup_architecture(2, 9), &two_5200);
  // A known family with an unknown machine gives null; there is no fallback to the default record
  // of the family.
  EXPECT_EQ(mox_lookup_architecture(2, 7), nullptr);
  EXPECT_STREQ(mox_printable_architecture_name(2, 5), "two:68030");
  // For a pair without a record, the name and octet queries still return usable values, "UNKNOWN!"
  // and 1, so callers get neither a null string nor a zero divisor.
  EXPECT_STREQ(mox_printable_architecture_name(5, 0), "UNKNOWN!");
  EXPECT_EQ(mox_octets_per_byte_for(2, 5), 1u);
  EXPECT_EQ(mox_octets_per_byte_for(5, 0), 1u);
}

TEST_F(Architecture, SettingAnUnknownPairLeavesTheUnknownRecord) {
  mox_descriptor d{};
  // Value initialization leaves this pointer null, so it is set by hand before the octet query.
  d.architecture = &mox_unknown_architecture;
  EXPECT_EQ(mox_octets_per_byte(&d), 1u);

  // The error is kept between calls, so it is cleared first; the check after the successful call
  // then shows that success does not set one.
  mox_set_error(MOX_ERROR_NONE);
  EXPECT_TRUE(mox_default_set_architecture(d, 2, 5));
  EXPECT_EQ(mox_get_architecture_record(&d), &two_68030);
  EXPECT_EQ(mox_get_architecture(&d), 2);
  EXPECT_EQ(mox_get_machine(&d), 5u);
  EXPECT_STREQ(mox_printable_name(&d), "two:68030");
  EXPECT_EQ(mox_get_error(), MOX_ERROR_NONE);

  // A failed call does not keep the earlier record: two_68030, set above, is replaced by the
  // unknown one, and the error is set as well as false returned.
  EXPECT_FALSE(mox_default_set_architecture(d, 5, 0));
  EXPECT_EQ(d.architecture, &mox_unknown_architecture);
  EXPECT_STREQ(mox_error_message(mox_get_error()), "Bad value");
}

TEST_F(Architecture, Compatibility) {
  // Within one family and word size the record with the higher machine number is returned,
  // whichever side it is on: 9 wins over 5 here and over 0 in the next check.
  EXPECT_EQ(_mox_default_architecture_compatible(&two_68030, &two_5200), &two_5200);
  EXPECT_EQ(_mox_default_architecture_compatible(&two_5200, &two), &two_5200);
  EXPECT_EQ(_mox_default_architecture_compatible(&two, &two), &two);
  EXPECT_EQ(_mox_default_architecture_compatible(&two, &seven), nullptr);
  EXPECT_EQ(_mox_default_architecture_compatible(&seven, &seven64), nullptr);  // word sizes

  // Empty braces leave the target null, so the first checks with the unknown descriptor depend
  // only on its architecture and on the last argument.
  mox_descriptor known1{}, known2{}, unknown{};
  known1.architecture = &two;
  known2.architecture = &two_68030;
  unknown.architecture = &mox_unknown_architecture;
  EXPECT_EQ(mox_compatible_architecture(&known1, &known2, false), &two_68030);
  EXPECT_EQ(mox_compatible_architecture(&known1, &unknown, false), nullptr);
  // When unknowns are accepted, the result is the unknown record and not the known one, in either
  // argument order.
  EXPECT_EQ(mox_compatible_architecture(&known1, &unknown, true), &mox_unknown_architecture);
  EXPECT_EQ(mox_compatible_architecture(&unknown, &known1, true), &mox_unknown_architecture);
  unknown.target = &binary_vec;  // raw binary takes any architecture
  EXPECT_EQ(mox_compatible_architecture(&known1, &unknown, false), &mox_unknown_architecture);
  // A missing second descriptor sets no constraint, so the first one's record is returned; with
  // both missing there is nothing to return.
  EXPECT_EQ(mox_compatible_architecture(&known2, nullptr, false), &two_68030);
  EXPECT_EQ(mox_compatible_architecture(nullptr, nullptr, false), nullptr);
}

}  // namespace

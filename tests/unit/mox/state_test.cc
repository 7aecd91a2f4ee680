// Saving a descriptor's state before a recognition attempt and restoring or discarding it.
#include "mox/state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/section.h"
#include "mox/targets.h"

namespace {

// A record distinct from mox_unknown_architecture, so that comparing pointers tells a restored
// architecture from a reset one.
constexpr mox_architecture test_record = {32, 32, 8, 9, 3, "test", "test:3", 2, false,
                                          _mox_default_architecture_compatible,
                                          _mox_default_architecture_scan, nullptr};

std::vector<std::string> section_names(mox_descriptor* d) {
  std::vector<std::string> names;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) names.push_back(s->name);
  return names;
}

// Owns a descriptor for one test. Deleting it in the destructor also covers the early return of a
// failed ASSERT.
struct Descriptor {
  mox_descriptor* d = _mox_new_descriptor();
  Descriptor() {
    d->target = &binary_vec;
    d->file_name = "in.bin";
  }
  ~Descriptor() { _mox_delete_descriptor(d); }
};

TEST(State, RestoreAfterAFailedAttemptPutsEverythingBack) {
  int format_data = 0;  // outlives the descriptor, whose closing still looks at it
  Descriptor holder;
  mox_descriptor* d = holder.d;
  ASSERT_NE(mox_make_section(d, ".a"), nullptr);
  ASSERT_NE(mox_make_section(d, ".b"), nullptr);
  d->private_data = &format_data;
  d->flags = FILE_HAS_SYMBOLS | FILE_IN_MEMORY;
  d->architecture = &test_record;

  mox_saved_state saved{};
  // Taken from the descriptor's pool before the save, so whatever the attempt allocates comes
  // after it. Restoring gives the pool back from this point.
  void* marker = mox_alloc(d, 16);
  ASSERT_NE(marker, nullptr);
  ASSERT_TRUE(mox_state_save(d, &saved));
  saved.marker = marker;

  // The attempt starts from a clean descriptor.
  EXPECT_EQ(d->section_count, 0u);
  EXPECT_EQ(d->first_section, nullptr);
  EXPECT_EQ(d->private_data, nullptr);
  // Saving drops FILE_HAS_SYMBOLS, which describes the contents, but FILE_IN_MEMORY has to survive
  // for the attempt.
  EXPECT_EQ(d->flags, FILE_IN_MEMORY);
  EXPECT_EQ(d->architecture, &mox_unknown_architecture);
  EXPECT_EQ(mox_get_section_by_name(d, ".a"), nullptr);

  ASSERT_NE(mox_make_section(d, ".attempt"), nullptr);
  // Leaves the pool well past the marker, so the restore has something real to take back.
  ASSERT_NE(mox_alloc(d, 5000), nullptr);
  d->flags |= FILE_DYNAMIC;

  mox_state_restore(d, &saved);
  EXPECT_EQ(saved.marker, nullptr);
  EXPECT_EQ(section_names(d), (std::vector<std::string>{".a", ".b"}));
  EXPECT_EQ(d->section_count, 2u);
  EXPECT_NE(mox_get_section_by_name(d, ".b"), nullptr);
  EXPECT_EQ(mox_get_section_by_name(d, ".attempt"), nullptr);
  EXPECT_EQ(d->private_data, &format_data);
  EXPECT_EQ(d->flags, FILE_HAS_SYMBOLS | FILE_IN_MEMORY);
  EXPECT_EQ(d->architecture, &test_record);
  // Everything from the marker on went back to the pool.
  EXPECT_EQ(mox_alloc(d, 16), marker);
}

// The opposite end to an attempt: the section made after the save stays, and the saved .old does
// not come back. No marker is set, as no pool memory is to be given back.
TEST(State, DiscardKeepsTheAttemptsResult) {
  Descriptor holder;
  mox_descriptor* d = holder.d;
  ASSERT_NE(mox_make_section(d, ".old"), nullptr);
  mox_saved_state saved{};
  ASSERT_TRUE(mox_state_save(d, &saved));
  ASSERT_NE(mox_make_section(d, ".new"), nullptr);
  mox_state_discard(d, &saved);
  EXPECT_EQ(section_names(d), (std::vector<std::string>{".new"}));
  EXPECT_NE(mox_get_section_by_name(d, ".new"), nullptr);
}

}  // namespace

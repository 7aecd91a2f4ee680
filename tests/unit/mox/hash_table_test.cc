// The library hash table: lookup and creation, key copies, chain and bucket order, growth,
// replacement and default sizes.
#include "mox/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mox/error.h"

namespace {

// The table deals in mox_hash_entry pointers, so head has to stay the first member: that is what
// makes the reinterpret_cast between the two types valid. The extra value shows that the table
// makes entries of the caller's type and size.
struct counted_entry {
  mox_hash_entry head;
  int value;
};

// Creation callback handed to the table. A null entry means nothing is allocated yet, so it takes
// room for the whole counted_entry, not just the head, from the table's own memory. The value 77
// marks entries that came through here. Tests that call it directly fill in key and hash
// themselves.
mox_hash_entry* new_counted_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(counted_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  reinterpret_cast<counted_entry*>(entry)->value = 77;
  return entry;
}

// Owns a table for one test. Entries live in the table's memory, so the destructor releases them
// all at once and no test frees an entry. The constructor uses EXPECT_TRUE because the fatal
// ASSERT forms return from the function and cannot be used in a constructor.
struct Table {
  mox_hash_table table{};
  explicit Table(uint32_t buckets) {
    EXPECT_TRUE(
        mox_hash_table_init_sized(&table, new_counted_entry, sizeof(counted_entry), buckets));
  }
  ~Table() { mox_hash_table_free(&table); }
};

// Collects the keys in the order the table visits them. The callback is a plain function pointer,
// so the lambda captures nothing and reaches the vector through data; returning true keeps the
// walk going.
std::vector<std::string> traversal(mox_hash_table* table) {
  std::vector<std::string> keys;
  mox_hash_traverse(
      table,
      [](mox_hash_entry* entry, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(entry->key);
        return true;
      },
      &keys);
  return keys;
}

// The hashes are written out rather than computed, so a changed hash function fails here even when
// lookups still agree among themselves. Bucket positions in the tests below rest on them:
// 0x1a8e8d4 % 7 is 0 and 0xc9a064 % 7 is 1.
TEST(HashTable, HashOfBytesThenLength) {
  const struct {
    const char* key;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"a", 0xc9a064},
      {"ab", 0x1a8e8d4},
      {".text", 0x47fcbff},
      {"\xe9t\xe9", 0x3c753e3},  // bytes above 0x7f count as unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(mox_hash_string(c.key, nullptr), c.hash) << c.key;
}

TEST(HashTable, LookupCreatesOnceAndCopiesKeysOnRequest) {
  Table t(251);
  char key[] = "alpha";
  // The two flags are create, then copy the key. Without create, a missing key gives null and adds
  // nothing.
  EXPECT_EQ(mox_hash_lookup(&t.table, key, false, false), nullptr);
  mox_hash_entry* made = mox_hash_lookup(&t.table, key, true, true);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(reinterpret_cast<counted_entry*>(made)->value, 77);
  EXPECT_EQ(made->hash, mox_hash_string("alpha", nullptr));
  EXPECT_NE(made->key, key);
  EXPECT_EQ(mox_hash_lookup(&t.table, "alpha", true, true), made);

  key[0] = 'A';  // the table holds its own copy
  EXPECT_STREQ(made->key, "alpha");
  EXPECT_EQ(mox_hash_lookup(&t.table, "alpha", false, false), made);
  EXPECT_EQ(mox_hash_lookup(&t.table, key, false, false), nullptr);

  // Without the copy flag the table keeps the caller's pointer, so the key must outlive the table;
  // a static array does. The check on borrowed->key compares addresses, not text.
  static const char kept[] = "beta";
  mox_hash_entry* borrowed = mox_hash_lookup(&t.table, kept, true, false);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(borrowed->key, kept);
}

TEST(HashTable, NewestEntryOfABucketComesFirstAndTraversalFollowsBuckets) {
  // With one bucket every key collides, so the order seen is the order within a single chain.
  Table one(1);
  for (const char* key : {"a", "b", "c"}) mox_hash_lookup(&one.table, key, true, false);
  EXPECT_EQ(traversal(&one.table), (std::vector<std::string>{"c", "b", "a"}));

  // With 7 buckets "" and "ab" share bucket 0 (hashes 0 and 0x1a8e8d4), "a" is in bucket 1.
  Table seven(7);
  for (const char* key : {"a", "ab", ""}) mox_hash_lookup(&seven.table, key, true, false);
  EXPECT_EQ(traversal(&seven.table), (std::vector<std::string>{"", "ab", "a"}));

  // Returning false ends the walk: the table has three entries but the callback runs once.
  int calls = 0;
  mox_hash_traverse(
      &one.table,
      [](mox_hash_entry*, void* data) {
        ++*static_cast<int*>(data);
        return false;
      },
      &calls);
  EXPECT_EQ(calls, 1);
}

TEST(HashTable, FixedTablesKeepTheirSizeAndGrowableOnesKeepSameKeyOrder) {
  Table fixed(251);
  Table growing(251);
  mox_hash_table_set_growable(&growing.table);

  // A second entry under an existing key, chained right after the first, as section
  // tables do for sections that share a name.
  mox_hash_entry* first = mox_hash_lookup(&growing.table, "dup", true, false);
  ASSERT_NE(first, nullptr);
  mox_hash_entry* second = new_counted_entry(nullptr, &growing.table, "dup");
  second->key = "dup";
  second->hash = first->hash;
  // The new entry must take over the rest of the chain before first points to it; the other way
  // round, second would point to itself and the entries behind it would be lost.
  second->chain = first->chain;
  first->chain = second;

  std::vector<std::string> keys;
  // 20000 keys over 251 fixed buckets make chains of about 80 entries, so the fixed table shows
  // that long chains still work, while the growable one has to rearrange its entries.
  for (int i = 0; i < 20000; i++) keys.push_back("key" + std::to_string(i));
  for (const std::string& key : keys) {
    ASSERT_NE(mox_hash_lookup(&fixed.table, key.c_str(), true, true), nullptr);
    ASSERT_NE(mox_hash_lookup(&growing.table, key.c_str(), true, true), nullptr);
  }
  EXPECT_EQ(fixed.table.bucket_count, 251u);
  EXPECT_GT(growing.table.bucket_count, 251u);

  for (const std::string& key : keys) {
    mox_hash_entry* entry = mox_hash_lookup(&growing.table, key.c_str(), false, false);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
  }
  EXPECT_EQ(mox_hash_lookup(&growing.table, "dup", false, false), first);
  // Growth may leave other keys of the same bucket between the two, so the walk skips them. What
  // has to hold is that second still comes after first, since lookup returns the earlier one.
  mox_hash_entry* next_dup = first->chain;
  while (next_dup != nullptr && strcmp(next_dup->key, "dup") != 0) next_dup = next_dup->chain;
  EXPECT_EQ(next_dup, second);
  EXPECT_EQ(traversal(&growing.table).size(), keys.size() + 2);
}

TEST(HashTable, ReserveGrowsOnceAndKeepsEveryChainInOrder) {
  Table fixed(251);
  // Reserving does nothing for a table that was not made growable.
  mox_hash_table_reserve(&fixed.table, 100000);
  EXPECT_EQ(fixed.table.bucket_count, 251u);

  Table t(31);
  mox_hash_table_set_growable(&t.table);
  std::vector<std::string> keys;
  for (int i = 0; i < 1000; i++) keys.push_back("early" + std::to_string(i));
  for (const std::string& key : keys) {
    ASSERT_NE(mox_hash_lookup(&t.table, key.c_str(), true, true), nullptr);
  }
  // Three entries under one key, each chained after the one before.
  mox_hash_entry* dups[3];
  dups[0] = mox_hash_lookup(&t.table, "dup", true, false);
  for (int k = 1; k < 3; k++) {
    dups[k] = new_counted_entry(nullptr, &t.table, "dup");
    dups[k]->key = "dup";
    dups[k]->hash = dups[0]->hash;
    dups[k]->chain = dups[k - 1]->chain;
    dups[k - 1]->chain = dups[k];
    // Entries chained by hand bypass lookup, so the count is raised here; the size expected from
    // the reserve below is worked out from it.
    t.table.entry_count++;
  }
  // 1000 early keys and 3 duplicates make 1003 entries; with 50000 to come, 51003 buckets are
  // needed. From 31 the sizes run 63, 127 and on to 32767, which is too small, then 65535, which
  // is chosen.
  const uint32_t before = t.table.bucket_count;
  const uint32_t coming = 50000;
  mox_hash_table_reserve(&t.table, coming);
  // One of the sizes growth goes through (2n + 1 from the start), the first with a bucket
  // for every entry there is and every one to come.
  uint32_t expected = before;
  while (expected < t.table.entry_count + coming) expected = expected * 2 + 1;
  EXPECT_EQ(t.table.bucket_count, expected);

  for (uint32_t i = 0; i < coming; i++) keys.push_back("late" + std::to_string(i));
  // Starts at 1000 because the early keys before that index are already in the table.
  for (size_t i = 1000; i < keys.size(); i++) {
    ASSERT_NE(mox_hash_lookup(&t.table, keys[i].c_str(), true, true), nullptr);
  }
  EXPECT_EQ(t.table.bucket_count, expected);  // no growth while they came
  for (const std::string& key : keys) {
    mox_hash_entry* entry = mox_hash_lookup(&t.table, key.c_str(), false, false);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(entry->key, key);
  }
  EXPECT_EQ(mox_hash_lookup(&t.table, "dup", false, false), dups[0]);
  mox_hash_entry* at = dups[0];
  for (int k = 1; k < 3; k++) {
    do at = at->chain;
    while (at != nullptr && strcmp(at->key, "dup") != 0);
    EXPECT_EQ(at, dups[k]) << k;
  }
  EXPECT_EQ(traversal(&t.table).size(), keys.size() + 3);

  // A table with room enough stays as it is.
  mox_hash_table_reserve(&t.table, 10);
  EXPECT_EQ(t.table.bucket_count, expected);
}

TEST(HashTable, ReplaceTakesTheOldEntrysPlace) {
  Table t(3);
  mox_hash_entry* a = mox_hash_lookup(&t.table, "a", true, false);
  mox_hash_lookup(&t.table, "b", true, false);
  // Made outside lookup, so key and hash are set by hand; they have to match the old entry's, or
  // later lookups of "a" would not arrive at it.
  mox_hash_entry* fresh = new_counted_entry(nullptr, &t.table, "a");
  fresh->key = "a";
  fresh->hash = a->hash;
  mox_hash_replace(&t.table, a, fresh);
  EXPECT_EQ(mox_hash_lookup(&t.table, "a", false, false), fresh);
}

// Neither entry was ever put in the table. EXPECT_EXIT runs the call in a child process, so the
// exit with code 1 does not end the test program.
TEST(HashTableDeathTest, ReplacingAnAbsentEntryIsAnInternalError) {
  Table t(3);
  mox_hash_entry stray{nullptr, "x", 5};
  mox_hash_entry fresh{nullptr, "x", 5};
  EXPECT_EXIT(mox_hash_replace(&t.table, &stray, &fresh), testing::ExitedWithCode(1),
              "internal error, aborting at .* in mox_hash_replace");
}

TEST(HashTable, DefaultSizeRoundsUpToAnAllowedSize) {
  const struct {
    uint32_t asked;
    uint32_t chosen;
  } cases[] = {{300, 509}, {1, 251}, {100000, 32749}, {4051, 4051}, {16700, 32749}};
  // A request between two sizes goes up to the next (300 to 509), an exact one stays (4051), and
  // one above the largest is held at 32749.
  for (const auto& c : cases) {
    EXPECT_EQ(mox_hash_set_default_size(c.asked), c.chosen) << c.asked;
    Table t(1);
    // The table made by the constructor is released before the struct is initialised again; the
    // destructor then releases the second one.
    mox_hash_table_free(&t.table);
    ASSERT_TRUE(mox_hash_table_init(&t.table, new_counted_entry, sizeof(counted_entry)));
    EXPECT_EQ(t.table.bucket_count, c.chosen);
  }
  // The default is shared by the whole process, so the last case's 32749 must not stay in force
  // for later tests.
  mox_hash_set_default_size(4051);
}

// With zero buckets there would be nothing to take the hash modulo of, yet creating an entry and
// finding it again must both work.
TEST(HashTable, NoBucketsStillWorks) {
  Table t(0);
  EXPECT_NE(mox_hash_lookup(&t.table, "x", true, false), nullptr);
  EXPECT_NE(mox_hash_lookup(&t.table, "x", false, false), nullptr);
}

}  // namespace

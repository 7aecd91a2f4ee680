// Prime-sized open-addressing hash table: sizes, growth, deleted slots, walks and hashes.
#include "support/hash_table.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/unit/support/child_process.h"

namespace {

// Elements are records whose hash the test chooses, so probe sequences can be forced.
struct Item {
  // The table sees this value only through item_hash; with few elements it fixes the first slot as
  // hash modulo the table size, so equal hashes force collisions.
  uint32_t hash;
  int key;
};

uint32_t item_hash(const void* p) { return static_cast<const Item*>(p)->hash; }
// Equality looks at the key alone, so two different records with the same key count as one
// element. The reuse test depends on this when it looks up b and gets &b2.
int item_equal(const void* a, const void* b) {
  return static_cast<const Item*>(a)->key == static_cast<const Item*>(b)->key;
}

// Shared by the tests that pass item_delete, and appended to whenever such a table disposes of an
// element, including in the final hash_table_delete. A test must clear it before it compares the
// contents.
std::vector<int> deleted_keys;
void item_delete(void* p) { deleted_keys.push_back(static_cast<Item*>(p)->key); }

// Takes a new element only: a key already in the table yields an occupied slot and fails the
// second assertion. The lookup has already counted the element when it returns, so the caller must
// store into the slot. A failed ASSERT leaves just this helper, and the calling test goes on.
void insert(hash_table* table, Item* item) {
  void** slot = hash_table_find_slot(table, item, HASH_TABLE_INSERT);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(*slot, nullptr);
  *slot = item;
}

}  // namespace

TEST(HashTable, SizesAreTablePrimes) {
  // The size is the smallest prime in the table that is not below the request. A request of 8
  // gives 13, not 11, because the table holds selected primes; 65521 is kept exactly, and one more
  // jumps to 131071.
  struct Row {
    size_t requested;
    uint32_t size;
  } rows[] = {{0, 7}, {7, 7}, {8, 13}, {16, 31}, {1000, 1021}, {65521, 65521}, {65522, 131071}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.requested);
    hash_table* table = hash_table_create_or_exit(row.requested, item_hash, item_equal, nullptr);
    EXPECT_EQ(hash_table_size(table), row.size);
    EXPECT_EQ(hash_table_count(table), 0u);
    // No search has run yet, so a plain division would be 0/0, a NaN that compares unequal to 0.0.
    EXPECT_EQ(hash_table_collision_ratio(table), 0.0);
    hash_table_delete(table);
  }
  // The largest prime below 2^32, and the last one in the table.
  EXPECT_EQ(hash_table_prime_index(4294967291u), 29u);
}

TEST(HashTable, PrimeBeyondTheTableAborts) {
  child_result r = run_in_child([] { hash_table_prime_index(4294967292u); });
  EXPECT_EQ(r.signal, SIGABRT);
  EXPECT_EQ(r.err, "Cannot find prime bigger than 4294967292\n");
}

TEST(HashTable, ReductionsAreExactRemainders) {
  std::vector<uint32_t> values = {0, 1, 2, 6, 7, 8, 0x7fffffff, 0x80000000, 0xfffffffe,
                                  0xffffffff};
  // A fixed start value makes the sequence the same on each run; the unsigned arithmetic wraps
  // modulo 2^32.
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) values.push_back(x = x * 1103515245u + 12345u);
  for (uint32_t index = 0; index < hash_table_prime_count; ++index) {
    uint32_t p = hash_table_primes[index].prime;
    std::vector<uint32_t> all = values;
    // Remainders are most delicate next to a multiple of the divisor, here p or p - 2. For p = 7
    // these are 4, 5, 6, 7, 8, 13 and 14. For the largest prime 2 * p wraps, which still leaves a
    // valid 32-bit input.
    for (uint32_t near : {p - 3, p - 2, p - 1, p, p + 1, 2 * p - 1, 2 * p})
      all.push_back(near);
    for (uint32_t v : all) {
      ASSERT_EQ(hash_table_mod1(v, index), v % p) << "prime " << p << " value " << v;
      ASSERT_EQ(hash_table_mod2(v, index), v % (p - 2)) << "prime " << p << " value " << v;
    }
  }
}

TEST(HashTable, GrowsBeforeTheSeventhElementOfSeven) {
  hash_table* table = hash_table_create_or_exit(0, item_hash, item_equal, nullptr);
  Item items[20];
  // 7919 leaves 2 modulo 7, so the first six elements start at slots 0, 2, 4, 6, 1 and 3 without
  // colliding.
  for (int i = 0; i < 20; ++i) items[i] = {static_cast<uint32_t>(i * 7919), i};
  for (int i = 0; i < 6; ++i) insert(table, &items[i]);
  EXPECT_EQ(hash_table_size(table), 7u);
  insert(table, &items[6]);
  // Six elements doubled ask for 12 slots, and the next prime in the table is 13.
  EXPECT_EQ(hash_table_size(table), 13u);
  for (int i = 7; i < 20; ++i) insert(table, &items[i]);
  EXPECT_EQ(hash_table_count(table), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(hash_table_find(table, &items[i]), &items[i]);
  Item absent = {5, 99};
  EXPECT_EQ(hash_table_find(table, &absent), nullptr);
  EXPECT_GT(table->searches, 0u);
  hash_table_delete(table);
}

TEST(HashTable, DeletedSlotsAreSkippedAndReused) {
  deleted_keys.clear();
  hash_table* table = hash_table_create_or_exit(7, item_hash, item_equal, item_delete);
  // One hash for all: every element after the first lies further along the same probe path.
  Item a = {3, 1}, b = {3, 2}, c = {3, 3};
  insert(table, &a);
  insert(table, &b);
  insert(table, &c);
  EXPECT_EQ(table->collisions, 3u);  // b after one step, c after two

  hash_table_remove(table, &b);
  EXPECT_EQ(deleted_keys, std::vector<int>{2});
  // element_count includes deleted slots, while hash_table_count leaves them out: 3 - 1 = 2. The
  // slot can't simply become empty, because a search for c would then stop there.
  EXPECT_EQ(table->element_count, 3u);
  EXPECT_EQ(table->deleted_count, 1u);
  EXPECT_EQ(hash_table_count(table), 2u);
  EXPECT_EQ(hash_table_find(table, &b), nullptr);
  EXPECT_EQ(hash_table_find(table, &c), &c);  // found past the deleted slot

  Item absent = {3, 9};
  // Removing a key that isn't there changes no count and doesn't call item_delete.
  hash_table_remove(table, &absent);
  EXPECT_EQ(table->deleted_count, 1u);
  EXPECT_EQ(hash_table_find_slot(table, &absent, HASH_TABLE_NO_INSERT), nullptr);

  // An equal element goes into the deleted slot: no new element, one deleted slot fewer.
  Item b2 = {3, 2};
  void** slot = hash_table_find_slot(table, &b2, HASH_TABLE_INSERT);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, nullptr);
  *slot = &b2;
  EXPECT_EQ(table->element_count, 3u);
  EXPECT_EQ(table->deleted_count, 0u);
  EXPECT_EQ(hash_table_find(table, &b), &b2);
  // An element already present gives its own slot.
  void** again = hash_table_find_slot(table, &c, HASH_TABLE_INSERT);
  EXPECT_EQ(*again, &c);

  // Clears by slot, without a search. The delete function still runs, which adds key 3 to the
  // list.
  hash_table_clear_slot(table, again);
  EXPECT_EQ(deleted_keys, (std::vector<int>{2, 3}));
  EXPECT_EQ(hash_table_count(table), 2u);
  hash_table_delete(table);
}

TEST(HashTable, ExpansionDropsDeletedSlots) {
  hash_table* table = hash_table_create_or_exit(0, item_hash, item_equal, nullptr);
  Item items[6];
  for (int i = 0; i < 6; ++i) items[i] = {static_cast<uint32_t>(i), i};
  for (int i = 0; i < 5; ++i) insert(table, &items[i]);
  for (int i = 0; i < 4; ++i) hash_table_remove(table, &items[i]);
  // Hash 5 leads to slot 5, which was never used, so the element takes a fresh slot. Had it met a
  // deleted slot on its path, that one would have been reused and element_count would have stayed
  // at 5.
  insert(table, &items[5]);
  EXPECT_EQ(table->element_count, 6u);
  // Six of seven slots used, four of them deleted: the next insertion cleans the table
  // instead of growing it.
  insert(table, &items[0]);
  EXPECT_EQ(hash_table_size(table), 7u);
  // The two survivors, items 4 and 5, plus the element just inserted.
  EXPECT_EQ(table->element_count, 3u);
  EXPECT_EQ(table->deleted_count, 0u);
  EXPECT_EQ(hash_table_find(table, &items[4]), &items[4]);
  hash_table_delete(table);
}

TEST(HashTable, DisposalRunsFromTheLastSlot) {
  deleted_keys.clear();
  hash_table* table = hash_table_create_or_exit(13, item_hash, item_equal, item_delete);
  // The hashes are distinct and below 13, so each element sits in the slot of that number.
  // Disposal from slot 12 down meets 11, 9, 4, 2 and 0, whatever the order of insertion.
  Item items[5] = {{2, 20}, {9, 90}, {4, 40}, {11, 110}, {0, 0}};
  for (Item& item : items) insert(table, &item);
  hash_table_empty(table);
  EXPECT_EQ(deleted_keys, (std::vector<int>{110, 90, 40, 20, 0}));
  EXPECT_EQ(hash_table_count(table), 0u);
  // Checked besides the live count, which would also be 0 if the slots were merely marked deleted.
  EXPECT_EQ(table->element_count, 0u);
  EXPECT_EQ(hash_table_find(table, &items[0]), nullptr);

  deleted_keys.clear();
  // An emptied table accepts elements again, and deleting it disposes of them in the same order as
  // emptying.
  for (Item& item : items) insert(table, &item);
  hash_table_delete(table);
  EXPECT_EQ(deleted_keys, (std::vector<int>{110, 90, 40, 20, 0}));
}

TEST(HashTable, WalksInSlotOrderAndShrinksSparseTables) {
  hash_table* table = hash_table_create_or_exit(1000, item_hash, item_equal, nullptr);
  Item items[3] = {{500, 1}, {20, 2}, {900, 3}};
  for (Item& item : items) insert(table, &item);

  std::vector<int> seen;
  // Captures nothing, so it converts to a plain function pointer; the vector arrives through arg.
  // Returning 1 continues the walk.
  auto collect = [](void** slot, void* arg) {
    static_cast<std::vector<int>*>(arg)->push_back(static_cast<Item*>(*slot)->key);
    return 1;
  };
  hash_table_walk_no_shrink(table, collect, &seen);
  // Slots 20, 500 and 900 hold keys 2, 1 and 3.
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(hash_table_size(table), 1021u);

  // A callback returning 0 ends the walk.
  seen.clear();
  hash_table_walk_no_shrink(
      table,
      [](void** slot, void* arg) {
        static_cast<std::vector<int>*>(arg)->push_back(static_cast<Item*>(*slot)->key);
        return 0;
      },
      &seen);
  EXPECT_EQ(seen, std::vector<int>{2});

  // Three live elements in 1021 slots: the walk first shrinks to the prime for six.
  seen.clear();
  hash_table_walk(table, collect, &seen);
  EXPECT_EQ(hash_table_size(table), 7u);
  // Only the number is checked, because rehashing changes the order: modulo 7 the hashes 500, 20
  // and 900 fall to slots 3, 6 and 4.
  EXPECT_EQ(seen.size(), 3u);
  for (Item& item : items) EXPECT_EQ(hash_table_find(table, &item), &item);
  hash_table_delete(table);
}

TEST(HashTable, BadSlotAborts) {
  child_result r = run_in_child([] {
    hash_table* table = hash_table_create_or_exit(7, item_hash, item_equal, nullptr);
    hash_table_clear_slot(table, &table->slots[0]);  // empty slot
  });
  EXPECT_EQ(r.signal, SIGABRT);
  r = run_in_child([] {
    hash_table* table = hash_table_create_or_exit(7, item_hash, item_equal, nullptr);
    hash_table_clear_slot(table, table->slots + 7);  // outside
  });
  EXPECT_EQ(r.signal, SIGABRT);
}

namespace {

// The number of allocations that may still succeed. Its address also serves as the allocator
// argument, which lets both callbacks check that the table hands that argument through unchanged.
int allocations_left;
int frees;
void* limited_calloc(void* arg, size_t count, size_t size) {
  EXPECT_EQ(arg, &allocations_left);
  // The test precedes the decrement: starting from 1, the first call allocates and the next
  // returns null.
  if (allocations_left-- <= 0) return nullptr;
  return std::calloc(count, size);
}
void counting_free(void* arg, void* block) {
  EXPECT_EQ(arg, &allocations_left);
  ++frees;
  std::free(block);
}

}  // namespace

TEST(HashTable, AllocationFailures) {
  // Record but no slots: the record goes back and the result is null.
  allocations_left = 1;
  frees = 0;
  EXPECT_EQ(hash_table_create_with_arg(7, item_hash, item_equal, nullptr, &allocations_left,
                                       limited_calloc, counting_free),
            nullptr);
  EXPECT_EQ(frees, 1);

  // A table that cannot grow refuses the insertion and stays usable.
  allocations_left = 2;
  hash_table* table = hash_table_create_with_arg(0, item_hash, item_equal, nullptr,
                                                 &allocations_left, limited_calloc, counting_free);
  ASSERT_NE(table, nullptr);
  Item items[7];
  for (int i = 0; i < 7; ++i) items[i] = {static_cast<uint32_t>(i), i};
  for (int i = 0; i < 6; ++i) insert(table, &items[i]);
  // The two permitted allocations went to the record and its slots, so the larger slot array that
  // a seventh element needs can't be had. The failed insertion must not be counted either.
  EXPECT_EQ(hash_table_find_slot(table, &items[6], HASH_TABLE_INSERT), nullptr);
  EXPECT_EQ(hash_table_size(table), 7u);
  EXPECT_EQ(hash_table_count(table), 6u);
  EXPECT_EQ(hash_table_find(table, &items[5]), &items[5]);
  frees = 0;
  hash_table_delete(table);
  // One call for the slots and one for the record.
  EXPECT_EQ(frees, 2);
}

TEST(HashFunctions, StringAndPointerHashes) {
  EXPECT_EQ(hash_table_string_hash(""), 0u);
  // Each step computes h * 67 + byte - 113 from h = 0, modulo 2^32: 'a' is 97, and 97 - 113 = -16,
  // or 0xfffffff0.
  EXPECT_EQ(hash_table_string_hash("a"), 0xfffffff0u);
  EXPECT_EQ(hash_table_string_hash("ab"), (0xfffffff0u * 67 + 98 - 113));
  EXPECT_EQ(hash_table_string_hash("\xff"), 255u - 113);  // bytes count unsigned

  // The low 32 bits as a signed number, shifted arithmetically.
  auto pointer = [](uint64_t v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); };
  // A shift by 3 that copies the sign bit gives 0xf0000001; a logical shift would give 0x10000001.
  // In the next case the upper half is dropped and 0x40 becomes 8.
  EXPECT_EQ(hash_table_pointer_hash(pointer(0x80000008)), 0xf0000001u);
  EXPECT_EQ(hash_table_pointer_hash(pointer(0x1234567800000040)), 8u);
  EXPECT_EQ(hash_table_pointer_hash_function, &hash_table_pointer_hash);
  int x, y;
  // Compares the addresses themselves; x and y are never read, so they need no values.
  EXPECT_TRUE(hash_table_pointer_equal_function(&x, &x));
  EXPECT_FALSE(hash_table_pointer_equal(&x, &y));
}

TEST(HashFunctions, HashBytes) {
  // Values from a separate script of the published mixing steps.
  struct Row {
    const char* bytes;
    // Given explicitly because the bytes may include NUL: the last row begins with one, and strlen
    // would report 0 instead of 23.
    size_t length;
    uint32_t initial;
    uint32_t hash;
  } rows[] = {
      {"", 0, 0, 0xbd49d10d},
      {"a", 1, 0, 0x29eec818},
      {"abc", 3, 7, 0x2f61dcab},
      {"hello world", 11, 0, 0x1aa919e6},
      {"0123456789ab", 12, 0, 0x92f31ad0},
      {"The quick brown fox jumps over the lazy dog", 43, 0x12345678, 0x853faba2},
      {"\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16",
       23, 1, 0xf08f0ae3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    EXPECT_EQ(hash_bytes(row.bytes, row.length, row.initial), row.hash);
  }
}

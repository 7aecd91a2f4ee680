// Open-addressing hash table with prime sizes and double hashing.
#include "support/hash_table.h"

#include <cstdio>
#include <cstdlib>

#include "support/alloc.h"

namespace {

// Multiplier for exact division by d with 2^(bits-1) < d < 2^bits: the low 32 bits of
// ceil-rounded 2^32 * 2^bits / d, used with a 33-bit multiply-high sequence.
constexpr uint32_t inverse_for(uint32_t d, uint32_t bits) {
  // The full multiplier is 2^32 plus this value; the missing top bit is made up for by the
  // additions in reduce. For d = 7 and bits = 3 the result is 2^32 / 7 rounded down, plus 1:
  // 613566757.
  unsigned __int128 two32 = static_cast<unsigned __int128>(1) << 32;
  unsigned __int128 m = (two32 * ((static_cast<unsigned __int128>(1) << bits) - d)) / d + 1;
  return static_cast<uint32_t>(m);
}

constexpr hash_table_prime row(uint32_t prime, uint32_t bits) {
  // prime - 2 needs the same number of bits as prime in every row of the table, so one shift
  // serves both divisors. It is bits - 1 because reduce has already halved once.
  return {prime, inverse_for(prime, bits), inverse_for(prime - 2, bits), bits - 1};
}

// Adding half of x - t1 to t1 computes (x + t1) / 2 without the 33-bit sum overflowing. With x =
// 100 and the row for 7: t1 = 14, t3 = 43, t4 = 57, the quotient is 57 >> 2 = 14 and the result is
// 100 - 98 = 2.
uint32_t reduce(uint32_t x, uint32_t divisor, uint32_t inverse, uint32_t shift) {
  uint32_t t1 = static_cast<uint32_t>((static_cast<uint64_t>(x) * inverse) >> 32);
  uint32_t t2 = x - t1;
  uint32_t t3 = t2 >> 1;
  uint32_t t4 = t1 + t3;
  uint32_t quotient = t4 >> shift;
  return x - quotient * divisor;
}

// The block must come back zero-filled, because a null pointer is what marks a slot as empty.
void** allocate_slots(hash_table* table, uint32_t size) {
  if (table->alloc_with_arg_fn)
    return static_cast<void**>(table->alloc_with_arg_fn(table->alloc_arg, size, sizeof(void*)));
  return static_cast<void**>(table->alloc_fn(size, sizeof(void*)));
}

// With neither free callback set, the block is simply left to whoever owns the allocator.
void release(hash_table* table, void* block) {
  if (table->free_fn) table->free_fn(block);
  else if (table->free_with_arg_fn) table->free_with_arg_fn(table->alloc_arg, block);
}

// The values 0 and 1 are markers, so neither can be stored as an element.
bool holds_element(void* slot) {
  return slot != HASH_TABLE_EMPTY_SLOT && slot != HASH_TABLE_DELETED_SLOT;
}

// First empty slot on the probe sequence of hash; used when re-inserting into clean slots.
void** find_empty_slot(hash_table* table, uint32_t hash) {
  uint32_t index = hash_table_mod1(hash, table->prime_index);
  void** slot = &table->slots[index];
  if (*slot == HASH_TABLE_EMPTY_SLOT) return slot;
  // The step lies between 1 and prime - 2, and the size is prime, so the probe visits every slot
  // before repeating. In a table of 7, hash 23 starts at 2 with step 4 and visits 2, 6, 3, 0, 4,
  // 1, 5.
  uint32_t step = 1 + hash_table_mod2(hash, table->prime_index);
  for (;;) {
    ++table->collisions;
    index += step;
    if (index >= table->size) index -= table->size;
    slot = &table->slots[index];
    if (*slot == HASH_TABLE_EMPTY_SLOT) return slot;
  }
}

// A failed allocation shows up as null slots, which the callers check so they can free the table
// itself.
hash_table* initialise(hash_table* table, size_t size) {
  table->prime_index = hash_table_prime_index(size);
  table->size = hash_table_primes[table->prime_index].prime;
  table->slots = allocate_slots(table, table->size);
  return table;
}

}  // namespace

// Rows must stay in ascending order for the binary search in hash_table_prime_index. The second
// argument is the bit width of the prime, which inverse_for relies on.
const hash_table_prime hash_table_primes[hash_table_prime_count] = {
    row(7, 3),          row(13, 4),         row(31, 5),         row(61, 6),
    row(127, 7),        row(251, 8),        row(509, 9),        row(1021, 10),
    row(2039, 11),      row(4093, 12),      row(8191, 13),      row(16381, 14),
    row(32749, 15),     row(65521, 16),     row(131071, 17),    row(262139, 18),
    row(524287, 19),    row(1048573, 20),   row(2097143, 21),   row(4194301, 22),
    row(8388593, 23),   row(16777213, 24),  row(33554393, 25),  row(67108859, 26),
    row(134217689, 27), row(268435399, 28), row(536870909, 29), row(1073741789, 30),
    row(2147483647, 31), row(4294967291u, 32),
};

hash_table_hash_fn hash_table_pointer_hash_function = hash_table_pointer_hash;
hash_table_equal_fn hash_table_pointer_equal_function = hash_table_pointer_equal;

uint32_t hash_table_prime_index(uint64_t n) {
  uint32_t low = 0, high = hash_table_prime_count;
  // Finds the first prime that is at least n: 100 leads to row 4, prime 127, and 0 leads to row 0,
  // prime 7. low reaches the row count only if n exceeds the last prime.
  while (low != high) {
    uint32_t mid = low + (high - low) / 2;
    if (n > hash_table_primes[mid].prime) low = mid + 1;
    else high = mid;
  }
  if (low == static_cast<uint32_t>(hash_table_prime_count)) {
    std::fprintf(stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long>(n));
    std::abort();
  }
  return low;
}

uint32_t hash_table_mod1(uint32_t x, uint32_t index) {
  const hash_table_prime& p = hash_table_primes[index];
  return reduce(x, p.prime, p.inverse, p.shift);
}

uint32_t hash_table_mod2(uint32_t x, uint32_t index) {
  const hash_table_prime& p = hash_table_primes[index];
  return reduce(x, p.prime - 2, p.inverse_minus_2, p.shift);
}

hash_table* hash_table_create(size_t size, hash_table_hash_fn hash, hash_table_equal_fn equal,
                              hash_table_delete_fn del, hash_table_alloc_fn alloc,
                              hash_table_free_fn free_fn) {
  uint32_t index = hash_table_prime_index(size);  // aborts before anything is allocated
  (void)index;
  hash_table* table = static_cast<hash_table*>(alloc(1, sizeof(hash_table)));
  if (!table) return nullptr;
  // Fields not assigned here rely on the zero-filled block: a null alloc_with_arg_fn is what makes
  // allocate_slots use alloc_fn, and the counters start at 0.
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_fn = alloc;
  table->free_fn = free_fn;
  if (!initialise(table, size)->slots) {
    if (free_fn) free_fn(table);
    return nullptr;
  }
  return table;
}

hash_table* hash_table_create_with_arg(size_t size, hash_table_hash_fn hash,
                                       hash_table_equal_fn equal, hash_table_delete_fn del,
                                       void* argument, hash_table_alloc_with_arg_fn alloc,
                                       hash_table_free_with_arg_fn free_fn) {
  hash_table_prime_index(size);
  hash_table* table = static_cast<hash_table*>(alloc(argument, 1, sizeof(hash_table)));
  if (!table) return nullptr;
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_arg = argument;
  table->alloc_with_arg_fn = alloc;
  table->free_with_arg_fn = free_fn;
  if (!initialise(table, size)->slots) {
    if (free_fn) free_fn(argument, table);
    return nullptr;
  }
  return table;
}

// The slots stay as they are, so on a filled table the new hash and equality must agree with those
// that placed the elements, or lookups will miss them.
void hash_table_set_functions(hash_table* table, hash_table_hash_fn hash,
                              hash_table_equal_fn equal, hash_table_delete_fn del,
                              void* argument, hash_table_alloc_with_arg_fn alloc,
                              hash_table_free_with_arg_fn free_fn) {
  table->hash_fn = hash;
  table->equal_fn = equal;
  table->delete_fn = del;
  table->alloc_arg = argument;
  table->alloc_with_arg_fn = alloc;
  table->free_with_arg_fn = free_fn;
}

hash_table* hash_table_create_or_exit(size_t size, hash_table_hash_fn hash,
                                      hash_table_equal_fn equal, hash_table_delete_fn del) {
  return hash_table_create(size, hash, equal, del, calloc_or_exit, std::free);
}

hash_table* hash_table_create_plain(size_t size, hash_table_hash_fn hash,
                                    hash_table_equal_fn equal, hash_table_delete_fn del) {
  return hash_table_create(size, hash, equal, del, std::calloc, std::free);
}

void hash_table_delete(hash_table* table) {
  if (table->delete_fn) {
    for (uint32_t i = table->size; i-- > 0;)
      if (holds_element(table->slots[i])) table->delete_fn(table->slots[i]);
  }
  void** slots = table->slots;
  release(table, slots);
  // The table goes last, because release reads the free callbacks from it.
  release(table, table);
}

// Keeps the slot array at its present size, and leaves the search and collision counters running.
void hash_table_empty(hash_table* table) {
  for (uint32_t i = table->size; i-- > 0;) {
    if (table->delete_fn && holds_element(table->slots[i])) table->delete_fn(table->slots[i]);
    table->slots[i] = HASH_TABLE_EMPTY_SLOT;
  }
  table->element_count = 0;
  table->deleted_count = 0;
}

void hash_table_clear_slot(hash_table* table, void** slot) {
  if (slot < table->slots || slot >= table->slots + table->size || !holds_element(*slot))
    std::abort();
  if (table->delete_fn) table->delete_fn(*slot);
  *slot = HASH_TABLE_DELETED_SLOT;
  // element_count stays unchanged, as it includes deleted slots. The slot gets the deleted marker
  // instead of becoming empty, because an empty slot would end the probe for elements placed
  // beyond it.
  ++table->deleted_count;
}

// An absent element is recognised by reaching an empty slot, so the loop needs at least one;
// growth at three quarters full in the inserting lookup keeps some free.
void* hash_table_find_with_hash(hash_table* table, const void* element, uint32_t hash) {
  ++table->searches;
  uint32_t index = hash_table_mod1(hash, table->prime_index);
  void* entry = table->slots[index];
  if (entry == HASH_TABLE_EMPTY_SLOT) return nullptr;
  // The marker test comes first so that equal_fn is never handed the deleted value as an element.
  if (entry != HASH_TABLE_DELETED_SLOT && table->equal_fn(entry, element)) return entry;
  uint32_t step = 1 + hash_table_mod2(hash, table->prime_index);
  for (;;) {
    ++table->collisions;
    index += step;
    if (index >= table->size) index -= table->size;
    entry = table->slots[index];
    if (entry == HASH_TABLE_EMPTY_SLOT) return nullptr;
    if (entry != HASH_TABLE_DELETED_SLOT && table->equal_fn(entry, element)) return entry;
  }
}

void* hash_table_find(hash_table* table, const void* element) {
  // The same hash_fn is applied to lookup keys and to stored elements during a resize, so a key
  // must hash like the element it matches.
  return hash_table_find_with_hash(table, element, table->hash_fn(element));
}

void** hash_table_find_slot_with_hash(hash_table* table, const void* element, uint32_t hash,
                                      hash_table_insert_mode mode) {
  // Grow at three quarters full, deleted slots counting as full. 64-bit products: the
  // largest tables would wrap in 32 bits.
  if (mode == HASH_TABLE_INSERT &&
      static_cast<uint64_t>(table->element_count) * 4 >= static_cast<uint64_t>(table->size) * 3) {
    // Growing comes before probing since it moves all slots. With 7 slots, 5 in use give 20 < 21
    // and stay, while 6 give 24 and grow, even if the element turns out to be present.
    if (!hash_table_expand(table)) return nullptr;
  }
  ++table->searches;
  uint32_t index = hash_table_mod1(hash, table->prime_index);
  void** first_deleted = nullptr;
  void** slot = &table->slots[index];
  if (*slot == HASH_TABLE_EMPTY_SLOT) goto empty;
  if (*slot == HASH_TABLE_DELETED_SLOT) first_deleted = slot;
  else if (table->equal_fn(*slot, element)) return slot;
  {
    uint32_t step = 1 + hash_table_mod2(hash, table->prime_index);
    for (;;) {
      ++table->collisions;
      index += step;
      if (index >= table->size) index -= table->size;
      slot = &table->slots[index];
      if (*slot == HASH_TABLE_EMPTY_SLOT) break;
      if (*slot == HASH_TABLE_DELETED_SLOT) {
        // Only remembered for now: the element may still lie further along, and stopping here
        // could lead to a duplicate.
        if (!first_deleted) first_deleted = slot;
      } else if (table->equal_fn(*slot, element)) {
        return slot;
      }
    }
  }
empty:
  if (mode == HASH_TABLE_NO_INSERT) return nullptr;
  if (first_deleted) {
    *first_deleted = HASH_TABLE_EMPTY_SLOT;
    // A reused deleted slot is already part of element_count, so only deleted_count changes. It
    // was set to empty so that the caller can tell it from a match.
    --table->deleted_count;
    return first_deleted;
  }
  // Counted before anything is stored, so the caller must fill the slot it gets back.
  ++table->element_count;
  return slot;
}

void** hash_table_find_slot(hash_table* table, const void* element, hash_table_insert_mode mode) {
  return hash_table_find_slot_with_hash(table, element, table->hash_fn(element), mode);
}

void hash_table_remove_with_hash(hash_table* table, const void* element, uint32_t hash) {
  void** slot = hash_table_find_slot_with_hash(table, element, hash, HASH_TABLE_NO_INSERT);
  if (!slot) return;
  // The callback receives the stored element, not the key passed in, and runs before the slot is
  // overwritten.
  if (table->delete_fn) table->delete_fn(*slot);
  *slot = HASH_TABLE_DELETED_SLOT;
  ++table->deleted_count;
}

void hash_table_remove(hash_table* table, const void* element) {
  hash_table_remove_with_hash(table, element, table->hash_fn(element));
}

bool hash_table_expand(hash_table* table) {
  uint32_t live = table->element_count - table->deleted_count;
  uint64_t wanted = static_cast<uint64_t>(live) * 2;
  uint32_t index = table->prime_index;
  // Changes size only if more than half the slots are live, or under an eighth in a table above
  // 32. With 31 slots, 20 live elements want 40 and get 61; 10 live ones keep 31, and the rebuild
  // just drops the deleted markers.
  if (table->size < wanted ||
      (static_cast<uint64_t>(live) * 8 < table->size && table->size > 32))
    index = hash_table_prime_index(wanted);
  uint32_t size = hash_table_primes[index].prime;
  void** fresh = allocate_slots(table, size);
  // Nothing in the table has changed yet, so after a failure it remains usable as it was.
  if (!fresh) return false;

  void** old = table->slots;
  uint32_t old_size = table->size;
  // The new slots, size and prime row must be in place before the loop, since find_empty_slot
  // probes through them. Elements are known to be distinct, so equal_fn isn't needed.
  table->slots = fresh;
  table->size = size;
  table->prime_index = index;
  table->element_count = live;
  table->deleted_count = 0;
  for (uint32_t i = 0; i < old_size; ++i)
    if (holds_element(old[i])) *find_empty_slot(table, table->hash_fn(old[i])) = old[i];
  // Slot pointers obtained before this call are no longer valid.
  release(table, old);
  return true;
}

// The callback may clear the slot it is given, because clearing only marks it and moves nothing.
void hash_table_walk_no_shrink(hash_table* table, hash_table_walk_fn callback, void* argument) {
  for (uint32_t i = 0; i < table->size; ++i)
    if (holds_element(table->slots[i]) && !callback(&table->slots[i], argument)) break;
}

void hash_table_walk(hash_table* table, hash_table_walk_fn callback, void* argument) {
  uint64_t live = table->element_count - table->deleted_count;
  // The result is ignored on purpose: if memory runs out, the walk goes over the old slots. Tables
  // of 32 slots or fewer are rebuilt at the same size.
  if (live * 8 < table->size) hash_table_expand(table);
  hash_table_walk_no_shrink(table, callback, argument);
}

uint32_t hash_table_size(const hash_table* table) { return table->size; }

uint32_t hash_table_count(const hash_table* table) {
  return table->element_count - table->deleted_count;
}

// Average number of extra probes per search, which can exceed 1. Re-insertions during a resize add
// collisions but no searches.
double hash_table_collision_ratio(const hash_table* table) {
  if (table->searches == 0) return 0;
  return static_cast<double>(table->collisions) / table->searches;
}

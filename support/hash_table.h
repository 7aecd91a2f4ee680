// General hash table of element pointers: open addressing with double hashing over a prime
// number of slots. Callers supply hashing, equality, disposal and a zero-filling allocator.
#pragma once

#include <cstddef>
#include <cstdint>

using hash_table_hash_fn = uint32_t (*)(const void* element);
// Non-zero when the stored element equals the looked-up one.
using hash_table_equal_fn = int (*)(const void* stored, const void* looked_up);
using hash_table_delete_fn = void (*)(void* element);
// Must return zero-filled memory (count x size bytes), or null.
using hash_table_alloc_fn = void* (*)(size_t count, size_t size);
using hash_table_free_fn = void (*)(void* block);
using hash_table_alloc_with_arg_fn = void* (*)(void* argument, size_t count, size_t size);
using hash_table_free_with_arg_fn = void (*)(void* argument, void* block);
// Called per occupied slot by the walks; returning 0 stops the walk.
using hash_table_walk_fn = int (*)(void** slot, void* argument);

// Slot contents besides elements.
#define HASH_TABLE_EMPTY_SLOT (static_cast<void*>(nullptr))
#define HASH_TABLE_DELETED_SLOT (reinterpret_cast<void*>(static_cast<uintptr_t>(1)))

struct hash_table {
  hash_table_hash_fn hash_fn;
  hash_table_equal_fn equal_fn;
  hash_table_delete_fn delete_fn;  // may be null
  void** slots;
  uint32_t size;           // a prime of hash_table_primes
  uint32_t element_count;  // live elements plus deleted slots
  uint32_t deleted_count;
  uint32_t searches;
  uint32_t collisions;
  hash_table_alloc_fn alloc_fn;
  hash_table_free_fn free_fn;
  void* alloc_arg;
  hash_table_alloc_with_arg_fn alloc_with_arg_fn;
  hash_table_free_with_arg_fn free_with_arg_fn;
  uint32_t prime_index;
};

// One row per table size: the largest prime below 2^n (n = 3..32), and the multipliers that
// give x mod prime and x mod (prime - 2) by a multiply-high and shifts instead of a division.
struct hash_table_prime {
  uint32_t prime;
  uint32_t inverse;
  uint32_t inverse_minus_2;
  uint32_t shift;
};
inline constexpr int hash_table_prime_count = 30;
extern const hash_table_prime hash_table_primes[hash_table_prime_count];

enum hash_table_insert_mode { HASH_TABLE_NO_INSERT = 0, HASH_TABLE_INSERT = 1 };

// Row of the smallest prime not below n; beyond the largest prime: message and abort.
uint32_t hash_table_prime_index(uint64_t n);

// x mod prime and x mod (prime - 2) for a row, without division.
uint32_t hash_table_mod1(uint32_t x, uint32_t index);
uint32_t hash_table_mod2(uint32_t x, uint32_t index);

hash_table* hash_table_create(size_t size, hash_table_hash_fn hash, hash_table_equal_fn equal,
                              hash_table_delete_fn del, hash_table_alloc_fn alloc,
                              hash_table_free_fn free_fn);
hash_table* hash_table_create_with_arg(size_t size, hash_table_hash_fn hash,
                                       hash_table_equal_fn equal, hash_table_delete_fn del,
                                       void* argument, hash_table_alloc_with_arg_fn alloc,
                                       hash_table_free_with_arg_fn free_fn);
void hash_table_set_functions(hash_table* table, hash_table_hash_fn hash,
                              hash_table_equal_fn equal, hash_table_delete_fn del,
                              void* argument, hash_table_alloc_with_arg_fn alloc,
                              hash_table_free_with_arg_fn free_fn);
// With calloc_or_exit and free: never null.
hash_table* hash_table_create_or_exit(size_t size, hash_table_hash_fn hash,
                                      hash_table_equal_fn equal, hash_table_delete_fn del);
// With calloc and free.
hash_table* hash_table_create_plain(size_t size, hash_table_hash_fn hash,
                                    hash_table_equal_fn equal, hash_table_delete_fn del);

void hash_table_delete(hash_table* table);
void hash_table_empty(hash_table* table);
// The slot must be inside the table and hold an element, else the program aborts.
void hash_table_clear_slot(hash_table* table, void** slot);

void* hash_table_find_with_hash(hash_table* table, const void* element, uint32_t hash);
void* hash_table_find(hash_table* table, const void* element);
// With HASH_TABLE_INSERT the caller stores the element when the returned slot is empty.
// Null when the element is absent (NO_INSERT) or the table could not grow (INSERT).
void** hash_table_find_slot_with_hash(hash_table* table, const void* element, uint32_t hash,
                                      hash_table_insert_mode mode);
void** hash_table_find_slot(hash_table* table, const void* element, hash_table_insert_mode mode);
void hash_table_remove_with_hash(hash_table* table, const void* element, uint32_t hash);
void hash_table_remove(hash_table* table, const void* element);

// Resizes for the live elements (or only drops deleted slots); false when memory runs out.
bool hash_table_expand(hash_table* table);

void hash_table_walk_no_shrink(hash_table* table, hash_table_walk_fn callback, void* argument);
// Shrinks a table that is less than an eighth full first, so the slot order may change.
void hash_table_walk(hash_table* table, hash_table_walk_fn callback, void* argument);

uint32_t hash_table_size(const hash_table* table);
uint32_t hash_table_count(const hash_table* table);
double hash_table_collision_ratio(const hash_table* table);

uint32_t hash_table_pointer_hash(const void* pointer);
int hash_table_pointer_equal(const void* a, const void* b);
uint32_t hash_table_string_hash(const void* text);
uint32_t hash_bytes(const void* bytes, size_t length, uint32_t initial);

// The pointer functions as values, for callers that pass them around.
extern hash_table_hash_fn hash_table_pointer_hash_function;
extern hash_table_equal_fn hash_table_pointer_equal_function;

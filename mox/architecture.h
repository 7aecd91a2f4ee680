// Processor architecture records: family and variant codes, word, address and byte sizes,
// how names given by users are matched, and which variants can be combined.
//
// The records of one family form a chain through `next` whose first record is the family's
// default; the architecture list holds the first record of every chain.
#pragma once

#include <cstdint>

struct mox_descriptor;
struct mox_architecture;

inline constexpr int32_t MOX_ARCH_UNKNOWN = 0;
inline constexpr int32_t MOX_ARCH_ARM = 32;

using mox_architecture_compatible_fn = const mox_architecture* (*)(const mox_architecture* a,
                                                                    const mox_architecture* b);
using mox_architecture_scan_fn = bool (*)(const mox_architecture* record, const char* name);

struct mox_architecture {
  int32_t bits_per_word;
  int32_t bits_per_address;
  int32_t bits_per_byte;
  int32_t arch_code;      // family; 0 is the unknown family
  uint32_t machine_code;  // variant within the family; 0 for the default record
  const char* arch_name;
  const char* printable_name;
  uint32_t section_align_power;
  bool is_default;
  mox_architecture_compatible_fn compatible_fn;
  mox_architecture_scan_fn scan_fn;
  const mox_architecture* next;
};

// A descriptor's record until one is set. Not in the architecture list.
extern const mox_architecture mox_unknown_architecture;

// Index of each family's chain in mox_architecture_list.
inline constexpr int mox_architecture_slot_arm = 0;
inline constexpr int mox_architecture_list_size = 2;

// First record of every chain, ending with null. The ARM back end, which defines the ARM
// records, puts its chain in mox_architecture_slot_arm; until then the list is empty.
extern const mox_architecture* mox_architecture_list[mox_architecture_list_size];

const mox_architecture* mox_find_architecture_by_name(const char* name);
// Heap array (free()) of every record's printable name, chain by chain, ending with null;
// null when memory runs out.
const char** mox_architecture_names();
const mox_architecture* mox_lookup_architecture(int32_t arch_code, uint32_t machine_code);

void mox_set_architecture_record(mox_descriptor* d, const mox_architecture* record);
// Fails with "Bad value", leaving the unknown record, when the pair names no record.
bool mox_default_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code);

int32_t mox_get_architecture(const mox_descriptor* d);
uint32_t mox_get_machine(const mox_descriptor* d);
int32_t mox_bits_per_address(const mox_descriptor* d);
int32_t mox_bits_per_byte(const mox_descriptor* d);
const mox_architecture* mox_get_architecture_record(const mox_descriptor* d);
const char* mox_printable_name(const mox_descriptor* d);

const char* mox_printable_architecture_name(int32_t arch_code, uint32_t machine_code);
uint32_t mox_octets_per_byte_for(int32_t arch_code, uint32_t machine_code);
uint32_t mox_octets_per_byte(const mox_descriptor* d);

// The record two files can be combined under, or null. Either descriptor may be null.
const mox_architecture* mox_compatible_architecture(const mox_descriptor* d1,
                                                    const mox_descriptor* d2,
                                                    bool accept_unknown);

const mox_architecture* _mox_default_architecture_compatible(const mox_architecture* a,
                                                             const mox_architecture* b);
bool _mox_default_architecture_scan(const mox_architecture* record, const char* name);

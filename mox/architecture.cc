// Architecture records, the architecture list and the lookups over it.
#include "mox/architecture.h"

#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/target.h"

// Finds processor records by typed name or by family and variant code, and answers questions about
// a descriptor from the record it points to. The searches go through find_record, which walks the
// chains of mox_architecture_list and gives the first record its visitor accepts; a search by name
// leaves that decision to the record's own scan_fn. The unknown record stands outside the list, so
// no search returns it; a descriptor gets it when mox_default_set_architecture fails. The getters
// follow the descriptor's architecture pointer without a test, so it must not be null.
constinit const mox_architecture mox_unknown_architecture = {
    .bits_per_word = 32,
    .bits_per_address = 32,
    .bits_per_byte = 8,
    .arch_code = MOX_ARCH_UNKNOWN,
    .machine_code = 0,
    .arch_name = "unknown",
    .printable_name = "unknown",
    .section_align_power = 2,
    .is_default = true,
    .compatible_fn = _mox_default_architecture_compatible,
    .scan_fn = _mox_default_architecture_scan,
    .next = nullptr,
};

namespace {

// Case folding for names typed by users. ASCII only: the tools set the locale, and
// architecture names must not match differently under another one.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(const char* a, const char* b) {
  // Stops at the first difference or at the end of a, so the strings are equal only if both have
  // ended: "arm" against "ARMv4" stops at the 'v' and fails.
  for (; *a != '\0' && fold(*a) == fold(*b); a++, b++) {
  }
  return *a == '\0' && *b == '\0';
}

// A NUL inside the first length characters makes the answer false, so neither string is read past
// its end when it is shorter than length.
bool equal_prefix_ignoring_case(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (fold(a[i]) != fold(b[i]) || a[i] == '\0') return false;
  }
  return true;
}

// List order, then chain order, decides between several acceptable records. A visitor that returns
// false throughout turns the search into a plain walk over the records.
template <typename Visit>
const mox_architecture* find_record(Visit accepts) {
  for (const mox_architecture* chain : mox_architecture_list) {
    // The first empty slot ends the list, so a chain stored after it would not be seen.
    if (chain == nullptr) break;
    for (const mox_architecture* record = chain; record != nullptr; record = record->next)
      if (accepts(record)) return record;
  }
  return nullptr;
}

// Numbers a user may give after the family name, and the (family, machine) they denote.
struct numbered_machine {
  uint32_t number;
  int32_t arch_code;
  uint32_t machine_code;
};

// The numbers are distinct, so the first match is the only one. Different numbers may denote one
// machine: 4 and 68020 both give (2, 4).
constexpr numbered_machine numbered_machines[] = {
    {1, 2, 1},          {3, 2, 3},          {4, 2, 4},          {5, 2, 5},
    {6, 2, 6},          {7, 2, 7},          {8, 2, 8},          {3000, 7, 3000},
    {4000, 7, 4000},    {5200, 2, 9},       {5206, 2, 11},      {5307, 2, 11},
    {5282, 2, 15},      {5407, 2, 17},      {6000, 21, 6000},   {7410, 30, 45},
    {7708, 30, 48},     {7729, 30, 61},     {7750, 30, 64},     {32000, 9, 32000},
    {68000, 2, 1},      {68010, 2, 3},      {68020, 2, 4},      {68030, 2, 5},
    {68040, 2, 6},      {68060, 2, 7},      {68332, 2, 8},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const mox_architecture* mox_find_architecture_by_name(const char* name) {
  return find_record([name](const mox_architecture* record) {
    return record->scan_fn(record, name);
  });
}

// Walks the records twice, first to count them and then to fill the array, with visitors that
// accept nothing. The names are the records' own strings, so the caller frees the array alone.
const char** mox_architecture_names() {
  size_t count = 0;
  find_record([&count](const mox_architecture*) {
    count++;
    return false;
  });
  auto** names = static_cast<const char**>(mox_malloc_array(count + 1, sizeof(const char*)));
  if (names == nullptr) return nullptr;
  size_t i = 0;
  find_record([names, &i](const mox_architecture* record) {
    names[i++] = record->printable_name;
    return false;
  });
  names[i] = nullptr;
  return names;
}

// Machine code 0 also selects a family's default record, whatever that record's own machine code
// is.
const mox_architecture* mox_lookup_architecture(int32_t arch_code, uint32_t machine_code) {
  return find_record([=](const mox_architecture* record) {
    return record->arch_code == arch_code &&
           (record->machine_code == machine_code || (machine_code == 0 && record->is_default));
  });
}

void mox_set_architecture_record(mox_descriptor* d, const mox_architecture* record) {
  d->architecture = record;
}

bool mox_default_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code) {
  const mox_architecture* record = mox_lookup_architecture(arch_code, machine_code);
  if (record == nullptr) {
    // The old record is replaced even on failure, which leaves the getters something valid to
    // read.
    d.architecture = &mox_unknown_architecture;
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  d.architecture = record;
  return true;
}

int32_t mox_get_architecture(const mox_descriptor* d) { return d->architecture->arch_code; }
uint32_t mox_get_machine(const mox_descriptor* d) { return d->architecture->machine_code; }
int32_t mox_bits_per_address(const mox_descriptor* d) {
  return d->architecture->bits_per_address;
}
int32_t mox_bits_per_byte(const mox_descriptor* d) { return d->architecture->bits_per_byte; }
const mox_architecture* mox_get_architecture_record(const mox_descriptor* d) {
  return d->architecture;
}
const char* mox_printable_name(const mox_descriptor* d) {
  return d->architecture->printable_name;
}

const char* mox_printable_architecture_name(int32_t arch_code, uint32_t machine_code) {
  const mox_architecture* record = mox_lookup_architecture(arch_code, machine_code);
  return record != nullptr ? record->printable_name : "UNKNOWN!";
}

// Gives 1 for 8-bit bytes and 2 for 16-bit ones; a pair without a record counts as 8-bit.
uint32_t mox_octets_per_byte_for(int32_t arch_code, uint32_t machine_code) {
  const mox_architecture* record = mox_lookup_architecture(arch_code, machine_code);
  return record != nullptr ? static_cast<uint32_t>(record->bits_per_byte / 8) : 1;
}

uint32_t mox_octets_per_byte(const mox_descriptor* d) {
  return mox_octets_per_byte_for(mox_get_architecture(d), mox_get_machine(d));
}

const mox_architecture* mox_compatible_architecture(const mox_descriptor* d1,
                                                    const mox_descriptor* d2,
                                                    bool accept_unknown) {
  // The first descriptor of the unknown family settles the answer, before the other's record is
  // looked at. The answer is then the unknown record itself or null.
  for (const mox_descriptor* d : {d1, d2}) {
    if (d == nullptr || d->architecture->arch_code != MOX_ARCH_UNKNOWN) continue;
    bool binary = d->target != nullptr && d->target->name != nullptr &&
                  strcmp(d->target->name, "binary") == 0;
    return accept_unknown || binary ? d->architecture : nullptr;
  }
  // With one file only, that file is compatible with itself.
  if (d1 == nullptr) return d2 != nullptr ? d2->architecture : nullptr;
  if (d2 == nullptr) return d1->architecture;
  return d1->architecture->compatible_fn(d1->architecture, d2->architecture);
}

const mox_architecture* _mox_default_architecture_compatible(const mox_architecture* a,
                                                             const mox_architecture* b) {
  // Different variants combine only within one family and one word size. The higher machine code
  // wins, so 4 and 7 give the record of 7, and a tie gives a.
  if (a->arch_code != b->arch_code || a->bits_per_word != b->bits_per_word) return nullptr;
  return b->machine_code > a->machine_code ? b : a;
}

bool _mox_default_architecture_scan(const mox_architecture* record, const char* name) {
  // The bare family name denotes the default record only; the family's other records must go on to
  // the tests below.
  if (equal_ignoring_case(name, record->arch_name) && record->is_default) return true;
  if (equal_ignoring_case(name, record->printable_name)) return true;

  if (const char* colon = strchr(record->printable_name, ':')) {
    size_t prefix = static_cast<size_t>(colon - record->printable_name);
    const char* name_colon = strchr(name, ':');
    if (name_colon != nullptr && static_cast<size_t>(name_colon - name) == prefix &&
        equal_prefix_ignoring_case(name, record->printable_name, prefix) &&
        strcmp(name_colon + 1, colon + 1) == 0)
      return true;
  } else {
    // A printable name without a colon may be typed after the family name, with or without a colon
    // between: for family "arm" and printable name "armv4", both "arm:armv4" and "armarmv4" match.
    size_t arch_length = strlen(record->arch_name);
    if (equal_prefix_ignoring_case(name, record->arch_name, arch_length)) {
      const char* rest = name + arch_length;
      if (*rest == ':') rest++;
      if (equal_ignoring_case(rest, record->printable_name)) return true;
    }
  }

  // Skips what the name shares with the family name, this time with case significant. If nothing
  // is left, or only a colon, the name stands for the default record. What remains must start with
  // a digit: "68020" shares nothing with a family name starting with 'm', so it is read whole as a
  // number.
  const char* p = name;
  for (const char* a = record->arch_name; *p != '\0' && *p == *a; p++, a++) {
  }
  if (*p == '\0') return record->is_default;
  if (*p == ':') p++;
  if (*p == '\0') return record->is_default;
  if (!is_digit(*p)) return false;

  uint32_t number = 0;
  for (; is_digit(*p); p++) {
    // Every known number is far below this; a longer one denotes nothing.
    if (number > 100000000) return false;
    // The test above runs before the multiplication, so the result is at most 1000000009 and
    // cannot wrap in 32 bits.
    number = number * 10 + static_cast<uint32_t>(*p - '0');
  }
  for (const numbered_machine& m : numbered_machines) {
    // A known number denotes exactly one pair, so the search ends here either way: 68020 is
    // accepted by the record with family 2 and machine 4 and refused by the others.
    if (m.number == number)
      return m.arch_code == record->arch_code && m.machine_code == record->machine_code;
  }
  return false;
}

// Bisection over a large ascending array of addresses, shaped for the cache. The addresses
// are kept apart from the records they belong to (4 bytes each instead of a whole record),
// and every 16th of them again in a small sample array: a lookup bisects the samples, which
// stay in the fastest caches, and then one block of 16 addresses, one cache line. Answers
// many random lookups (an address-to-line run) without a cache miss per bisection step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "mox/types.h"

struct sorted_address_search {
  static constexpr size_t block = 16;
  std::vector<mox_vma> addresses;  // ascending
  std::vector<mox_vma> samples;    // addresses[0], addresses[block], ...

  // `address_of(i)` gives the address of record i; the records must be ascending by it.
  template <typename F>
  void build(size_t count, F address_of) {
    addresses.resize(count);
    for (size_t i = 0; i < count; ++i) addresses[i] = address_of(i);
    samples.clear();
    samples.reserve(count / block + 1);
    for (size_t i = 0; i < count; i += block) samples.push_back(addresses[i]);
  }

  // How many addresses are at or below `a`: the index of the first one above it.
  size_t count_at_or_below(mox_vma a) const {
    size_t s = static_cast<size_t>(std::upper_bound(samples.begin(), samples.end(), a) - samples.begin());
    if (s == 0) return 0;
    // addresses[(s - 1) * block] <= a, and addresses[s * block] (a sample) is above it.
    auto first = addresses.begin() + static_cast<std::ptrdiff_t>((s - 1) * block + 1);
    auto last = addresses.begin() + static_cast<std::ptrdiff_t>(std::min(s * block, addresses.size()));
    return static_cast<size_t>(std::upper_bound(first, last, a) - addresses.begin());
  }
};

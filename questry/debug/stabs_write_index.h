// Flat tables of the stabs writer: a map keyed by pointers and an index of texts kept
// elsewhere. The writer looks something up for nearly every stab it writes and keeps what it
// finds until the output is done, so these tables hold their entries in one array each,
// found by open addressing, rather than in a node per entry: no allocation per entry, no
// walk over nodes to free them, and a lookup touches one slot or a few neighbouring ones.
// Entries are never removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// A map from pointers (compared as addresses) to values, which start as Value{}.
template <typename Value>
class stab_pointer_map {
 public:
  Value* find(const void* key) {
    if (key == nullptr) return has_null_ ? &null_value_ : nullptr;
    if (slots_.empty()) return nullptr;
    for (size_t i = first_slot(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key) return &slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }

  // The value of `key`, made on first use.
  Value& operator[](const void* key) {
    if (key == nullptr) {
      has_null_ = true;
      return null_value_;
    }
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    size_t i = first_slot(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == nullptr) {
      slots_[i].key = key;
      ++used_;
    }
    return slots_[i].value;
  }

 private:
  struct slot {
    const void* key = nullptr;  // null: empty
    Value value{};
  };

  // Pointers are aligned and often close together: the multiplication spreads them, and the
  // top bits of the product pick the slot.
  size_t first_slot(const void* key) const {
    uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(x >> (64 - bits_));
  }

  void grow() {
    std::vector<slot> old;
    old.swap(slots_);
    bits_ = old.empty() ? 4 : bits_ + 1;
    slots_.resize(size_t{1} << bits_);
    for (slot& s : old) {
      if (s.key == nullptr) continue;
      size_t i = first_slot(s.key);
      while (slots_[i].key != nullptr) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<slot> slots_;
  size_t used_ = 0;
  unsigned bits_ = 0;
  bool has_null_ = false;
  Value null_value_{};
};

// An index of texts that their owner keeps in a list of its own, by their positions there
// (below 2^32 - 1): each slot holds a text's hash and its position plus one (0: an empty
// slot). The owner says which position holds the text it looks for, so the texts are neither
// copied nor compared here.
class stab_text_index {
 public:
  // The position of the text with `hash` at which `same` answers true, or UINT32_MAX.
  template <typename Same>
  uint32_t find(uint32_t hash, Same same) const {
    if (slots_.empty()) return UINT32_MAX;
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const entry& e = slots_[i];
      if (e.position_plus_one == 0) return UINT32_MAX;
      if (e.hash == hash && same(e.position_plus_one - 1)) return e.position_plus_one - 1;
    }
  }

  // The position of the text with `hash` at which `same` answers true; when there is none,
  // `position` is entered as that text's and answered.
  template <typename Same>
  uint32_t find_or_add(uint32_t hash, uint32_t position, Same same) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      entry& e = slots_[i];
      if (e.position_plus_one == 0) {
        e.hash = hash;
        e.position_plus_one = position + 1;
        ++used_;
        return position;
      }
      if (e.hash == hash && same(e.position_plus_one - 1)) return e.position_plus_one - 1;
    }
  }

 private:
  struct entry {
    uint32_t hash = 0;
    uint32_t position_plus_one = 0;
  };

  void grow() {
    std::vector<entry> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 16 : old.size() * 2);
    size_t mask = slots_.size() - 1;
    for (const entry& e : old) {
      if (e.position_plus_one == 0) continue;
      size_t i = e.hash & mask;
      while (slots_[i].position_plus_one != 0) i = (i + 1) & mask;
      slots_[i] = e;
    }
  }

  std::vector<entry> slots_;
  size_t used_ = 0;
};

// The hash of a text for an index.
inline uint32_t stab_text_hash(std::string_view text) {
  uint64_t h = std::hash<std::string_view>()(text);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

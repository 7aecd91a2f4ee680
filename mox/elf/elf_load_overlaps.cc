// The overlapping load segments of a file being rebuilt (elf_load_overlaps.h).

#include "mox/elf/elf_load_overlaps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int64_t signed_of(uint64_t value) { return static_cast<int64_t>(value); }

bool overlap(const elf_load_overlaps::ranges& a, const elf_load_overlaps::ranges& b) {
  return a.start < b.end && b.start < a.end && a.physical_start < b.physical_end &&
         b.physical_start < a.physical_end;
}

}  // namespace

elf_load_overlaps::elf_load_overlaps(std::vector<ranges> segments)
    : segments_(std::move(segments)), state_(segments_.size(), state::in_tree) {
  // Every question looks at each listed segment, and the tree is built anew whenever the
  // list passes its limit. With about as many questions and merges as segments, a limit of a
  // few times the square root of their count keeps both the looks and the buildings near
  // n times that root (a building costs a logarithm's steps a segment, more than a look).
  list_limit_ = 16 + 8 * static_cast<size_t>(std::sqrt(static_cast<double>(segments_.size())));
  build_tree();
}

void elf_load_overlaps::build_tree() {
  tree_ = elf_dominance_index<5>();
  listed_.clear();
  for (uint32_t id = 0; id < segments_.size(); id++) {
    if (state_[id] == state::gone) continue;
    state_[id] = state::in_tree;
    const ranges& s = segments_[id];
    // Ranges end below 2^33 (a 32-bit start and size), so the coordinates keep their sign.
    tree_.add({signed_of(s.start), -signed_of(s.end), signed_of(s.physical_start),
               -signed_of(s.physical_end), -signed_of(id)},
              id);
  }
  tree_.finish();
}

void elf_load_overlaps::grow(uint32_t id, const ranges& grown) {
  segments_[id] = grown;
  if (state_[id] == state::in_tree) {
    tree_.remove(id);
    state_[id] = state::listed;
    listed_.push_back(id);
  }
  if (listed_.size() > list_limit_) build_tree();
}

void elf_load_overlaps::remove(uint32_t id) {
  if (state_[id] == state::in_tree) tree_.remove(id);
  if (state_[id] == state::listed) listed_.erase(std::find(listed_.begin(), listed_.end(), id));
  state_[id] = state::gone;
}

// A segment s overlaps r when s.start < r.end, r.start < s.end and the same of the physical
// ranges: for whole numbers, s.start <= r.end - 1, -s.end <= -r.start - 1, and so on.
bool elf_load_overlaps::first_in_tree(const ranges& r, uint32_t from, uint32_t* id) const {
  return tree_.least({signed_of(r.end) - 1, -signed_of(r.start) - 1,
                      signed_of(r.physical_end) - 1, -signed_of(r.physical_start) - 1,
                      -signed_of(from)},
                     id);
}

bool elf_load_overlaps::first_overlapping(const ranges& r, uint32_t from, uint32_t except,
                                          uint32_t* id) const {
  bool found = first_in_tree(r, from, id);
  if (found && *id == except) found = first_in_tree(r, except + 1, id);
  for (uint32_t listed : listed_) {
    if (listed >= from && listed != except && (!found || listed < *id) &&
        overlap(segments_[listed], r)) {
      *id = listed;
      found = true;
    }
  }
  return found;
}

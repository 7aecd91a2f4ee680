// Points of a few coordinates, each under an id, asked for the least or greatest id among
// the points that lie at or below a corner in every coordinate: the first segment in header
// order that holds a section both by file offset and by address, the last that holds it by
// offset, the first section inside an interpreter segment. A range [start, end] holds
// another when start <= its start and -end <= -its end, so each such question is one of
// these. A file can have tens of thousands of segments and sections, each asked about, so
// the points go into a tree that halves them by each coordinate in turn; a part of the tree
// whose box lies wholly below the corner answers with its own least or greatest id, one that
// lies wholly beside it is passed over, and one whose best id cannot beat the one found is
// not entered. A point can leave the index (a merged segment); the parts that held it are
// then told again what they hold.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

template <size_t D>
class elf_dominance_index {
 public:
  using point = std::array<int64_t, D>;

  // Adds a point under an id of its own.
  void add(const point& p, uint32_t id) { nodes_.push_back({p, p, p, id, id, id}); }
  // Builds the tree; then no more points.
  void finish() { build(0, nodes_.size(), 0, none); }
  bool empty() const { return nodes_.empty() || nodes_[root()].count == 0; }

  // The point added under `id` no longer counts; false when no point that counts has that
  // id. Costs the depth of the tree (the first removal also a table as long as the largest
  // id, so ids are meant to be small).
  bool remove(uint32_t id) {
    if (place_of_id_.empty()) {
      for (size_t k = 0; k < nodes_.size(); k++) {
        const uint32_t at = nodes_[k].id;
        if (at >= place_of_id_.size()) place_of_id_.resize(size_t{at} + 1, none);
        place_of_id_[at] = k;
      }
    }
    if (id >= place_of_id_.size() || place_of_id_[id] == none) return false;
    const size_t place = place_of_id_[id];
    place_of_id_[id] = none;
    nodes_[place].present = false;
    for (size_t k = place; k != none; k = nodes_[k].parent) summarize(k);
    return true;
  }

  // The least (or greatest) id of a point at or below `corner` in every coordinate; false
  // when there is none.
  bool least(const point& corner, uint32_t* id) const { return best(corner, false, id); }
  bool greatest(const point& corner, uint32_t* id) const { return best(corner, true, id); }

 private:
  static constexpr size_t none = SIZE_MAX;

  // The subtree of the points [begin, end) in `nodes_` is kept at its middle one.
  struct node {
    point at;
    point low, high;  // the box of the subtree (once built; a point that left stays in it)
    uint32_t id;
    uint32_t least_id, greatest_id;  // of the subtree's points that count
    size_t left = none, right = none, parent = none;
    uint32_t count = 0;  // the subtree's points that count
    bool present = true;
  };

  size_t root() const { return child_of(0, nodes_.size()); }

  void build(size_t begin, size_t end, size_t axis, size_t parent) {
    if (begin >= end) return;
    const size_t middle = begin + (end - begin) / 2;
    std::nth_element(nodes_.begin() + begin, nodes_.begin() + middle, nodes_.begin() + end,
                     [axis](const node& a, const node& b) { return a.at[axis] < b.at[axis]; });
    const size_t next = (axis + 1) % D;
    build(begin, middle, next, middle);
    build(middle + 1, end, next, middle);
    node& n = nodes_[middle];
    n.parent = parent;
    n.left = child_of(begin, middle);
    n.right = child_of(middle + 1, end);
    n.low = n.high = n.at;
    for (size_t child : {n.left, n.right}) {
      if (child == none) continue;
      const node& c = nodes_[child];
      for (size_t k = 0; k < D; k++) {
        n.low[k] = std::min(n.low[k], c.low[k]);
        n.high[k] = std::max(n.high[k], c.high[k]);
      }
    }
    summarize(middle);
  }

  // The count and the least and greatest id of a node's subtree, from its children's.
  void summarize(size_t place) {
    node& n = nodes_[place];
    n.count = n.present ? 1 : 0;
    n.least_id = n.present ? n.id : UINT32_MAX;
    n.greatest_id = n.present ? n.id : 0;
    for (size_t child : {n.left, n.right}) {
      if (child == none || nodes_[child].count == 0) continue;
      const node& c = nodes_[child];
      n.count += c.count;
      n.least_id = std::min(n.least_id, c.least_id);
      n.greatest_id = std::max(n.greatest_id, c.greatest_id);
    }
  }
  // Where the subtree of the points [begin, end) is kept, or none when it is empty.
  static size_t child_of(size_t begin, size_t end) {
    return begin < end ? begin + (end - begin) / 2 : none;
  }

  bool best(const point& corner, bool greatest, uint32_t* id) const {
    bool found = false;
    if (!nodes_.empty()) search(root(), corner, greatest, &found, id);
    return found;
  }

  void search(size_t place, const point& corner, bool greatest, bool* found,
              uint32_t* id) const {
    if (place == none) return;
    const node& n = nodes_[place];
    if (n.count == 0) return;
    const uint32_t bound = greatest ? n.greatest_id : n.least_id;
    if (*found && (greatest ? bound <= *id : bound >= *id)) return;
    bool all_below = true;
    for (size_t k = 0; k < D; k++) {
      if (n.low[k] > corner[k]) return;
      all_below = all_below && n.high[k] <= corner[k];
    }
    if (all_below) {
      *found = true;
      *id = bound;
      return;
    }
    bool at_below = true;
    for (size_t k = 0; k < D; k++) at_below = at_below && n.at[k] <= corner[k];
    if (n.present && at_below && (!*found || (greatest ? n.id > *id : n.id < *id))) {
      *found = true;
      *id = n.id;
    }
    // The half whose best id is better first, so that the other is more often passed over.
    const size_t left = n.left, right = n.right;
    const bool right_first =
        left != none && right != none && nodes_[left].count != 0 && nodes_[right].count != 0 &&
        (greatest ? nodes_[right].greatest_id > nodes_[left].greatest_id
                  : nodes_[right].least_id < nodes_[left].least_id);
    search(right_first ? right : left, corner, greatest, found, id);
    search(right_first ? left : right, corner, greatest, found, id);
  }

  std::vector<node> nodes_;
  std::vector<size_t> place_of_id_;  // made at the first removal
};

// Points of a few coordinates, each under an id, asked for the least or greatest id among
// the points that lie at or below a corner in every coordinate: the first segment in header
// order that holds a section both by file offset and by address, the last that holds it by
// offset, the first section inside an interpreter segment. A range [start, end] holds
// another when start <= its start and -end <= -its end, so each such question is one of
// these. A file can have tens of thousands of segments and sections, each asked about, so
// the points go into a tree that halves them by each coordinate in turn; a part of the tree
// whose box lies wholly below the corner answers with its own least or greatest id, one that
// lies wholly beside it is passed over, and one whose best id cannot beat the one found is
// not entered.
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

  void add(const point& p, uint32_t id) { nodes_.push_back({p, p, p, id, id, id}); }
  // Builds the tree; then no more points.
  void finish() { build(0, nodes_.size(), 0); }
  bool empty() const { return nodes_.empty(); }

  // The least (or greatest) id of a point at or below `corner` in every coordinate; false
  // when there is none.
  bool least(const point& corner, uint32_t* id) const { return best(corner, false, id); }
  bool greatest(const point& corner, uint32_t* id) const { return best(corner, true, id); }

 private:
  // The subtree of the points [begin, end) in `nodes_` is kept at its middle one.
  struct node {
    point at;
    point low, high;  // the box of the subtree
    uint32_t id;
    uint32_t least_id, greatest_id;  // of the subtree
  };

  void build(size_t begin, size_t end, size_t axis) {
    if (begin >= end) return;
    const size_t middle = begin + (end - begin) / 2;
    std::nth_element(nodes_.begin() + begin, nodes_.begin() + middle, nodes_.begin() + end,
                     [axis](const node& a, const node& b) { return a.at[axis] < b.at[axis]; });
    const size_t next = (axis + 1) % D;
    build(begin, middle, next);
    build(middle + 1, end, next);
    node& n = nodes_[middle];
    n.low = n.high = n.at;
    n.least_id = n.greatest_id = n.id;
    for (size_t child : {child_of(begin, middle), child_of(middle + 1, end)}) {
      if (child == none) continue;
      const node& c = nodes_[child];
      for (size_t k = 0; k < D; k++) {
        n.low[k] = std::min(n.low[k], c.low[k]);
        n.high[k] = std::max(n.high[k], c.high[k]);
      }
      n.least_id = std::min(n.least_id, c.least_id);
      n.greatest_id = std::max(n.greatest_id, c.greatest_id);
    }
  }

  static constexpr size_t none = SIZE_MAX;
  // Where the subtree of the points [begin, end) is kept, or none when it is empty.
  static size_t child_of(size_t begin, size_t end) {
    return begin < end ? begin + (end - begin) / 2 : none;
  }

  bool best(const point& corner, bool greatest, uint32_t* id) const {
    bool found = false;
    search(0, nodes_.size(), corner, greatest, &found, id);
    return found;
  }

  void search(size_t begin, size_t end, const point& corner, bool greatest, bool* found,
              uint32_t* id) const {
    if (begin >= end) return;
    const size_t middle = begin + (end - begin) / 2;
    const node& n = nodes_[middle];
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
    if (at_below && (!*found || (greatest ? n.id > *id : n.id < *id))) {
      *found = true;
      *id = n.id;
    }
    // The half whose best id is better first, so that the other is more often passed over.
    const size_t left = child_of(begin, middle), right = child_of(middle + 1, end);
    const bool right_first =
        left != none && right != none &&
        (greatest ? nodes_[right].greatest_id > nodes_[left].greatest_id
                  : nodes_[right].least_id < nodes_[left].least_id);
    if (right_first) {
      search(middle + 1, end, corner, greatest, found, id);
      search(begin, middle, corner, greatest, found, id);
    } else {
      search(begin, middle, corner, greatest, found, id);
      search(middle + 1, end, corner, greatest, found, id);
    }
  }

  std::vector<node> nodes_;
};

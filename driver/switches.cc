// Liveness of switches, decided for all switches in one backward pass.
#include "driver/switches.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "driver/driver_state.h"

namespace {

// Decides which switches a later one overrides, walking the list once from the end and caching the
// result until a reset or a change in the switch count. An earlier -O switch loses to any later
// one; a W, f or m switch loses to its later opposite.
std::vector<bool> cancelled;
bool computed = false;

void compute_cancellations() {
  const auto& sw = driver.switches;
  cancelled.assign(sw.size(), false);
  std::unordered_set<std::string> later;
  bool later_O = false;
  for (size_t i = sw.size(); i-- > 0;) {
    const std::string& t = sw[i].part1;
    if (!t.empty()) {
      char c = t[0];
      if (c == 'O') {
        cancelled[i] = later_O;
        later_O = true;
      } else if (c == 'W' || c == 'f' || c == 'm') {
        if (t.compare(1, 3, "no-") == 0) {
          // Only later switches are in the set: for "fpic", "fno-pic" the first is cancelled and
          // the second stays.
          cancelled[i] = later.count(std::string(1, c) + t.substr(4)) > 0;
        } else {
          cancelled[i] = later.count(std::string(1, c) + "no-" + t.substr(1)) > 0;
        }
      }
    }
    later.insert(t);
  }
  computed = true;
}

}  // namespace

unsigned switch_generation = 0;

void reset_switch_liveness() {
  computed = false;
  ++switch_generation;
}

bool switch_still_live(int switchnum, int prefix_length) {
  // Prefixes of at most one character skip the check, so even cancelled switches count as live
  // there.
  if (prefix_length >= 0 && prefix_length <= 1) return true;
  switch_record& sw = driver.switches[switchnum];
  if (sw.live_cond != SWITCH_UNKNOWN) return sw.live_cond > 0;
  if (!computed || cancelled.size() != driver.switches.size()) compute_cancellations();
  if (cancelled[switchnum]) {
    sw.live_cond = SWITCH_CANCELLED;
    sw.validated = true;
    return false;
  }
  sw.live_cond = SWITCH_LIVE;
  return true;
}

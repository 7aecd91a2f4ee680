// The processor time this process has used so far. Tests that guard against work growing
// faster than its input bound this rather than the time on the clock: a machine busy with
// other work stretches the clock, not the work, and a correct test must pass there too.
#pragma once

#include <ctime>

inline double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

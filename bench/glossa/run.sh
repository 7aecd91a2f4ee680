#!/bin/sh
# Filters 1,000,000 generated names through glossa five times and prints names per second
# (the median, with the least and greatest; the target is at least 2,000,000), then the first
# half of them, and time(full)/time(half) (linear scaling gives 2; the target is at most 2.2),
# each the best of three runs. With a BASELINE glossa (another build) the two run in turn and
# the median of the pairwise speed-ups is printed too.
# Usage: run.sh GLOSSA GENERATOR WORKDIR [BASELINE]
#   (defaults: build/bin/glossa, a generator built here, a temporary directory)
set -eu
glossa=${1:-build/bin/glossa}
generator=${2:-}
work=${3:-${TMPDIR:-/tmp}/glossa-bench}
baseline=${4:-}
mkdir -p "$work"
if [ -z "$generator" ]; then
  generator="$work/name_generator"
  c++ -O2 -std=c++20 -o "$generator" "$(dirname "$0")/name_generator.cc"
fi
"$generator" 1000000 > "$work/names-full.txt"
head -n 500000 "$work/names-full.txt" > "$work/names-half.txt"

. "$(dirname "$0")/../timing.sh"
filter() { "$glossa" < "$1" > "$work/out.txt"; }
filter_full() { filter "$work/names-full.txt"; }
yardstick_full() { "${baseline:-$glossa}" < "$work/names-full.txt" > "$work/out-yardstick.txt"; }

# A warm-up run so that every timing sees the same cache state.
"$glossa" < "$work/names-half.txt" > /dev/null
alternating_times 5 filter_full yardstick_full > "$work/times.txt"
full=$(best_of_three filter "$work/names-full.txt")
half=$(best_of_three filter "$work/names-half.txt")
python3 - "$full" "$half" "$baseline" $(python3 "$(dirname "$0")/../pair_summary.py" "$work/times.txt") <<'PY'
import sys
full, half = float(sys.argv[1]), float(sys.argv[2])
baseline = sys.argv[3]
t, t_min, t_max, y, y_min, y_max, r, r_min, r_max = (float(x) for x in sys.argv[4:])
rate = 1000000 / t
print("glossa: 1000000 names in %.2f s (%.2f to %.2f, median of 5): %.0f names/s (target at least 2000000): %s"
      % (t, t_min, t_max, rate, "ok" if rate >= 2000000 else "BELOW TARGET"))
if baseline:
    print("baseline %s: %.2f s (%.2f to %.2f): %.0f names/s; speed-up %.2f (%.2f to %.2f), in turn"
          % (baseline, y, y_min, y_max, 1000000 / y, 1 / r, 1 / r_max, 1 / r_min))
ratio = full / half
print("time(full)/time(half) = %.2f (target at most 2.2): %s" % (ratio, "ok" if ratio <= 2.2 else "ABOVE TARGET"))
PY

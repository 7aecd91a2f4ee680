#!/bin/sh
# Filters 1,000,000 generated names through glossa, then the first half of them, and prints
# names per second and time(full)/time(half) (linear scaling gives 2; the target is at most 2.2),
# each time the best of three runs.
# Usage: run.sh GLOSSA GENERATOR WORKDIR   (defaults: build/bin/glossa, a generator built here)
set -eu
glossa=${1:-build/bin/glossa}
generator=${2:-}
work=${3:-${TMPDIR:-/tmp}/glossa-bench}
mkdir -p "$work"
if [ -z "$generator" ]; then
  generator="$work/name_generator"
  c++ -O2 -std=c++20 -o "$generator" "$(dirname "$0")/name_generator.cc"
fi
"$generator" 1000000 > "$work/names-full.txt"
head -n 500000 "$work/names-full.txt" > "$work/names-half.txt"

. "$(dirname "$0")/../timing.sh"
filter() { "$glossa" < "$1" > "$work/out.txt"; }

# A warm-up run so that both timings see the same cache state.
"$glossa" < "$work/names-half.txt" > /dev/null
full=$(best_of_three filter "$work/names-full.txt")
half=$(best_of_three filter "$work/names-half.txt")
python3 - "$full" "$half" <<'PY'
import sys
full, half = float(sys.argv[1]), float(sys.argv[2])
print("glossa: 1000000 names in %.2f s: %.0f names/s" % (full, 1000000 / full))
ratio = full / half
print("time(full)/time(half) = %.2f (target at most 2.2): %s" % (ratio, "ok" if ratio <= 2.2 else "ABOVE TARGET"))
PY

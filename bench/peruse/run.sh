#!/bin/sh
# Shows the program headers and the section-to-segment mapping (peruse -l) of copies of cores
# of 8,192, 16,384, 32,768 and 65,536 segments (the tests' many_segments_core.py, copied by
# recast, which gives each segment's bytes a section), each the best of three runs, and
# prints the figures and time(65,536)/time(8,192): linear growth gives 8, the target is at
# most 12 (a sort's n log n stays below 10).
# Usage: run.sh PERUSE RECAST WORKDIR   (defaults: build/bin/peruse, build/bin/recast, a
# temporary directory)
set -eu
peruse=${1:-build/bin/peruse}
recast=${2:-build/bin/recast}
work=${3:-${TMPDIR:-/tmp}/peruse-bench}
here=$(dirname "$0")
tools="$here/../../tests/tools"
mkdir -p "$work"
counts="8192 16384 32768 65536"
for count in $counts; do
  if [ ! -f "$work/copy$count" ]; then
    python3 "$tools/recast/many_segments_core.py" "$work/core$count" "$count"
    "$recast" "$work/core$count" "$work/copy$count"
  fi
done

. "$here/../timing.sh"
show_mapping() {
  status=0
  "$peruse" -l "$1" > "$work/out.txt" 2> "$work/err.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "peruse failed with status $status:" >&2
    head -n 3 "$work/err.txt" >&2
    exit 1
  fi
}

# A warm-up run so that every timing sees the same cache state.
show_mapping "$work/copy8192"
times=
for count in $counts; do
  times="$times $(best_of_three show_mapping "$work/copy$count")"
done
python3 - $counts $times <<'PY'
import sys
values = sys.argv[1:]
counts = [int(v) for v in values[:len(values) // 2]]
times = [float(v) for v in values[len(values) // 2:]]
for count, seconds in zip(counts, times):
    print("peruse -l: %d segments in %.3f s: %.0f segments/s" % (count, seconds, count / seconds))
ratio = times[-1] / times[0]
print("time(%d)/time(%d) = %.2f (linear gives %d; target at most 12): %s"
      % (counts[-1], counts[0], ratio, counts[-1] // counts[0], "ok" if ratio <= 12 else "ABOVE TARGET"))
PY

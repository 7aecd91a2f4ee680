#!/bin/sh
# Shows the sizes of every member of an archive of 10,000 objects, then of one of 5,000, and
# prints members per second and time(full)/time(half) (linear scaling gives 2), each time the
# best of three runs.
# Usage: run.sh SIZE OBJECT WORKDIR   (defaults: build/bin/size, the armeb arith.o fixture,
# a temporary directory)
set -eu
size=${1:-build/bin/size}
object=${2:-tests/fixtures/armeb/arith.o}
work=${3:-${TMPDIR:-/tmp}/size-bench}
here=$(dirname "$0")
mkdir -p "$work"
python3 "$here/make_archive_input.py" "$object" 10000 "$work/full.a"
python3 "$here/make_archive_input.py" "$object" 5000 "$work/half.a"

. "$here/../timing.sh"
show_sizes() {
  status=0
  "$size" "$1" > "$work/out.txt" 2> "$work/err.txt" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "size failed with status $status:" >&2
    head -n 3 "$work/err.txt" >&2
    exit 1
  fi
}

"$size" "$work/half.a" > /dev/null 2>&1 || true
full=$(best_of_three show_sizes "$work/full.a")
half=$(best_of_three show_sizes "$work/half.a")
lines=$(wc -l < "$work/out.txt")
python3 - "$full" "$half" "$lines" <<'PY'
import sys
full, half, lines = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print("size: 10000 members in %.2f s: %.0f members/s (%d lines for 5000 members)" % (full, 10000 / full, lines))
ratio = full / half
print("time(full)/time(half) = %.2f (linear gives 2): %s" % (ratio, "ok" if ratio <= 2.3 else "ABOVE 2.3"))
PY

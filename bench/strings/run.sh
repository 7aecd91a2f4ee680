#!/bin/sh
# Scans a generated 1 GB file with strings (the whole file: it is no object) and reads it
# with cat, the two in turn seven times, and prints both times (medians, with the least and
# greatest) and the median of the pairwise ratios (the target is at most 2).
# Usage: run.sh STRINGS WORKDIR   (defaults: build/bin/strings, a temporary directory)
set -eu
strings=${1:-build/bin/strings}
work=${2:-${TMPDIR:-/tmp}/strings-bench}
here=$(dirname "$0")
mkdir -p "$work"
input="$work/input.bin"
[ -f "$input" ] || python3 "$here/make_input.py" 1024 "$input"

. "$here/../timing.sh"
scan_all() { "$strings" -t x "$input" > /dev/null; }
read_all() { cat "$input" > /dev/null; }

# Warm-up reads so that both timings see the file in the page cache.
cat "$input" > /dev/null
"$strings" "$input" > /dev/null
alternating_times 7 scan_all read_all > "$work/times.txt"
python3 - $(python3 "$here/../pair_summary.py" "$work/times.txt") <<'PY'
import sys
s, s_min, s_max, c, c_min, c_max, r, r_min, r_max = (float(x) for x in sys.argv[1:])
print("strings: 1 GiB in %.2f s (%.2f to %.2f); cat: %.2f s (%.2f to %.2f); medians of 7 runs in turn"
      % (s, s_min, s_max, c, c_min, c_max))
print("strings time / cat time = %.2f (%.2f to %.2f; target at most 2): %s"
      % (r, r_min, r_max, "ok" if r <= 2 else "ABOVE TARGET"))
PY

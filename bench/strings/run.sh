#!/bin/sh
# Scans a generated 1 GB file with strings (the whole file: it is no object) and reads it
# with cat, and prints both times (each the best of three runs) and their ratio (the target is
# at most 5).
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
scan=$(best_of_three scan_all)
read=$(best_of_three read_all)
python3 - "$scan" "$read" <<'PY'
import sys
scan, read = float(sys.argv[1]), float(sys.argv[2])
print("strings: 1 GiB in %.2f s; cat: %.2f s" % (scan, read))
ratio = scan / read
print("strings time / cat time = %.2f (target at most 5): %s" % (ratio, "ok" if ratio <= 5 else "ABOVE TARGET"))
PY

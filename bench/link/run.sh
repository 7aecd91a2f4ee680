#!/bin/sh
# Links a generated program of 2,000 objects (1,000,000 symbols, 500,000 relocations) and its
# half of 1,000 objects with the test link driver, nine times each in turn, and prints the
# median wall time of each, the median ratio of the pairs (linear gives 2; the target is at
# most 2.2), and the peak memory of the full link against the total size of its inputs (the
# target is at most 3 times).
# Usage: run.sh MOX_LINK WORKDIR
set -eu
link=$1
work=${2:-${TMPDIR:-/tmp}/link-bench}
here=$(dirname "$0")
mkdir -p "$work"
[ -f "$work/full/list" ] || python3 "$here/make_program.py" "$work/full" 2000
[ -f "$work/half/list" ] || python3 "$here/make_program.py" "$work/half" 1000
python3 "$here/measure.py" "$link" "$work"

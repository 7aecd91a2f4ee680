#!/bin/sh
# Looks up 1,000,000 addresses read from standard input in a generated program of 20,000
# functions with DWARF 2 line tables, five times, and prints addresses per second (the
# median, with the least and greatest), then the first half of them, and time(full)/
# time(half) (linear scaling gives 2; the target is at most 2.3), each the best of three
# runs. The target is three times the rate of the code before the filters flushed only before
# waiting for input: give that build as BASELINE and the two run in turn, the median of the
# pairwise speed-ups to be at least 3; without it the rate is held against 600,000 a second
# (three times the 200,000 that build answered here).
# Usage: run.sh LOCUS SIZE WORKDIR [BASELINE]   (defaults: build/bin/locus, build/bin/size, a
# temporary directory). Needs clang and ld.lld to make the program.
set -eu
locus=${1:-build/bin/locus}
size=${2:-build/bin/size}
work=${3:-${TMPDIR:-/tmp}/locus-bench}
baseline=${4:-}
here=$(dirname "$0")
mkdir -p "$work"
if [ ! -f "$work/prog" ]; then
  python3 "$here/make_inputs.py" source 20000 "$work/big.c"
  clang --target=mips-linux-gnu -gdwarf-2 -O0 -fno-addrsig -c -o "$work/big.o" "$work/big.c"
  clang --target=mips-linux-gnu -nostdlib -fuse-ld=lld -no-pie -Wl,-e,main -o "$work/prog" "$work/big.o"
fi
# The .text section's address and size, as the System V layout in hexadecimal shows them.
set -- $("$size" -A -x "$work/prog" | awk '$1 == ".text" { print $3, $2 }')
python3 "$here/make_inputs.py" addresses "$1" "$2" 1000000 "$work/addresses-full.txt"
head -n 500000 "$work/addresses-full.txt" > "$work/addresses-half.txt"

. "$here/../timing.sh"
look_up() { "$locus" -e "$work/prog" -f < "$1" > "$work/out.txt"; }
look_up_full() { look_up "$work/addresses-full.txt"; }
yardstick_full() {
  "${baseline:-$locus}" -e "$work/prog" -f < "$work/addresses-full.txt" > "$work/out-yardstick.txt"
}

# A warm-up run so that every timing sees the same cache state.
"$locus" -e "$work/prog" < "$work/addresses-half.txt" > /dev/null
alternating_times 5 look_up_full yardstick_full > "$work/times.txt"
unknown=$(grep -c '^??:0$' "$work/out.txt" || true)
full=$(best_of_three look_up "$work/addresses-full.txt")
half=$(best_of_three look_up "$work/addresses-half.txt")
python3 - "$full" "$half" "$unknown" "$baseline" $(python3 "$here/../pair_summary.py" "$work/times.txt") <<'PY'
import sys
full, half, unknown = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
baseline = sys.argv[4]
t, t_min, t_max, y, y_min, y_max, r, r_min, r_max = (float(x) for x in sys.argv[5:])
rate = 1000000 / t
print("locus: 1000000 addresses in %.2f s (%.2f to %.2f, median of 5): %.0f addresses/s (%d answers ??:0)"
      % (t, t_min, t_max, rate, unknown))
if baseline:
    speedup = 1 / r
    print("baseline %s: %.2f s (%.2f to %.2f): %.0f addresses/s; speed-up %.2f (%.2f to %.2f), in turn (target at least 3): %s"
          % (baseline, y, y_min, y_max, 1000000 / y, speedup, 1 / r_max, 1 / r_min,
             "ok" if speedup >= 3 else "BELOW TARGET"))
else:
    print("target at least 600000 addresses/s: %s" % ("ok" if rate >= 600000 else "BELOW TARGET"))
ratio = full / half
print("time(full)/time(half) = %.2f (target at most 2.3): %s" % (ratio, "ok" if ratio <= 2.3 else "ABOVE TARGET"))
PY

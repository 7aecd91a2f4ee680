#!/bin/sh
# Looks up 1,000,000 addresses read from standard input in a generated program of 20,000
# functions with DWARF 2 line tables, then the first half of them, and prints addresses per
# second and time(full)/time(half) (linear scaling gives 2; the target is at most 2.3), each
# time the best of three runs.
# Usage: run.sh LOCUS SIZE WORKDIR   (defaults: build/bin/locus, build/bin/size, a temporary
# directory). Needs clang and ld.lld to make the program.
set -eu
locus=${1:-build/bin/locus}
size=${2:-build/bin/size}
work=${3:-${TMPDIR:-/tmp}/locus-bench}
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

# A warm-up run so that both timings see the same cache state.
"$locus" -e "$work/prog" < "$work/addresses-half.txt" > /dev/null
full=$(best_of_three look_up "$work/addresses-full.txt")
half=$(best_of_three look_up "$work/addresses-half.txt")
unknown=$(grep -c '^??:0$' "$work/out.txt" || true)
python3 - "$full" "$half" "$unknown" <<'PY'
import sys
full, half, unknown = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print("locus: 1000000 addresses in %.2f s: %.0f addresses/s (%d of the last run's answers ??:0)"
      % (full, 1000000 / full, unknown))
ratio = full / half
print("time(full)/time(half) = %.2f (target at most 2.3): %s" % (ratio, "ok" if ratio <= 2.3 else "ABOVE TARGET"))
PY

#!/bin/sh
# Converts the stabs of an object with 100,000 generated stabs, then of one with twice as
# many, and prints stabs per second and time(full)/time(half) (linear scaling gives 2; the
# target is at most 2.2), each time the best of three runs.
# Usage: run.sh RECAST FIXTURE WORKDIR   (defaults: build/bin/recast,
# tests/fixtures/armeb/arith.o, a temporary directory).
set -eu
recast=${1:-build/bin/recast}
fixture=${2:-tests/fixtures/armeb/arith.o}
work=${3:-${TMPDIR:-/tmp}/debug-bench}
here=$(dirname "$0")
mkdir -p "$work"
for n in 100000 200000; do
  if [ ! -f "$work/in-$n.o" ]; then
    python3 "$here/make_input.py" "$n" "$work/$n.stab" "$work/$n.stabstr" > /dev/null
    "$recast" --add-section ".stab=$work/$n.stab" --add-section ".stabstr=$work/$n.stabstr" \
      "$fixture" "$work/in-$n.o"
  fi
done

. "$here/../timing.sh"
convert() { "$recast" --debugging "$work/in-$1.o" "$work/out-$1.o"; }

# A warm-up run so that both timings see the same cache state.
convert 100000
half=$(best_of_three convert 100000)
full=$(best_of_three convert 200000)
# Processor time as well: on a shared machine it is the steadier figure.
python3 - "$recast" "$work" "$full" "$half" <<'PY'
import resource, subprocess, sys
recast, work, full, half = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])

def cpu(n):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([recast, "--debugging", f"{work}/in-{n}.o", f"{work}/out-{n}.o"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

cpu_half = min(cpu(100000) for _ in range(3))
cpu_full = min(cpu(200000) for _ in range(3))
print("recast --debugging: 200000 stabs in %.2f s: %.0f stabs/s; 100000 stabs in %.2f s"
      % (full, 200000 / full, half))
print("processor time: 200000 stabs %.2f s, 100000 stabs %.2f s" % (cpu_full, cpu_half))
for name, ratio in (("wall", full / half), ("processor", cpu_full / cpu_half)):
    print("time(full)/time(half), %s time = %.2f (target at most 2.2): %s"
          % (name, ratio, "ok" if ratio <= 2.2 else "ABOVE TARGET"))
PY

#!/bin/sh
# Converts the stabs of an object with 100,000 generated stabs, then of one with twice as
# many, and prints stabs per second and time(full)/time(half) (linear scaling gives 2; the
# target is at most 2.2). Fifteen runs of each size, taken in turn so that both sizes meet the
# same load on a shared machine; the times shown are the least, the ratio the median of the
# fifteen pairs.
# The writing walk's comparison of classes keeps the pairs it met for the pass only when it
# outgrows a quick run. When every comparison kept them, an object of 40,000 units each
# defining an alike struct that holds a pointer to itself, with a typedef of it, took 1.65
# times the user time of the code before comparisons kept pairs (peak 124 against 104 MiB;
# 1.6 to 1.8 times at 10,000 to 160,000 units). The quick run alone brought that to 1.13 to
# 1.17 times; the rest lay in the stabs writer, which writes more since and kept a node per
# type number, name and file in standard hash containers. With its tables flat arrays found by
# open addressing, the same object takes 0.37 times that user time (cpu 0.42, peak 99 against
# 104 MiB), 0.69 at 10,000 and 0.42 at 160,000 units (peak 370 against 387 MiB). On this
# benchmark's input: 0.82 at 100,000 stabs and 0.63 at 200,000 (peak 37 against 43 MiB).
# Medians of 11 paired runs pinned to one core of a shared 8-core machine.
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

python3 - "$recast" "$work" <<'PY'
import resource, subprocess, sys, time
recast, work = sys.argv[1], sys.argv[2]

def run(n):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([recast, "--debugging", f"{work}/in-{n}.o", f"{work}/out-{n}.o"], check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

run(100000)  # warm-up, so that both sizes see the same cache state
runs = [(run(100000), run(200000)) for _ in range(15)]
half_wall, full_wall = (min(r[i][0] for r in runs) for i in (0, 1))
half_cpu, full_cpu = (min(r[i][1] for r in runs) for i in (0, 1))
print("recast --debugging: 200000 stabs in %.2f s: %.0f stabs/s; 100000 stabs in %.2f s"
      % (full_wall, 200000 / full_wall, half_wall))
print("processor time: 200000 stabs %.2f s, 100000 stabs %.2f s" % (full_cpu, half_cpu))
# The ratio is taken pair by pair and its median quoted: a slow or a lucky run moves neither.
for name, i in (("wall", 0), ("processor", 1)):
    ratios = sorted(r[1][i] / r[0][i] for r in runs)
    median = ratios[len(ratios) // 2]
    print("time(full)/time(half), %s time: median %.2f (min %.2f, max %.2f; target at most 2.2): %s"
          % (name, median, ratios[0], ratios[-1], "ok" if median <= 2.2 else "ABOVE TARGET"))
PY

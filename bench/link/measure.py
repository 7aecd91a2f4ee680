#!/usr/bin/env python3
"""Runs the link benchmark's two links in turn, nine times each, and prints the figures (see run.sh).
Usage: measure.py MOX_LINK WORKDIR"""
import os
import statistics
import subprocess
import sys
import time

PAIRS = 9


def run(link, work, size):
    listing = os.path.join(work, size, "list")
    with open(listing) as f:
        inputs = f.read().split()
    output = os.path.join(work, size + ".out")
    start = time.monotonic()
    process = subprocess.Popen([link, "-o", output] + inputs, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit("link of %s failed (status %d)" % (size, status))
    total = sum(os.path.getsize(p) for p in inputs)
    cpu = usage.ru_utime + usage.ru_stime
    return elapsed, usage.ru_maxrss * 1024, total, len(inputs), cpu


def main():
    link, work = sys.argv[1], sys.argv[2]
    # The two links run in turn (half, full, half, full, ...), so that a pair shares the
    # machine's load of the moment; the ratio is the median of the pairs' ratios.
    pairs = [(run(link, work, "half"), run(link, work, "full")) for _ in range(PAIRS)]
    figures = {}
    for k, size in enumerate(("half", "full")):
        runs = [p[k] for p in pairs]
        walls = sorted(r[0] for r in runs)
        wall = statistics.median(walls)
        peak = max(r[1] for r in runs)
        total, count = runs[0][2], runs[0][3]
        cpu = statistics.median(r[4] for r in runs)
        figures[size] = (wall, peak, total, cpu)
        print("link %-4s %5d objects, inputs %6.1f MB: wall %6.2f s (%.2f to %.2f), cpu %6.2f s,"
              " peak %6.1f MB" % (size, count, total / 1e6, wall, walls[0], walls[-1], cpu,
                                  peak / 1e6))
    ratios = sorted(p[1][0] / p[0][0] for p in pairs)
    cpu_ratio = statistics.median(p[1][4] / p[0][4] for p in pairs)
    ratio = statistics.median(ratios)
    memory = figures["full"][1] / figures["full"][2]
    # On a loaded machine the processor time is the steadier figure; it is printed beside.
    print("cpu(full)/cpu(half) = %.2f (median of %d pairs)" % (cpu_ratio, PAIRS))
    print("time(full)/time(half) = %.2f (%.2f to %.2f, median of %d pairs; at most 2.2): %s"
          % (ratio, ratios[0], ratios[-1], PAIRS, "ok" if ratio <= 2.2 else "ABOVE"))
    print("peak memory / input size = %.2f (at most 3): %s" % (memory, "ok" if memory <= 3 else "ABOVE"))


main()

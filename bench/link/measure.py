#!/usr/bin/env python3
"""Runs the link benchmark's two links three times each and prints the figures (see run.sh).
Usage: measure.py MOX_LINK WORKDIR"""
import os
import subprocess
import sys
import time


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
    return elapsed, usage.ru_maxrss * 1024, total, len(inputs)


def main():
    link, work = sys.argv[1], sys.argv[2]
    figures = {}
    for size in ("half", "full"):
        runs = [run(link, work, size) for _ in range(3)]
        wall = min(r[0] for r in runs)
        peak = max(r[1] for r in runs)
        total, count = runs[0][2], runs[0][3]
        figures[size] = (wall, peak, total)
        print("link %-4s %5d objects, inputs %6.1f MB: wall %6.2f s (worst %6.2f s), peak %6.1f MB"
              % (size, count, total / 1e6, wall, max(r[0] for r in runs), peak / 1e6))
    ratio = figures["full"][0] / figures["half"][0]
    memory = figures["full"][1] / figures["full"][2]
    print("time(full)/time(half) = %.2f (at most 2.2): %s" % (ratio, "ok" if ratio <= 2.2 else "ABOVE"))
    print("peak memory / input size = %.2f (at most 3): %s" % (memory, "ok" if memory <= 3 else "ABOVE"))


main()

#!/usr/bin/env python3
"""Runs the benchmark's commands (one per line on standard input, run in the work directory;
"recast" stands for the program under test) three times each and prints, per command, the
best wall time with the spread of the three, the best processor time (user + system), the peak
memory, then the ratios the benchmark is judged by. Wall time is what the targets speak of;
on a machine that others load, processor time is the steadier figure and is printed beside."""

import os
import subprocess
import sys
import time

RUNS = 3


# A child forked from this interpreter inherits its resident size as the start of its peak, so
# the peak is taken from /usr/bin/time where it is installed, whose own child starts small.
TIME_PROGRAM = "/usr/bin/time"


def run(argv, cwd):
    peak_file = os.path.join(cwd, ".peak")
    timed = os.access(TIME_PROGRAM, os.X_OK)
    if timed:
        argv = [TIME_PROGRAM, "-f", "%M", "-o", peak_file] + argv
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        return None
    peak = usage.ru_maxrss * 1024
    if timed:
        with open(peak_file) as f:
            peak = int(f.read().split()[-1]) * 1024
        os.unlink(peak_file)
    return elapsed, usage.ru_utime + usage.ru_stime, peak


def main():
    recast, work = sys.argv[1], sys.argv[2]
    results = {}
    for line in sys.stdin.read().splitlines():
        words = line.split()
        if not words:
            continue
        argv = [recast if words[0] == "recast" else words[0]] + words[1:]
        # Best of three runs, so that a cold cache does not decide.
        runs = [run(argv, work) for _ in range(RUNS)]
        if None in runs:
            print("%-40s failed" % " ".join(words))
            continue
        walls = [r[0] for r in runs]
        wall, cpu = min(walls), min(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        source = words[-2]  # every command ends with its input and output
        size = os.path.getsize(os.path.join(work, source))
        results[source + (" (cp)" if words[0] == "cp" else "")] = (wall, cpu, peak, size)
        print("%-40s wall %7.3f s (spread %.3f)  cpu %7.3f s  peak %7.1f MB  input %7.1f MB" % (
            " ".join(words), wall, max(walls) - wall, cpu, peak / 1e6, size / 1e6))

    def have(*names):
        return all(name in results for name in names)

    def ratio(a, b):
        return "%.2f (cpu %.2f)" % (results[a][0] / results[b][0],
                                    results[a][1] / max(results[b][1], 1e-3))

    if have("contents.o (cp)", "contents.o"):
        print("recast/cp time, 200 MB contents:          %s (target <= 3)" % ratio(
            "contents.o", "contents.o (cp)"))
    if have("symbols-full.o", "symbols-half.o"):
        print("time(full)/time(half), symbol-heavy:      %s (target <= 2.3)" % ratio(
            "symbols-full.o", "symbols-half.o"))
    if have("members.a"):
        print("archive of 10,000 members:                %.3f s (cpu %.3f s), %.3f ms a member" % (
            results["members.a"][0], results["members.a"][1], results["members.a"][0] / 10.0))
    for name in ("contents.o", "symbols-full.o", "members.a"):
        if have(name):
            print("peak memory / input size, %-15s %.2f" % (
                name + ":", results[name][2] / results[name][3]))


if __name__ == "__main__":
    main()

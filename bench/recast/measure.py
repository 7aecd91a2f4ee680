#!/usr/bin/env python3
"""Runs the benchmark's commands (one per line on standard input, run in the work directory;
"recast" stands for the program under test) and prints wall time and peak memory of each,
then the ratios the benchmark is judged by."""

import os
import resource
import subprocess
import sys
import time


def run(argv, cwd):
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        return None
    return elapsed, usage.ru_maxrss * 1024


def main():
    recast, work = sys.argv[1], sys.argv[2]
    results = {}
    for line in sys.stdin.read().splitlines():
        words = line.split()
        if not words:
            continue
        argv = [recast if words[0] == "recast" else words[0]] + words[1:]
        # Best of three runs, so that a cold cache does not decide.
        runs = [run(argv, work) for _ in range(3)]
        if None in runs:
            print("%-28s failed" % " ".join(words))
            continue
        best = min(runs)
        source = words[-2]  # every command ends with its input and output
        size = os.path.getsize(os.path.join(work, source))
        results[source + (" (cp)" if words[0] == "cp" else "")] = (best[0], best[1], size)
        print("%-28s %8.3f s  peak %8.1f MB  input %8.1f MB  peak/input %.2f" % (
            " ".join(words), best[0], best[1] / 1e6, size / 1e6, best[1] / size))
    def have(*names):
        return all(name in results for name in names)

    if have("contents.o (cp)", "contents.o"):
        print("recast/cp time, 200 MB contents:          %.2f (target <= 3)" % (
            results["contents.o"][0] / results["contents.o (cp)"][0]))
    if have("symbols-full.o", "symbols-half.o"):
        print("time(full)/time(half), symbol-heavy:      %.2f (target <= 2.3)" % (
            results["symbols-full.o"][0] / results["symbols-half.o"][0]))
    for name in ("contents.o", "symbols-full.o", "members.a"):
        if have(name):
            print("peak memory / input size, %-15s %.2f" % (
                name + ":", results[name][1] / results[name][2]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the benchmark's commands (one per line on standard input, run in the work directory;
"recast" stands for the program under test, "recast-strip" for its strip mode beside it)
several times each and prints, per command, the
best wall time with the spread of the runs, the best processor time (user + system), the peak
memory, then the figures the benchmark is judged by, each beside its target.

Each command runs its rounds one after another and the least time counts, so that neither a
cold cache nor the memory another command left behind decides. Wall time is what the targets
speak of; on a machine that others load, processor time is the steadier figure and is printed
beside."""

import os
import resource
import subprocess
import sys
import time

ROUNDS = 5

# Targets of the symbol-heavy copy: time against cp of the same file, time at full size against
# half size (no step worse than linear), and peak memory against the input's size.
SYMBOLS_TO_CP = 15.0
FULL_TO_HALF = 2.1
PEAK_TO_INPUT = 1.5
# Targets of the objects of many sections: time at four times the sections (linear gives 4),
# and peak memory against the input's size.
MANY_SECTIONS_STEP = 5.0
MANY_SECTIONS_PEAK = 12.0


def run(argv, cwd):
    """Wall seconds, processor seconds and peak resident bytes of one run, or None.

    The peak is the child's own maximum resident size as the kernel accounts it when the
    child is reaped. A child starts from the size of this interpreter at the moment it is
    started, so no peak below that floor (printed with the results) can be seen."""
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=cwd)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        return None
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def verdict(value, target):
    return "met" if value <= target else "NOT MET"


def main():
    recast, work = sys.argv[1], sys.argv[2]
    commands = []
    for line in sys.stdin.read().splitlines():
        words = line.split()
        if words:
            commands.append(words)
    runs = {i: [] for i in range(len(commands))}
    failed = set()
    strip = os.path.join(os.path.dirname(recast), "recast-strip")
    tools = {"recast": recast, "recast-strip": strip}
    for i, words in enumerate(commands):
        argv = [tools.get(words[0], words[0])] + words[1:]
        for _ in range(ROUNDS):
            result = run(argv, work)
            if result is None:
                failed.add(i)
                break
            runs[i].append(result)

    results = {}
    for i, words in enumerate(commands):
        if i in failed:
            print("%-44s failed" % " ".join(words))
            continue
        walls = [r[0] for r in runs[i]]
        wall, cpu = min(walls), min(r[1] for r in runs[i])
        peak = max(r[2] for r in runs[i])
        # Every command ends with its input and output, but strip mode's with -o OUTPUT INPUT.
        source = words[-1] if words[0] == "recast-strip" else words[-2]
        size = os.path.getsize(os.path.join(work, source))
        suffix = {"cp": " (cp)", "recast-strip": " (strip)"}.get(words[0], "")
        results[source + suffix] = (wall, cpu, peak, size)
        print("%-44s wall %7.3f s (spread %.3f)  cpu %7.3f s  peak %7.1f MB  input %7.1f MB" % (
            " ".join(words), wall, max(walls) - wall, cpu, peak / 1e6, size / 1e6))
    floor = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print("(best of %d rounds; no peak below %.1f MB, the measuring script's own size, can be seen)"
          % (ROUNDS, floor / 1e6))

    def have(*names):
        return all(name in results for name in names)

    def ratios(a, b):
        return (results[a][0] / results[b][0], results[a][1] / max(results[b][1], 1e-3))

    if have("contents.o (cp)", "contents.o"):
        wall, cpu = ratios("contents.o", "contents.o (cp)")
        print("recast/cp time, 200 MB contents:           %6.2f (cpu %.2f)  target <= 3: %s" % (
            wall, cpu, verdict(wall, 3)))
    if have("symbols-full.o (cp)", "symbols-full.o"):
        wall, cpu = ratios("symbols-full.o", "symbols-full.o (cp)")
        print("recast/cp time, symbol-heavy:              %6.2f (cpu %.2f)  target <= %g: %s" % (
            wall, cpu, SYMBOLS_TO_CP, verdict(wall, SYMBOLS_TO_CP)))
    if have("symbols-full.o", "symbols-half.o"):
        wall, cpu = ratios("symbols-full.o", "symbols-half.o")
        print("time(full)/time(half), symbol-heavy:       %6.2f (cpu %.2f)  target <= %g: %s" % (
            wall, cpu, FULL_TO_HALF, verdict(wall, FULL_TO_HALF)))
    if have("symbols-full.o"):
        ratio = results["symbols-full.o"][2] / results["symbols-full.o"][3]
        print("peak memory / input size, symbol-heavy:    %6.2f             target <= %g: %s" % (
            ratio, PEAK_TO_INPUT, verdict(ratio, PEAK_TO_INPUT)))
    if have("members.a"):
        print("archive of 10,000 members:                 %.3f s (cpu %.3f s), %.3f ms a member" % (
            results["members.a"][0], results["members.a"][1], results["members.a"][0] / 10.0))
    for mode, suffix in (("recast", ""), ("strip", " (strip)")):
        for small, big, what in (
                ("sections-65536.o", "sections-262144.o", "262,144/65,536 sections"),
                ("groups-16384.o", "groups-65536.o", "65,536/16,384 groups")):
            if have(small + suffix, big + suffix):
                wall, cpu = ratios(big + suffix, small + suffix)
                print("time %s, %-7s %6.2f (cpu %.2f)  target <= %g: %s" % (
                    what, mode + ":", wall, cpu, MANY_SECTIONS_STEP,
                    verdict(wall, MANY_SECTIONS_STEP)))
        for name in ("sections-262144.o", "groups-65536.o"):
            if have(name + suffix):
                ratio = results[name + suffix][2] / results[name + suffix][3]
                print("peak memory / input size, %s, %-7s %6.2f             target <= %g: %s" % (
                    name[:-2], mode + ":", ratio, MANY_SECTIONS_PEAK,
                    verdict(ratio, MANY_SECTIONS_PEAK)))
    for name in ("contents.o", "members.a"):
        if have(name):
            print("peak memory / input size, %-17s %6.2f" % (
                name + ":", results[name][2] / results[name][3]))


if __name__ == "__main__":
    main()

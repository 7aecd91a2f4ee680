#!/usr/bin/env python3
"""Runs the virtual-table benchmark's links in pairs, in turn, and prints the figures (see
run_vtables.sh).
Usage: measure_vtables.py MOX_LINK WORKDIR"""
import os
import statistics
import subprocess
import sys
import time

PAIRS = 7


def run(link, work, arguments):
    """Wall and processor seconds of one link, which must succeed."""
    start = time.monotonic()
    process = subprocess.Popen([link] + arguments, cwd=work, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit("link %s failed (status %d)" % (" ".join(arguments), status))
    return elapsed, usage.ru_utime + usage.ru_stime


def spread(values, form):
    values = sorted(values)
    return (form + " (" + form + " to " + form + ")") % (statistics.median(values), values[0],
                                                        values[-1])


def compare(link, work, title, a_name, a_arguments, b_name, b_arguments):
    """Runs A and B in turn PAIRS times and prints their medians and the median of the
    pairwise ratios A/B, wall and processor time; the processor time is the steadier figure
    on a loaded machine. Returns the median processor-time ratio."""
    pairs = [(run(link, work, a_arguments), run(link, work, b_arguments)) for _ in range(PAIRS)]
    print(title)
    for name, k in ((a_name, 0), (b_name, 1)):
        print("  %-36s wall %s s, cpu %s s" % (name, spread([p[k][0] for p in pairs], "%.3f"),
                                                spread([p[k][1] for p in pairs], "%.3f")))
    wall = [p[0][0] / p[1][0] for p in pairs]
    cpu = [p[0][1] / p[1][1] for p in pairs]
    print("  ratio: wall %s, cpu %s (medians of %d pairs)"
          % (spread(wall, "%.2f"), spread(cpu, "%.2f"), PAIRS))
    return statistics.median(cpu)


def main():
    link, work = sys.argv[1], sys.argv[2]
    gc = ["--gc-sections", "-o", "out"]
    compare(link, work,
            "400 tables, 8,000 records each (3,200,000), 8,000 fillers, --gc-sections:",
            "with the records (records.o)", gc + ["records.o"],
            "without (records-none.o)", gc + ["records-none.o"])
    compare(link, work,
            "the same without --gc-sections (the relocation scan, no collection):",
            "with the records", ["-o", "out", "records.o"],
            "without", ["-o", "out", "records-none.o"])
    for kind, where in (("distinct", "each in a section of its own"),
                        ("one-section", "all in one section")):
        growth = compare(link, work,
                         "tables with a record each, sharing one parent, %s, --gc-sections:"
                         % where,
                         "16,000 tables (%s-16000.o)" % kind, gc + ["%s-16000.o" % kind],
                         "8,000 tables (%s-8000.o)" % kind, gc + ["%s-8000.o" % kind])
        print("cpu(16,000 tables)/cpu(8,000 tables) = %.2f (linear gives 2; at most 2.2): %s"
              % (growth, "ok" if growth <= 2.2 else "ABOVE"))


main()

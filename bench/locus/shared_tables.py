#!/usr/bin/env python3
"""Growth of one locus lookup with the number of compilation units that share one
abbreviation table: programs of N = 4,000, 16,000 and 64,000 functions, ten to a unit, every
unit naming the one table, which holds a code of its own for each function (made by
tests/tools/locus/unit_program.py, "shared"). The lookup is of the last function's inlined
code, so it reads every unit. Per size: the file's size, the best wall and processor time of
three runs and the peak memory; then, from each size to the next (four times the file), the
ratios of time and of peak memory. Growth with the file gives ratios near 4; a table built
anew for every unit gives 16 (units x codes).

Usage: shared_tables.py LOCUS WORKDIR
"""

import os
import subprocess
import sys
import time

SIZES = (4000, 16000, 64000)
ROUNDS = 3
GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                         "tools", "locus", "unit_program.py")


def run(argv, stdin=None, stdout=None):
    """Wall seconds, processor seconds and peak resident bytes of one run, reading the file
    `stdin` (or nothing) and writing `stdout` (or nowhere)."""
    with open(stdin or os.devnull) as source, open(stdout or os.devnull, "w") as sink:
        start = time.monotonic()
        process = subprocess.Popen(argv, stdin=source, stdout=sink)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.monotonic() - start
    if status != 0:
        raise SystemExit("%s failed (status %d)" % (" ".join(argv), status))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    locus, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    figures = []
    for n in SIZES:
        program = os.path.join(work, "shared-%d" % n)
        if not os.path.exists(program):
            subprocess.run([sys.executable, GENERATOR, str(n), "shared", program], check=True)
        last = "%#x" % (0x10000 + 16 * (n - 1) + 8)
        runs = [run([locus, "-e", program, "-f", "-i", last]) for _ in range(ROUNDS)]
        wall, cpu = min(r[0] for r in runs), min(r[1] for r in runs)
        peak = max(r[2] for r in runs)
        size = os.path.getsize(program)
        figures.append((wall, cpu, peak))
        print("N = %6d: %5d units, file %6.2f MB: wall %7.3f s, cpu %7.3f s, peak %7.1f MB" % (
            n, n // 10, size / 1e6, wall, cpu, peak / 1e6))
    for (a, b, n) in zip(figures, figures[1:], SIZES[1:]):
        print("to N = %6d (x4 file): time x%.2f (cpu x%.2f), peak memory x%.2f" % (
            n, b[0] / a[0], b[1] / max(a[1], 1e-3), b[2] / a[2]))
    print("(best of %d runs; growth with the file gives about x4, units x codes x16)" % ROUNDS)


if __name__ == "__main__":
    main()

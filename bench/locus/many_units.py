#!/usr/bin/env python3
"""Growth of locus with the number of compilation units it looks addresses up in: programs of
N = 16,000, 32,000 and 64,000 DWARF 2 units of one 16-byte function each, all naming one
abbreviation table (made by tests/tools/locus/many_units.py, "plain"), asked about one
address in each unit, in ascending and in descending order, with -f. Per size and order: the
best wall and processor time of three runs; then, per order, the ratio of the times from
16,000 to 64,000 units. A lookup that finds the unit through an index grows with the file:
a ratio near 4; one that walks the units read so far grows with its square: near 16.

With BASELINE (another build of locus), the same figures for it, and its answers must be the
same.

Usage: many_units.py LOCUS WORKDIR [BASELINE]
"""

import os
import subprocess
import sys

from shared_tables import run

SIZES = (16000, 32000, 64000)
ORDERS = ("ascending", "descending")
ROUNDS = 3
GENERATOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                         "tools", "locus", "many_units.py")


def inputs(work, n):
    program = os.path.join(work, "units-%d" % n)
    if not os.path.exists(program):
        subprocess.run([sys.executable, GENERATOR, "plain", str(n), program], check=True,
                       stdout=subprocess.DEVNULL)
    addresses = ["%#x\n" % (0x10000 + 16 * k + 4) for k in range(n)]
    paths = {}
    for order in ORDERS:
        paths[order] = os.path.join(work, "units-%d.%s" % (n, order))
        with open(paths[order], "w") as out:
            out.write("".join(addresses if order == "ascending" else reversed(addresses)))
    return program, paths


def measure(locus, label, work, programs):
    figures = {}
    for n in SIZES:
        program, paths = programs[n]
        for order in ORDERS:
            answers = os.path.join(work, "answers-%s-%d-%s" % (label, n, order))
            runs = [run([locus, "-f", "-e", program], paths[order], answers)[:2]
                    for _ in range(ROUNDS)]
            wall, cpu = min(r[0] for r in runs), min(r[1] for r in runs)
            figures[n, order] = (wall, cpu)
            print("%s: N = %6d units, %-10s: wall %7.3f s, cpu %7.3f s" % (
                label, n, order, wall, cpu))
    for order in ORDERS:
        a, b = figures[SIZES[0], order], figures[SIZES[-1], order]
        print("%s: %s, from %d to %d units (x4): time x%.2f (cpu x%.2f); near-linear is 4" % (
            label, order, SIZES[0], SIZES[-1], b[0] / a[0], b[1] / max(a[1], 1e-3)))


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    locus, work = sys.argv[1], sys.argv[2]
    baseline = sys.argv[3] if len(sys.argv) == 4 else None
    os.makedirs(work, exist_ok=True)
    programs = {n: inputs(work, n) for n in SIZES}
    measure(locus, "locus", work, programs)
    if baseline:
        measure(baseline, "baseline", work, programs)
        for n in SIZES:
            for order in ORDERS:
                ours = os.path.join(work, "answers-locus-%d-%s" % (n, order))
                theirs = os.path.join(work, "answers-baseline-%d-%s" % (n, order))
                with open(ours) as a, open(theirs) as b:
                    if a.read() != b.read():
                        raise SystemExit("%s and %s differ" % (ours, theirs))
        print("the answers of both builds are the same")
    print("(best of %d runs)" % ROUNDS)


if __name__ == "__main__":
    main()

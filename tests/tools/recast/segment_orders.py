#!/usr/bin/env python3
"""Copies programs of three load segments over three sections, of shapes drawn from a seeded
generator (each segment over one to three consecutive sections, with flags of its own, so that
some hold the same sections and some overlap in part), once for every order of their program
headers, and checks with the independent ELF parser that each copy keeps every segment's bytes
and that the copies of one program, and what they print, differ in nothing but that order. A layout that took the
first of equal segments by header order to place the bytes would fail the second check.

Section k is 4 bytes, 0x5ec00000 + k, at address 0x10000 + 4 * k and offset 0x100 + 4 * k.

Usage: segment_orders.py RECAST SEED PROGRAMS
"""
import io
import itertools
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402
from elftools.elf.elffile import ELFFile  # noqa: E402

BASE, DATA = 0x10000, 0x100


def build(segments, path):
    elf = Elf(type=2, flags=0x05000000, entry=BASE)
    for k in range(3):
        elf.add(Section("s%d" % k, 1, struct.pack(">I", 0x5ec00000 + k), 7, BASE + 4 * k,
                        align=4, offset=DATA + 4 * k))
    for first, count, flags in segments:
        elf.segments.append(Segment(1, flags, offset=DATA + 4 * first, vaddr=BASE + 4 * first,
                                    filesz=4 * count, memsz=4 * count, align=4))
    with open(path, "wb") as f:
        f.write(elf.build())


def segments_of(path):
    with open(path, "rb") as f:
        raw = f.read()
    headers = []
    for s in ELFFile(io.BytesIO(raw)).iter_segments():
        h = s.header
        headers.append((h.p_type, h.p_flags, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz,
                        raw[h.p_offset:h.p_offset + h.p_filesz]))
    return headers


def main():
    recast, seed, programs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    draw = random.Random(seed)
    failures = 0
    for _ in range(programs):
        shape = []
        for _ in range(3):
            first = draw.randrange(3)
            shape.append((first, draw.randrange(1, 4 - first), draw.choice([5, 6, 7])))
        copies = []
        for order in itertools.permutations(range(3)):
            build([shape[k] for k in order], "in.elf")
            run = subprocess.run([recast, "in.elf", "out.elf"], capture_output=True, text=True)
            if run.returncode != 0:
                print(f"{shape} in order {order}: status {run.returncode}, {run.stderr.strip()}")
                failures += 1
                continue
            before, after = segments_of("in.elf"), segments_of("out.elf")
            if [(h[0], h[1], h[2], h[4], h[6]) for h in after] != \
               [(h[0], h[1], h[2], h[4], h[6]) for h in before]:
                print(f"{shape} in order {order}: the segments' bytes or headers changed")
                failures += 1
            # A section no segment holds is warned of, whatever the order.
            copies.append((sorted(after), run.stderr))
        if any(copy != copies[0] for copy in copies):
            print(f"{shape}: the copies differ with the order of the program headers")
            failures += 1
    if failures == 0:
        print(f"{programs} programs in every order of their headers: each copy keeps every "
              "segment's bytes, the same whatever the order")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

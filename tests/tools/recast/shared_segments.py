#!/usr/bin/env python3
"""Writes a big-endian ARM program (ELF32, ET_EXEC) of COUNT load segments that share their
bytes, in one of these shapes:

  same         COUNT sections; every load segment holds all of them (COUNT identical
               segments over the same bytes).
  one-address  COUNT sections, all at run address 0x10000; load segment k holds the bytes of
               section k at that address (each segment lies over every section's address, and
               over the bytes of its own).
  far-loads    as one-address, with load segment k at physical address 0x800000 + 4 *
               (COUNT - 1 - k): the segments overlap in memory, none in physical memory.
  chain        COUNT + 1 sections; load segment k holds sections k and k + 1 (each segment
               overlaps the next in half of its bytes).
  chain-back   as chain, the program headers in the other order.
  suffixes     COUNT sections; load segment k holds sections COUNT - 1 - k to COUNT - 1
               (every segment ends where the others do and starts at a section of its own).
  with-bss     COUNT / 2 sections with bytes and one without after them; every load segment
               holds the bytes of all, and every other one the zeroed section too (its memory
               size exceeds its file size).

Section k is 4 bytes, 0x5ec0000 + k, its address 0x10000 + 4 * k (0x10000 for one-address and
far-loads); the bytes follow one another in the file from the first 16-aligned offset after
the program headers, each at the offset its address gives it. Every segment has flags RWX
and alignment 4. Counts past what the file header holds go to section header 0.

Usage: shared_segments.py SHAPE COUNT OUTPUT
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peruse"))
from elfgen import Elf, Section, Segment  # noqa: E402

PT_LOAD = 1
PF_RWX = 7
SHT_PROGBITS, SHT_NOBITS = 1, 8
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
BASE = 0x10000
SIZE = 4


def main():
    shape, count, output = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    sections = {"chain": count + 1, "chain-back": count + 1, "with-bss": count // 2}.get(
        shape, count)
    at_one_address = shape in ("one-address", "far-loads")
    data = (52 + 32 * count + 15) // 16 * 16
    elf = Elf(type=2, flags=0x05000000, entry=BASE)
    for k in range(sections):
        address = BASE if at_one_address else BASE + SIZE * k
        elf.add(Section("s%d" % k, SHT_PROGBITS, struct.pack(">I", 0x5ec00000 + k),
                        SHF_ALLOC | SHF_WRITE | SHF_EXECINSTR, address, align=4,
                        offset=data + SIZE * k))
    if shape == "with-bss":
        elf.add(Section("zeroed", SHT_NOBITS, b"", SHF_ALLOC | SHF_WRITE,
                        BASE + SIZE * sections, align=4, size=16,
                        offset=data + SIZE * sections))

    def load(first, number, address=None, physical=None, extra=0):
        """A load segment over `number` sections from section `first`."""
        address = BASE + SIZE * first if address is None else address
        return Segment(PT_LOAD, PF_RWX, offset=data + SIZE * first, vaddr=address,
                       paddr=physical, filesz=SIZE * number, memsz=SIZE * number + extra,
                       align=4)

    for k in range(count):
        if shape == "same":
            segment = load(0, count)
        elif shape == "one-address":
            segment = load(k, 1, BASE)
        elif shape == "far-loads":
            segment = load(k, 1, BASE, 0x800000 + SIZE * (count - 1 - k))
        elif shape == "chain":
            segment = load(k, 2)
        elif shape == "chain-back":
            segment = load(count - 1 - k, 2)
        elif shape == "suffixes":
            segment = load(count - 1 - k, k + 1)
        elif shape == "with-bss":
            segment = load(0, sections, extra=16 if k % 2 == 0 else 0)
        else:
            raise SystemExit("unknown shape " + shape)
        elf.segments.append(segment)
    with open(output, "wb") as f:
        f.write(elf.build())


main()

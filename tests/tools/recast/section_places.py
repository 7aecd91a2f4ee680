#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that a copy of a program keeps each allocated
section where a new run address (--change-section-vma) or a new run and load address
(--change-section-address) of one section puts it, and every other section where the program
has it.

A section's run address is its sh_addr; its load address is the p_paddr of the load segment
that holds it in memory plus its distance from the segment's start. For each allocated section
of the program, the copy's section of the same name must have the program's run address, and
lie in a load segment of the copy at the program's load address, both moved by DELTA for the
section named (the load address only with OPTION "address"); and, unless it takes no room in
the file (SHT_NOBITS, which only has to lie in a load segment), the copy must load its bytes
there, a page at a time as a loader maps them (load_image.py). The copy's load segments may
cover, beyond what the program's cover, only the moved section's new addresses.

Prints the number of load segments of the copy. Fails naming each fault.

Usage: section_places.py OPTION PROGRAM COPY SECTION=DELTA
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_image import ELFFile, image, loads  # noqa: E402

SHF_ALLOC = 2
SHF_TLS = 0x400


def places(elf):
    """Name -> (run address, load address or None, size, holds bytes) of allocated sections."""
    result = {}
    for section in elf.iter_sections():
        if not section["sh_flags"] & SHF_ALLOC:
            continue
        if section["sh_flags"] & SHF_TLS and section["sh_type"] == "SHT_NOBITS":
            continue  # zeroed thread-local data takes memory only in each thread's block
        start, size = section["sh_addr"], section["sh_size"]
        load = None
        for segment in loads(elf):
            low, high = segment["p_vaddr"], segment["p_vaddr"] + segment["p_memsz"]
            if low <= start and start + size <= high and (size or start < high):
                load = (segment["p_paddr"] + start - low) & 0xffffffff
                break
        result[section.name] = (start, load, size, section["sh_type"] != "SHT_NOBITS",
                                section.data() if section["sh_type"] != "SHT_NOBITS" else b"")
    return result


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("address", "vma"):
        sys.exit(__doc__.strip().splitlines()[-1])
    option, program, copy = sys.argv[1:4]
    moved, delta = sys.argv[4].split("=")
    delta = int(delta, 0)
    faults = []
    with open(program, "rb") as a, open(copy, "rb") as b:
        elf_a, elf_b = ELFFile(a), ELFFile(b)
        before, after = places(elf_a), places(elf_b)
        memory_b, covered_b = image(elf_b, b)
        _, covered_a = image(elf_a, a)
        for name, (run, load, size, bytes_held, data) in before.items():
            if name not in after:
                faults.append("section %s is missing" % name)
                continue
            run_shift = delta if name == moved else 0
            load_shift = delta if name == moved and option == "address" else 0
            want_run = (run + run_shift) & 0xffffffff
            got_run, got_load = after[name][0], after[name][1]
            if got_run != want_run:
                faults.append("section %s runs at 0x%x, not 0x%x" % (name, got_run, want_run))
            if size and got_load is None:
                faults.append("section %s lies in no load segment" % name)
            if not bytes_held or not size or load is None or got_load is None:
                continue
            want_load = (load + load_shift) & 0xffffffff
            if got_load != want_load:
                faults.append("section %s loads at 0x%x, not 0x%x" % (name, got_load, want_load))
            loaded = bytes(memory_b.get(got_run + i, 0) for i in range(size))
            if loaded != data:
                faults.append("section %s is not loaded with its bytes" % name)
        if moved in after:
            start, size = after[moved][0], after[moved][2]
            allowed = set(range(start, start + size))
        else:
            allowed = set()
        extra = sorted(covered_b - covered_a - allowed)
        if extra:
            faults.append("%d addresses the program leaves alone are loaded, the first 0x%x"
                          % (len(extra), extra[0]))
        count = len(loads(elf_b))
    for fault in faults:
        print("%s: %s" % (copy, fault), file=sys.stderr)
    if faults:
        return 1
    print("%s: %d load segment%s" % (copy, count, "" if count == 1 else "s"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that a copy of a program keeps every allocated
section where the program has it, in a load segment that maps it: the same name, type, flags,
size and run address (sh_addr), a load segment of the copy whose memory [p_vaddr, p_vaddr +
p_memsz] holds it, the load address that segment gives it (p_paddr + sh_addr - p_vaddr) equal
to the one the program's load segment gives it, and for a section with bytes in the file those
bytes, read both from the section header and from the segment (at p_offset + sh_addr -
p_vaddr). The segments are found by address through a sorted list, so that programs of tens of
thousands of segments are checked in a moment.

A section named NAME=RUN,LOAD was moved by RUN and its load address by LOAD (signed numbers);
one named -NAME was removed and must be absent; one named ~NAME was given other flags, and
only its place is compared. With --only, the sections the copy does not have were removed
(a copy of some sections alone).

Prints the number of load segments of the copy and of sections checked. Fails naming each
fault.

Usage: program_sections.py [--only] PROGRAM COPY [NAME=RUN,LOAD | -NAME | ~NAME]...
"""

import bisect
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

SHF_ALLOC = 2


class Loads:
    """The load segments of a file by address, with the greatest end among each segment and
    those before it, where a search back for the segments that hold a range stops."""

    def __init__(self, elf):
        self.segments = sorted((s.header for s in elf.iter_segments()
                                if s["p_type"] == "PT_LOAD"), key=lambda p: p["p_vaddr"])
        self.starts = [p["p_vaddr"] for p in self.segments]
        self.reach = []
        for p in self.segments:
            end = p["p_vaddr"] + p["p_memsz"]
            self.reach.append(max(end, self.reach[-1]) if self.reach else end)

    def holding(self, address, size):
        """The segment whose memory holds [address, address + size] and starts nearest below
        it, or None."""
        k = bisect.bisect_right(self.starts, address)
        while k > 0 and self.reach[k - 1] >= address + size:
            k -= 1
            p = self.segments[k]
            if address + size <= p["p_vaddr"] + p["p_memsz"]:
                return p
        return None


def sections(elf):
    return {s.name: s for s in elf.iter_sections() if s["sh_flags"] & SHF_ALLOC}


def place(loads, section, stream, address):
    """The load address and the bytes that the segment holding the section gives it."""
    p = loads.holding(address, section["sh_size"])
    if p is None:
        return None, None
    load = (p["p_paddr"] + address - p["p_vaddr"]) & 0xffffffff
    data = None
    if section["sh_type"] != "SHT_NOBITS":
        start = address - p["p_vaddr"]
        if start + section["sh_size"] <= p["p_filesz"]:
            stream.seek(p["p_offset"] + start)
            data = stream.read(section["sh_size"])
    return load, data


def main():
    arguments = sys.argv[1:]
    only = arguments[:1] == ["--only"]
    if only:
        arguments = arguments[1:]
    if len(arguments) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    program, copy = arguments[0], arguments[1]
    moved, removed, reflagged = {}, set(), set()
    for word in arguments[2:]:
        if word.startswith("-"):
            removed.add(word[1:])
        elif word.startswith("~"):
            reflagged.add(word[1:])
        else:
            name, deltas = word.split("=")
            moved[name] = tuple(int(delta, 0) for delta in deltas.split(","))
    faults = []
    with open(program, "rb") as a, open(copy, "rb") as b:
        elf_a, elf_b = ELFFile(a), ELFFile(b)
        loads_a, loads_b = Loads(elf_a), Loads(elf_b)
        sections_b = sections(elf_b)
        checked = 0
        for name, s in sections(elf_a).items():
            if name in removed:
                if name in sections_b:
                    faults.append("%s: removed, yet in the copy" % name)
                continue
            t = sections_b.get(name)
            if t is None:
                if not only:
                    faults.append("%s: not in the copy" % name)
                continue
            run, load_delta = moved.get(name, (0, 0))
            for field in ("sh_type", "sh_flags", "sh_size"):
                if s[field] != t[field] and (field == "sh_size" or name not in reflagged):
                    faults.append("%s: %s is %s, not %s" % (name, field, t[field], s[field]))
            if t["sh_addr"] != (s["sh_addr"] + run) & 0xffffffff:
                faults.append("%s: at 0x%x, not 0x%x" % (name, t["sh_addr"], s["sh_addr"] + run))
            load_a, data_a = place(loads_a, s, a, s["sh_addr"])
            load_b, data_b = place(loads_b, t, b, t["sh_addr"])
            if load_b is None:
                faults.append("%s: no load segment of the copy holds it" % name)
                continue
            if load_a is not None and load_b != (load_a + load_delta) & 0xffffffff:
                faults.append("%s: loaded at 0x%x, not 0x%x" % (name, load_b, load_a + load_delta))
            if s["sh_type"] != "SHT_NOBITS" and name not in reflagged:
                if t.data() != s.data():
                    faults.append("%s: its bytes differ" % name)
                elif data_b != s.data():
                    faults.append("%s: its segment holds other bytes" % name)
            checked += 1
    for fault in faults:
        print("%s: %s" % (copy, fault), file=sys.stderr)
    if faults:
        return 1
    print("%s: %d load segments, %d sections as in %s%s" % (
        copy, len(loads_b.segments), checked, program, " but as asked" if moved or removed or reflagged or only else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())

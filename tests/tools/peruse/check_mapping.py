#!/usr/bin/env python3
"""Checks the section-to-segment mapping that `peruse -l` shows against the sections and
segments the independent ELF parser reads, line by line.

A section of size 0, and section 0, lie in no segment. Any other lies in a segment when
[start, start + size] is within [low, low + extent]: its address within the segment's virtual
address and memory size when it is allocated (SHF_ALLOC), else its file offset within the
segment's offset and file size; every sum is taken modulo 2^64, as 64-bit header fields hold
it. A TLS segment holds TLS sections only; a TLS section without bits (SHT_NOBITS) lies only
in TLS segments. Each line lists the sections of one segment by section number.

A segment's sections are found among those that start within it (by a bisection over the
sections sorted by start), those whose end wraps past 2^64, and, for a segment whose own end
wraps, every section from its start on: no other section can meet the rule, and each found is
tested by the rule itself.

Usage: check_mapping.py FILE PERUSE_OUTPUT

Prints one summary line; exits 1 at the first disagreement.
"""
import bisect
import sys

from elftools.elf.elffile import ELFFile

MASK = (1 << 64) - 1
SHF_ALLOC = 0x2
SHF_TLS = 0x400


def fail(message):
    print(message)
    sys.exit(1)


def shown_mapping(text):
    """The lines of the mapping, after its two heading lines."""
    lines = text.splitlines()
    try:
        start = lines.index(" Section to Segment mapping:")
    except ValueError:
        fail("peruse shows no section-to-segment mapping")
    if lines[start + 1] != "  Segment Sections...":
        fail("unexpected mapping heading: %r" % lines[start + 1])
    shown = []
    for line in lines[start + 2:]:
        if not line.startswith("   "):
            break
        shown.append(line)
    return shown


class Placed:
    """The sections of one kind (allocated or not), by where they start."""

    def __init__(self, sections):
        self.sections = sorted(sections, key=lambda s: s[0])
        self.starts = [s[0] for s in self.sections]
        self.wrapped = [s for s in self.sections if s[1] < s[0]]

    def candidates(self, low, high):
        first = bisect.bisect_left(self.starts, low)
        if high < low:
            return self.sections[first:]
        within = self.sections[first:bisect.bisect_right(self.starts, high)]
        return within + [s for s in self.wrapped if not low <= s[0] <= high]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: check_mapping.py FILE PERUSE_OUTPUT")
    with open(sys.argv[2]) as f:
        shown = shown_mapping(f.read())
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        allocated, others = [], []
        for number, section in enumerate(elf.iter_sections()):
            h = section.header
            if number == 0 or h.sh_size == 0:
                continue
            alloc = bool(h.sh_flags & SHF_ALLOC)
            start = h.sh_addr if alloc else h.sh_offset
            entry = (start, (start + h.sh_size) & MASK, number, section.name,
                     bool(h.sh_flags & SHF_TLS), h.sh_type == "SHT_NOBITS")
            (allocated if alloc else others).append(entry)
        by_address, by_offset = Placed(allocated), Placed(others)
        segments = list(elf.iter_segments())
        if len(shown) != len(segments):
            fail("peruse maps %d segments, the parser reads %d" % (len(shown), len(segments)))
        held = 0
        for number, (segment, line) in enumerate(zip(segments, shown)):
            h = segment.header
            tls_segment = h.p_type == "PT_TLS"
            found = []
            for placed, low, extent in ((by_address, h.p_vaddr, h.p_memsz),
                                        (by_offset, h.p_offset, h.p_filesz)):
                high = (low + extent) & MASK
                for start, end, index, name, tls, nobits in placed.candidates(low, high):
                    if tls_segment and not tls:
                        continue
                    if tls and nobits and not tls_segment:
                        continue
                    if start >= low and end <= high:
                        found.append((index, name))
            found.sort()
            held += len(found)
            want = "   %2.2d     " % number + "".join(name + " " for _, name in found)
            if line != want:
                fail("segment %d: peruse shows %r, the parser's sections give %r" %
                     (number, line, want))
    print("%s: peruse agrees on the sections of %d segments (%d placements)" %
          (sys.argv[1], len(segments), held))


if __name__ == "__main__":
    main()

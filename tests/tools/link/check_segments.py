#!/usr/bin/env python3
"""Checks the file header and load segments of linked programs the way a loader sees them,
with a parser of its own, so that a link that writes a program no loader can start fails
its test.

For a 32-bit ELF program or shared object (either byte order):
  - a program's load segments keep out of page zero (the page of p_vaddr rounded down to the
    segment's p_align); shared objects are relocated and may start at 0;
  - a program's first load segment in program-header order covers, in the file, the file
    header and the program headers (a kernel hands them to the program by address); a dynamic
    loader reads a shared object's from the file;
  - no load segment starts in a page that another one, starting before it, covers with other
    permissions, pages counted by the larger p_align of the two (the page size the output was
    laid out for);
  - each load segment has p_align a power of two (or 0 or 1), p_vaddr and p_offset equal
    modulo p_align, p_filesz not above p_memsz and its file range inside the file, and the
    load segments come in ascending p_vaddr order.
Any other file (relocatable objects, 64-bit or non-ELF files) passes untouched.

Usage: check_segments.py FILE...
Prints one line per fault on standard error and exits 1 if any file has one. It runs once per
link of the link tests, so it imports nothing it can do without (start-up is most of its time).
"""
import struct
import sys

ET_EXEC, ET_DYN = 2, 3
PT_LOAD = 1
HEADER_SIZE = 52
ENTRY_SIZE = 32
# The most program-header bytes a loader reads before it gives up on a file.
MOST_HEADER_BYTES = 65536


def flags_text(flags):
    return ("R" if flags & 4 else " ") + ("W" if flags & 2 else " ") + ("E" if flags & 1 else " ")


def page_size(*aligns):
    """The page size of segments laid out for these p_align values (0 and 1 mean none)."""
    return max(max(a, 1) for a in aligns)


def faults(data):
    """The faults of one file's contents, as (segment or None, text) pairs."""
    if len(data) < 18 or data[:4] != b"\x7fELF" or data[4] != 1 or data[5] not in (1, 2):
        return []
    order = "<" if data[5] == 1 else ">"
    (e_type,) = struct.unpack_from(order + "H", data, 16)
    if e_type not in (ET_EXEC, ET_DYN):
        return []
    if len(data) < HEADER_SIZE:
        return [(None, "file header cut short at %d bytes" % len(data))]
    e_phoff, = struct.unpack_from(order + "I", data, 28)
    e_phentsize, e_phnum = struct.unpack_from(order + "HH", data, 42)
    if e_phnum == 0:
        return [(None, "no program headers")]
    if e_phentsize != ENTRY_SIZE:
        return [(None, "program header entries of %d bytes, not %d" % (e_phentsize, ENTRY_SIZE))]
    headers_end = e_phoff + e_phnum * ENTRY_SIZE
    if e_phnum * ENTRY_SIZE > MOST_HEADER_BYTES:
        return [(None, "%d program headers, more than a loader reads" % e_phnum)]
    if headers_end > len(data):
        return [(None, "program headers 0x%x-0x%x end past the end of the file (0x%x bytes)"
                 % (e_phoff, headers_end, len(data)))]

    loads = []
    for index in range(e_phnum):
        p_type, p_offset, p_vaddr, _, p_filesz, p_memsz, p_flags, p_align = struct.unpack_from(
            order + "8I", data, e_phoff + index * ENTRY_SIZE)
        if p_type == PT_LOAD:
            loads.append((index, p_offset, p_vaddr, p_filesz, p_memsz, p_flags, p_align))
    if not loads:
        return [(None, "no load segment")]

    found = []
    first = loads[0]
    if e_type == ET_EXEC and (first[1] > 0 or first[1] + first[3] < headers_end):
        found.append((first, "file range 0x%x-0x%x leaves out the file and program headers 0x0-0x%x"
                      % (first[1], first[1] + first[3], headers_end)))
    previous = None
    for load in loads:
        index, offset, vaddr, filesz, memsz, flags, align = load
        aligned = align & (align - 1) == 0
        if not aligned:
            found.append((load, "p_align 0x%x is not a power of two" % align))
        elif align > 1 and (vaddr - offset) % align:
            found.append((load, "p_vaddr 0x%x and p_offset 0x%x differ modulo p_align 0x%x"
                          % (vaddr, offset, align)))
        if filesz > memsz:
            found.append((load, "p_filesz 0x%x exceeds p_memsz 0x%x" % (filesz, memsz)))
        if offset + filesz > len(data):
            found.append((load, "file range 0x%x-0x%x ends past the end of the file (0x%x bytes)"
                          % (offset, offset + filesz, len(data))))
        if e_type == ET_EXEC and vaddr // page_size(align if aligned else 1) == 0:
            found.append((load, "lies in page zero (p_align 0x%x)" % align))
        if previous is not None and vaddr < previous[2]:
            found.append((load, "p_vaddr below that of segment %d (0x%x)" % (previous[0], previous[2])))
        previous = load
        # Two segments that share a page are one fault, told at the one that starts later.
        for other in loads:
            o_index, _, o_vaddr, _, o_memsz, o_flags, o_align = other
            if (o_vaddr, o_index) >= (vaddr, index) or o_flags == flags or o_memsz == 0:
                continue
            size = page_size(align if aligned else 1, o_align if o_align & (o_align - 1) == 0 else 1)
            page = vaddr // size
            if o_vaddr // size <= page <= (o_vaddr + o_memsz - 1) // size:
                found.append((load, "starts in page 0x%x, which segment %d (%s) covers with other "
                              "permissions (%s)" % (page * size, o_index, flags_text(o_flags),
                                                    flags_text(flags))))
    return found


def report(path):
    """The lines that tell the faults of the file at `path` (OSError if it cannot be read)."""
    with open(path, "rb") as f:
        data = f.read()
    lines = []
    for load, text in faults(data):
        where = "" if load is None else "segment %d (LOAD, vaddr 0x%x): " % (load[0], load[2])
        lines.append("check_segments: %s: %s%s" % (path, where, text))
    return lines


def main(paths):
    if not paths:
        print("usage: check_segments.py FILE...", file=sys.stderr)
        return 2
    status = 0
    for path in paths:
        try:
            lines = report(path)
        except OSError as e:
            print("check_segments: %s: %s" % (path, e.strerror), file=sys.stderr)
            return 2
        for line in lines:
            print(line, file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

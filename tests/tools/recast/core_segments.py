#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that a copy of a core file keeps the core: the same
file type, machine, flags and entry in its header, and the same program headers in the same
order, each with the type, file offset, virtual and physical address, file size, memory size,
flags and alignment of the input's, and the same bytes behind it in the file (its p_filesz
bytes at its p_offset). The notes are those bytes of the note segments. The cores of the tests
hold their segments one after the other, each at the next offset its alignment allows, as a
copy lays them out: their copies keep the offsets too. The program header count is read as
the file gives it, from section header 0 when the file header cannot hold it, and as the
escape 0xffff itself in a file without a section header table, which has no header 0.

A copy that a request changed is compared with the core changed so:
  --moved N=RUN,LOAD  program header N has its p_vaddr moved by RUN and its p_paddr by LOAD
                      (signed numbers);
  --without-bytes N   program header N holds no bytes (p_filesz 0): its section was removed;
  --new-offsets       the copy lays out segments whose offsets in the core are not where a
                      copy places them.
Then the offsets are not compared, but each load segment's p_offset must be congruent to its
p_vaddr modulo its p_align, and to its p_paddr where the core's is.

Prints one line per copy that keeps the core. Fails naming each fault.

Usage: core_segments.py [--moved N=RUN,LOAD] [--without-bytes N] [--new-offsets] CORE COPY...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

PN_XNUM = 0xffff
HEADER_FIELDS = ("e_type", "e_machine", "e_flags", "e_entry")
SEGMENT_FIELDS = ("p_type", "p_offset", "p_vaddr", "p_paddr", "p_filesz", "p_memsz", "p_flags",
                  "p_align")


def segment_count(elf):
    """The parser takes an escaped count from section header 0, which a file without a section
    header table does not have: there the escape is the count."""
    if elf.header["e_phnum"] == PN_XNUM and elf.header["e_shoff"] == 0:
        return PN_XNUM
    return elf.num_segments()


def segments(path):
    """The file header's fields, and each program header's fields with its bytes."""
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        header = {name: elf.header[name] for name in HEADER_FIELDS}
        found = []
        for number in range(segment_count(elf)):
            segment = elf.get_segment(number)
            stream.seek(segment["p_offset"])
            data = stream.read(segment["p_filesz"])
            if len(data) != segment["p_filesz"]:
                raise ValueError("segment at offset 0x%x runs past the end of the file"
                                 % segment["p_offset"])
            found.append(({name: segment[name] for name in SEGMENT_FIELDS}, data))
    return header, found


def shown(value):
    return hex(value) if isinstance(value, int) else str(value)


def congruent(a, b, align):
    return align <= 1 or (a - b) % align == 0


def expected(core_read, moved, without_bytes):
    """The core's header and program headers as a copy changed by the options has them."""
    header, found = core_read
    changed = []
    for number, (fields, data) in enumerate(found):
        fields = dict(fields)
        if number in moved:
            run, load = moved[number]
            fields["p_vaddr"] = (fields["p_vaddr"] + run) & 0xffffffff
            fields["p_paddr"] = (fields["p_paddr"] + load) & 0xffffffff
        if number in without_bytes:
            fields["p_filesz"], data = 0, b""
        changed.append((fields, data))
    return header, changed


def compare(core_read, copy, moved, without_bytes, new_offsets):
    faults = []
    header_a, segments_a = expected(core_read, moved, without_bytes)
    header_b, segments_b = segments(copy)
    for name in HEADER_FIELDS:
        if header_a[name] != header_b[name]:
            faults.append("%s is %s, not %s" % (name, header_b[name], header_a[name]))
    if len(segments_a) != len(segments_b):
        faults.append("%d program headers, not %d" % (len(segments_b), len(segments_a)))
    pairs = zip(core_read[1], segments_a, segments_b)
    for number, ((core, _), (fields_a, data_a), (fields_b, data_b)) in enumerate(pairs):
        for name in SEGMENT_FIELDS:
            if name == "p_offset" and (moved or without_bytes or new_offsets):
                if fields_b["p_type"] != "PT_LOAD":
                    continue
                offset, align = fields_b["p_offset"], fields_b["p_align"]
                if not congruent(offset, fields_b["p_vaddr"], align) or (
                        congruent(core["p_offset"], core["p_paddr"], align) and
                        not congruent(offset, fields_b["p_paddr"], align)):
                    faults.append("program header %d: p_offset 0x%x is not congruent to its "
                                  "addresses" % (number, offset))
            elif fields_a[name] != fields_b[name]:
                faults.append("program header %d: %s is %s, not %s" % (
                    number, name, shown(fields_b[name]), shown(fields_a[name])))
        if data_a != data_b:
            first = next((i for i, (a, b) in enumerate(zip(data_a, data_b)) if a != b),
                         min(len(data_a), len(data_b)))
            faults.append("program header %d: its bytes differ from byte 0x%x on" % (number, first))
    return faults


def main():
    arguments = sys.argv[1:]
    moved, without_bytes, new_offsets = {}, set(), False
    while arguments and arguments[0] in ("--moved", "--without-bytes", "--new-offsets"):
        if arguments[0] == "--new-offsets":
            new_offsets, arguments = True, arguments[1:]
            continue
        option, value = arguments[:2]
        arguments = arguments[2:]
        if option == "--moved":
            number, deltas = value.split("=")
            moved[int(number)] = tuple(int(delta, 0) for delta in deltas.split(","))
        else:
            without_bytes.add(int(value))
    if len(arguments) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    core, failed = arguments[0], False
    core_read = segments(core)
    for copy in arguments[1:]:
        try:
            faults = compare(core_read, copy, moved, without_bytes, new_offsets)
        except Exception as error:  # the parser's own refusal is a fault of the file
            faults = ["%s: %s" % (type(error).__name__, error)]
        for fault in faults:
            print("%s: %s" % (copy, fault), file=sys.stderr)
        failed |= bool(faults)
        if not faults:
            print("%s: every program header and its bytes as in %s%s" % (
                copy, core, " but as asked" if moved or without_bytes else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

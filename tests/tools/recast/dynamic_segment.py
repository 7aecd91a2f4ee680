#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that a program's dynamic segment is its .dynamic
section, as a dynamic loader reads it: the one PT_DYNAMIC has the section's address and its
size in memory, and in the file the section's bytes, at its offset, or none when the section
has none there (SHT_NOBITS, as in a file of debugging data alone). The segment's file bytes
then belong to no other section.

Prints one line per file: its name, the segment's address and its sizes in memory and in the
file. Fails naming each fault.

Usage: dynamic_segment.py FILE...
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def check(path):
    """Prints the file's line; answers the list of faults found."""
    faults = []
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        segments = [s for s in elf.iter_segments() if s["p_type"] == "PT_DYNAMIC"]
        section = elf.get_section_by_name(".dynamic")
        if len(segments) != 1 or section is None:
            return ["%d dynamic segments, %s .dynamic section" % (
                len(segments), "a" if section is not None else "no")]
        segment = segments[0]
        with_bytes = section["sh_type"] != "SHT_NOBITS"
        wanted = (("p_vaddr", section["sh_addr"]), ("p_memsz", section["sh_size"]),
                  ("p_filesz", section["sh_size"] if with_bytes else 0))
        if with_bytes:
            wanted += (("p_offset", section["sh_offset"]),)
        for field, value in wanted:
            if segment[field] != value:
                faults.append("the dynamic segment's %s is 0x%x, not 0x%x" % (
                    field, segment[field], value))
        print("%s: the dynamic segment is .dynamic: address 0x%x, 0x%x bytes of memory, 0x%x in "
              "the file" % (path, segment["p_vaddr"], segment["p_memsz"], segment["p_filesz"]))
    return faults


def main():
    failed = False
    for path in sys.argv[1:]:
        try:
            faults = check(path)
        except Exception as error:  # the parser's own refusal is a fault of the file
            faults = ["%s: %s" % (type(error).__name__, error)]
        for fault in faults:
            print("%s: %s" % (path, fault), file=sys.stderr)
        failed |= bool(faults)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The memory image an ELF file loads, read with the independent ELF parser, in the form
text_records.py prints: runs of contiguous bytes, "0x%08x SIZE HEX-BYTES", in address order.

By default the image comes from the program headers: the file bytes of every PT_LOAD segment
at its physical address. With --sections it comes from the section headers instead: the
contents of every allocated section that takes room in the file, at its address (a file
without program headers, such as an object made from a text format).

Usage: elf_load_image.py [--sections] FILE
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


def pieces(elf, by_sections):
    if by_sections:
        for s in elf.iter_sections():
            if s["sh_flags"] & 2 and s["sh_type"] != "SHT_NOBITS" and s["sh_size"]:
                yield s["sh_addr"], s.data()
    else:
        for p in elf.iter_segments():
            if p["p_type"] == "PT_LOAD" and p["p_filesz"]:
                yield p["p_paddr"], p.data()[:p["p_filesz"]]


def main():
    args = sys.argv[1:]
    by_sections = "--sections" in args
    args = [a for a in args if a != "--sections"]
    if len(args) != 1:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(args[0], "rb") as f:
        found = sorted(pieces(ELFFile(f), by_sections))
    runs = []
    for address, data in found:
        if runs and runs[-1][0] + len(runs[-1][1]) == address:
            runs[-1][1].extend(data)
        elif runs and runs[-1][0] + len(runs[-1][1]) > address:
            sys.exit(f"{args[0]}: bytes at 0x{address:x} overlap the ones before")
        else:
            runs.append((address, bytearray(data)))
    for address, data in runs:
        print(f"0x{address:08x} {len(data)} {data.hex()}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Makes the last COUNT load segments of a big-endian ELF32 file start at one address, run and
physical, each keeping its sizes: load segments that overlap both in memory and in physical
memory, which a rebuilding of the segments merges one pair at a time. Only a malformed file has
such segments; a program of many segments (many_segments_program.py) with its last ones
overlapping makes the merging's search for its next pair walk every pair before them.

With --pairs instead of COUNT, load segment k of the second half takes the addresses of load
segment k of the first: each segment overlaps one far from it, so that a search that walks
the segments after each merge walks most of them.

Usage: overlapping_loads.py INPUT OUTPUT COUNT|--pairs
"""
import struct
import sys

PT_LOAD = 1


def main():
    source, output, count = sys.argv[1], sys.argv[2], sys.argv[3]
    data = bytearray(open(source, "rb").read())
    phoff, = struct.unpack_from(">I", data, 28)
    phentsize, phnum = struct.unpack_from(">HH", data, 42)
    if phnum == 0xFFFF:
        # The count went to section header 0's sh_info.
        shoff, = struct.unpack_from(">I", data, 32)
        phnum, = struct.unpack_from(">I", data, shoff + 28)
    loads = [phoff + i * phentsize for i in range(phnum)
             if struct.unpack_from(">I", data, phoff + i * phentsize)[0] == PT_LOAD]
    if count == "--pairs":
        half = len(loads) // 2
        for k in range(half):
            addresses = struct.unpack_from(">II", data, loads[k] + 8)
            struct.pack_into(">II", data, loads[half + k] + 8, *addresses)
    else:
        chosen = loads[-int(count, 0):]
        start, = struct.unpack_from(">I", data, chosen[0] + 8)
        for entry in chosen:
            struct.pack_into(">II", data, entry + 8, start, start)
    with open(output, "wb") as f:
        f.write(data)


main()

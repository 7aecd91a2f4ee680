#!/usr/bin/env python3
"""Writes a small big-endian ARM core file (ELF32, ET_CORE, program headers only) whose load
segments hold a few bytes each and ask for ALIGN.

Usage: aligned_core.py OUTPUT ALIGN [COUNT]

COUNT load segments (default 2) follow the headers, 16 bytes each, all at address 0 and each
with p_align ALIGN: a core as a fuzzer or a damaged dump may present it, since the addresses
are not congruent to the file offsets modulo ALIGN. Without section headers, a copy makes one
section of each segment and places it at the next file offset congruent to its address modulo
ALIGN: with ALIGN 0x80000000 the first lies at 2 GiB and the second at 4 GiB, beyond what a
32-bit file can record; with a small ALIGN they lie just after the headers.
"""
import struct
import sys

from core_header import ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, file_header

SEGMENT_BYTES = 16
PT_LOAD = 1
PF_R, PF_W = 4, 2


def main():
    output = sys.argv[1]
    align = int(sys.argv[2], 0)
    count = int(sys.argv[3], 0) if len(sys.argv) > 3 else 2
    data_start = ELF_HEADER_SIZE + count * PROGRAM_HEADER_SIZE
    header = file_header(count)  # no section headers
    program_headers = b""
    contents = b""
    for i in range(count):
        program_headers += struct.pack(">8I", PT_LOAD, data_start + i * SEGMENT_BYTES, 0, 0,
                                       SEGMENT_BYTES, SEGMENT_BYTES, PF_R | PF_W, align)
        contents += bytes([0x11 * (i + 1)]) * SEGMENT_BYTES
    with open(output, "wb") as f:
        f.write(header + program_headers + contents)


main()

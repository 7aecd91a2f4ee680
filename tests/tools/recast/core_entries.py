#!/usr/bin/env python3
"""Writes a small big-endian ARM core file (ELF32, ET_CORE, program headers only): a note
segment, then one entry of TYPE at address 0 asking for alignment ALIGN, then, with --load, a
load segment of a page of memory without bytes at 0x8000 asking for alignment 0x1000.

Usage: core_entries.py [--load] OUTPUT TYPE ALIGN [BYTES]

TYPE, ALIGN and BYTES are numbers (0x... allowed). The note segment follows the program
headers and holds one auxiliary vector note of 28 bytes. With BYTES 0 (the default) the entry
holds no bytes and no memory and lies at offset 0: without --load the file has 164 bytes.
Otherwise it holds BYTES bytes (0x5a each) and as much memory, right after the notes. The load
segment lies at offset 0x1000, congruent to its address, as a copy places it.

An entry that is no load segment needs no offset congruent to its address: a copy has no
reason to pad the file up to one, which for ALIGN 0x10000000 lies at 256 MiB and for
0x80000000 past what a 32-bit file records.
"""
import struct
import sys

from core_header import ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, file_header

PT_LOAD, PT_NOTE = 1, 4
PF_W, PF_R = 2, 4
NT_AUXV = 6


def main():
    arguments = sys.argv[1:]
    load = arguments[:1] == ["--load"]
    if load:
        arguments = arguments[1:]
    output, entry_type, align = arguments[0], int(arguments[1], 0), int(arguments[2], 0)
    size = int(arguments[3], 0) if len(arguments) > 3 else 0
    count = 3 if load else 2
    name = b"CORE\0\0\0\0"
    descriptor = struct.pack(">7I", 6, 0x1000, 9, 0x8000, 0, 0, 0)  # page size, entry, end
    notes = struct.pack(">III", 5, len(descriptor), NT_AUXV) + name + descriptor
    offset = ELF_HEADER_SIZE + count * PROGRAM_HEADER_SIZE
    headers = struct.pack(">8I", PT_NOTE, offset, 0, 0, len(notes), 0, 0, 4)
    entry_offset = offset + len(notes) if size else 0
    headers += struct.pack(">8I", entry_type, entry_offset, 0, 0, size, size, 0, align)
    if load:
        headers += struct.pack(">8I", PT_LOAD, 0x1000, 0x8000, 0, 0, 0x1000, PF_R | PF_W, 0x1000)
    with open(output, "wb") as f:
        f.write(file_header(count) + headers + notes + b"\x5a" * size)


main()

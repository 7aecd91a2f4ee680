#!/usr/bin/env python3
"""Writes a small copy of a 32-bit ELF core file for a fuzz corpus: the same file header and
program headers in the same order, the note segments whole, and of every other segment only
its first LIMIT bytes (default 64), its memory size kept; the bytes follow the headers in
program-header order.

A core of the emulator holds its program's stack and pages whole (some 160 KiB for the test
program of tests/tools/recast/programs/dump.c); the copy keeps its layout at a size a fuzzer
mutates quickly. The copy harness's corpus (fuzz/corpus/recast_copy) holds the core of that
program, compiled and linked as tests/cli/recast/core_copies.case does it (ARM code) and
dumped by guest_core.sh, trimmed so; the core of the same program compiled as little-endian
Thumb code (clang --target=arm-linux-gnueabi -march=armv7-a -mthumb, linked by ld.lld-19 with
tests/tools/link/src/start.s) and dumped by qemu-arm the same way, trimmed so; and the core of
tests/fixtures/inspect/make_core.py, whose load segment has both bytes and memory past them.

Usage: trim_core.py CORE OUTPUT [LIMIT]
"""

import struct
import sys

PT_NOTE = 4


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__.strip().splitlines()[-1])
    limit = int(sys.argv[3], 0) if len(sys.argv) == 4 else 64
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    order = ">" if data[5] == 2 else "<"
    phoff, = struct.unpack_from(order + "I", data, 28)
    phnum, = struct.unpack_from(order + "H", data, 44)
    header = bytearray(data[:52])
    struct.pack_into(order + "IHHH", header, 32, 0, 0, 0, 0)  # no section headers
    struct.pack_into(order + "I", header, 28, 52)
    position = 52 + 32 * phnum
    tables, contents = b"", b""
    for i in range(phnum):
        fields = list(struct.unpack_from(order + "8I", data, phoff + 32 * i))
        kind, offset, filesz = fields[0], fields[1], fields[4]
        kept = filesz if kind == PT_NOTE else min(filesz, limit)
        fields[1], fields[4] = position, kept
        tables += struct.pack(order + "8I", *fields)
        contents += data[offset:offset + kept]
        position += kept
    with open(sys.argv[2], "wb") as f:
        f.write(bytes(header) + tables + contents)


if __name__ == "__main__":
    main()

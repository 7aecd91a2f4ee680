#!/usr/bin/env python3
"""Writes a big-endian ARM core file (ELF32, ET_CORE) of COUNT program headers: a note
segment, then COUNT - 1 load segments of a few kinds in turn.

Usage: many_segments_core.py [--reversed] OUTPUT COUNT

The file header's program header count holds at most 0xfffe. From 0xffff on it holds 0xffff
(PN_XNUM), and the count is in the sh_info of section header 0, the file's one section header
(e_shnum 1): a dump has no other. Below that the file has no section header at all.

The note segment holds a process status note (signal 11, process 4242) and an auxiliary
vector. Load segment k (from 0) lies at 0x10000 + k * 0x1000 and is, by k modulo 4: 16 bytes
of data, readable and writable; 8 bytes followed by memory the dump holds no bytes of (its
memory size a page), read-only; a page of memory without bytes; 12 bytes of code, readable
and executable. Each segment's bytes name it (its number, repeated), and each asks for an
alignment of 4, so that the file holds them one after the other: in the order of their
program headers, or with --reversed in the reverse order (the last one's bytes first), where
a copy that kept their order in the file would keep every offset too.
"""
import struct
import sys

from core_header import ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, file_header

PN_XNUM = 0xffff
PT_LOAD, PT_NOTE = 1, 4
PF_X, PF_W, PF_R = 1, 2, 4
NT_PRSTATUS, NT_AUXV = 1, 6

# (file size, memory size, flags) of the load segments, in turn.
LOAD_KINDS = ((16, 16, PF_R | PF_W), (8, 0x1000, PF_R), (0, 0x1000, PF_R | PF_W),
              (12, 12, PF_R | PF_X))


def note(name, kind, descriptor):
    name = name + b"\0"
    padded = lambda data: data + bytes(-len(data) % 4)
    return struct.pack(">III", len(name), len(descriptor), kind) + padded(name) + padded(descriptor)


def notes():
    status = bytearray(148)
    struct.pack_into(">H", status, 12, 11)    # the signal
    struct.pack_into(">I", status, 24, 4242)  # the process
    for register in range(18):
        struct.pack_into(">I", status, 72 + 4 * register, 0x1000 + register)
    auxiliary = struct.pack(">8I", 6, 0x1000, 9, 0x10000, 0, 0, 0, 0)  # page size, entry, end
    return note(b"CORE", NT_PRSTATUS, bytes(status)) + note(b"CORE", NT_AUXV, auxiliary)


def main():
    arguments = sys.argv[1:]
    reversed_bytes = arguments[:1] == ["--reversed"]
    if reversed_bytes:
        arguments = arguments[1:]
    output, count = arguments[0], int(arguments[1], 0)
    extended = count >= PN_XNUM
    note_bytes = notes()
    offset = ELF_HEADER_SIZE + count * PROGRAM_HEADER_SIZE
    headers = [struct.pack(">8I", PT_NOTE, offset, 0, 0, len(note_bytes), 0, 0, 4)]
    contents = [note_bytes]
    offset += len(note_bytes)
    loads = range(count - 1)
    offsets = {}
    for k in reversed(loads) if reversed_bytes else loads:
        filesz = LOAD_KINDS[k % len(LOAD_KINDS)][0]
        offsets[k] = offset
        contents.append((struct.pack(">I", k) * 4)[:filesz])
        offset += filesz
    for k in loads:
        filesz, memsz, flags = LOAD_KINDS[k % len(LOAD_KINDS)]
        headers.append(struct.pack(">8I", PT_LOAD, offsets[k], 0x10000 + k * 0x1000, 0, filesz,
                                   memsz, flags, 4))
    if extended:
        header = file_header(PN_XNUM, offset, 1)
        section_headers = struct.pack(">10I", 0, 0, 0, 0, 0, 0, 0, count, 0, 0)  # sh_info
    else:
        header, section_headers = file_header(count), b""
    with open(output, "wb") as f:
        f.write(header + b"".join(headers) + b"".join(contents) + section_headers)


main()

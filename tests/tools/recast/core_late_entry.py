#!/usr/bin/env python3
"""Writes a small big-endian ARM core file (ELF32, ET_CORE, program headers only) whose second
entry comes before a load segment in the program header table but after its bytes in the file:
a note segment (a status note, 148 bytes of descriptor, of process 4242), then an entry of
TYPE holding 0x20 bytes and as much memory, then a load segment of 0x100 bytes (0, 1, ..., 255)
asking for alignment ALIGN. In the file the load segment's bytes follow the notes without a
gap, at an offset congruent to its address modulo ALIGN (its address is ALIGN + that offset,
or 0x80000000 + it for ALIGN 0x80000000), and the entry's bytes follow the load segment's.
An entry of type 4 (a second note segment) holds a note of its own (an auxiliary vector),
any other 0x20 bytes of 0xee.

Every offset is where it must be already: a copy has no reason to move a segment, and none to
pad the file up to an offset congruent to an address, which for ALIGN 0x80000000 lies past
what a 32-bit file records.

Usage: core_late_entry.py OUTPUT ALIGN TYPE
"""
import struct
import sys

from core_header import ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, file_header

PT_LOAD, PT_NOTE = 1, 4
PF_W, PF_R = 2, 4
NT_PRSTATUS, NT_AUXV = 1, 6
ENTRY_SIZE, LOAD_SIZE = 0x20, 0x100


def note(kind, descriptor):
    return struct.pack(">III", 5, len(descriptor), kind) + b"CORE\0\0\0\0" + descriptor


def main():
    output, align, entry_type = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3], 0)
    status = bytearray(148)
    struct.pack_into(">H", status, 12, 11)    # the signal
    struct.pack_into(">I", status, 24, 4242)  # the process
    notes = note(NT_PRSTATUS, bytes(status))
    if entry_type == PT_NOTE:
        entry_bytes = note(NT_AUXV, struct.pack(">II", 0, 0))
        entry_bytes += b"\0" * (ENTRY_SIZE - len(entry_bytes))
    else:
        entry_bytes = b"\xee" * ENTRY_SIZE
    notes_offset = ELF_HEADER_SIZE + 3 * PROGRAM_HEADER_SIZE
    load_offset = notes_offset + len(notes)
    address = (0x80000000 if align == 0x80000000 else align) + load_offset
    entry_offset = load_offset + LOAD_SIZE
    headers = struct.pack(">8I", PT_NOTE, notes_offset, 0, 0, len(notes), 0, 0, 1)
    headers += struct.pack(">8I", entry_type, entry_offset, 0, 0, ENTRY_SIZE, ENTRY_SIZE, PF_R, 4)
    headers += struct.pack(">8I", PT_LOAD, load_offset, address, 0, LOAD_SIZE, LOAD_SIZE,
                           PF_R | PF_W, align)
    with open(output, "wb") as f:
        f.write(file_header(3) + headers + notes + bytes(range(LOAD_SIZE)) + entry_bytes)


main()

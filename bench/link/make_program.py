#!/usr/bin/env python3
"""Writes the objects of a generated big-endian ARM program for the link benchmark, ELF by
hand (no compiler or assembler): every object defines functions and data, has local symbols,
calls functions of the next object and of itself, and points at its own data.

Usage: make_program.py DIRECTORY OBJECTS
Per object: 500 symbols (200 global functions, 100 global data words, 100 local labels,
100 references to the next object's functions) and 250 relocations (100 calls to the next
object, 50 calls within, 100 data words pointing at local labels). Object 0 also defines
_start. 2,000 objects make 1,000,000 symbols and 500,000 relocations.
"""
import os
import struct
import sys

FUNCTIONS, DATA, LOCALS, REFERENCES = 200, 100, 100, 100
CALLS_OUT, CALLS_IN, POINTERS = 100, 50, 100
R_ARM_ABS32, R_ARM_CALL = 2, 28
# A function: push {lr}; bl <target>; pop {lr}; bx lr (the bl gets a relocation or stays).
PUSH, BL, POP, BX = 0xe52de004, 0xebfffffe, 0xe49de004, 0xe12fff1e


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.offsets = {}

    def add(self, text):
        if text not in self.offsets:
            self.offsets[text] = len(self.data)
            self.data += text.encode() + b"\0"
        return self.offsets[text]


def symbol(name, value, size, info, shndx):
    return struct.pack(">IIIBBH", name, value, size, info, 0, shndx)


def make_object(index, count):
    nxt = (index + 1) % count
    strings = Strings()
    # Sections: 1 .text, 2 .rel.text, 3 .data, 4 .rel.data, 5 .symtab, 6 .strtab, 7 .shstrtab
    text = bytearray()
    for f in range(FUNCTIONS + LOCALS):
        text += struct.pack(">IIII", PUSH, BL, POP, BX)
    data = bytearray(4 * (DATA + POINTERS))
    locals_ = [symbol(0, 0, 0, 0, 0)]
    locals_.append(symbol(strings.add("$a"), 0, 0, 0, 1))
    locals_.append(symbol(strings.add("$d"), 0, 0, 0, 3))
    for j in range(LOCALS):
        locals_.append(symbol(strings.add("local_%d_%d" % (index, j)), 16 * (FUNCTIONS + j), 16,
                              0x02, 1))
    first_global = len(locals_)
    globals_ = []
    names = {}
    for j in range(FUNCTIONS):
        globals_.append(symbol(strings.add("f_%d_%d" % (index, j)), 16 * j, 16, 0x12, 1))
        names["f_%d_%d" % (index, j)] = first_global + len(globals_) - 1
    for j in range(DATA):
        globals_.append(symbol(strings.add("d_%d_%d" % (index, j)), 4 * j, 4, 0x11, 3))
    for j in range(REFERENCES):
        globals_.append(symbol(strings.add("f_%d_%d" % (nxt, j)), 0, 0, 0x10, 0))
        names["f_%d_%d" % (nxt, j)] = first_global + len(globals_) - 1
    if index == 0:
        globals_.append(symbol(strings.add("_start"), 0, 0, 0x12, 1))
    symtab = b"".join(locals_ + globals_)
    rel_text = bytearray()
    for j in range(CALLS_OUT):
        rel_text += struct.pack(">II", 16 * j + 4, (names["f_%d_%d" % (nxt, j)] << 8) | R_ARM_CALL)
    for j in range(CALLS_IN):
        target = names["f_%d_%d" % (index, (j + 1) % FUNCTIONS)]
        rel_text += struct.pack(">II", 16 * (CALLS_OUT + j) + 4, (target << 8) | R_ARM_CALL)
    rel_data = bytearray()
    for j in range(POINTERS):
        rel_data += struct.pack(">II", 4 * (DATA + j), ((3 + j) << 8) | R_ARM_ABS32)
    shstrtab = Strings()
    section_names = [".text", ".rel.text", ".data", ".rel.data", ".symtab", ".strtab",
                     ".shstrtab"]
    name_offsets = [shstrtab.add(n) for n in section_names]
    bodies = [bytes(text), bytes(rel_text), bytes(data), bytes(rel_data), symtab,
              bytes(strings.data), bytes(shstrtab.data)]
    offset = 52
    placed = []
    blob = bytearray()
    for body in bodies:
        pad = (-offset) % 4
        blob += b"\0" * pad
        offset += pad
        placed.append(offset)
        blob += body
        offset += len(body)
    pad = (-offset) % 4
    blob += b"\0" * pad
    offset += pad
    shoff = offset
    headers = bytearray(40)
    layout = [  # type, flags, link, info, align, entsize
        (1, 6, 0, 0, 4, 0), (9, 0x40, 5, 1, 4, 8), (1, 3, 0, 0, 4, 0), (9, 0x40, 5, 3, 4, 8),
        (2, 0, 6, first_global, 4, 16), (3, 0, 0, 0, 1, 0), (3, 0, 0, 0, 1, 0)]
    for k, (kind, flags, link, info, align, entsize) in enumerate(layout):
        headers += struct.pack(">IIIIIIIIII", name_offsets[k], kind, flags, 0, placed[k],
                               len(bodies[k]), link, info, align, entsize)
    ident = b"\x7fELF\x01\x02\x01" + b"\0" * 9
    header = ident + struct.pack(">HHIIIIIHHHHHH", 1, 40, 1, 0, 0, shoff, 0x05000000, 52, 0, 0,
                                 40, 8, 7)
    return header + bytes(blob) + bytes(headers)


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "list"), "w") as listing:
        for i in range(count):
            path = os.path.join(directory, "o%d.o" % i)
            with open(path, "wb") as f:
                f.write(make_object(i, count))
            listing.write(path + "\n")


main()

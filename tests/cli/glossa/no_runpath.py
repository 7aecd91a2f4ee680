#!/usr/bin/env python3
"""Fails when an ELF executable's dynamic section holds a DT_RPATH or DT_RUNPATH entry.

A small reader of our own: the ELF header, the program headers and the PT_DYNAMIC segment.
"""
import struct
import sys

DT_NULL, DT_RPATH, DT_RUNPATH, PT_DYNAMIC = 0, 15, 29, 2

def main(path):
    data = open(path, "rb").read()
    if data[:4] != b"\x7fELF":
        sys.exit("not an ELF file")
    wide = data[4] == 2
    order = "<" if data[5] == 1 else ">"
    if wide:
        phoff, = struct.unpack_from(order + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    else:
        phoff, = struct.unpack_from(order + "I", data, 0x1c)
        phentsize, phnum = struct.unpack_from(order + "HH", data, 0x2a)
    entry = struct.Struct(order + ("qQ" if wide else "iI"))
    for i in range(phnum):
        base = phoff + i * phentsize
        ptype, = struct.unpack_from(order + "I", data, base)
        if ptype != PT_DYNAMIC:
            continue
        offset, = struct.unpack_from(order + ("Q" if wide else "I"), data, base + (8 if wide else 4))
        pos = offset
        while pos + entry.size <= len(data):
            tag, _ = entry.unpack_from(data, pos)
            if tag == DT_NULL:
                break
            if tag in (DT_RPATH, DT_RUNPATH):
                sys.exit("dynamic section has a search path entry (tag %d)" % tag)
            pos += entry.size
        return
    sys.exit("no dynamic segment: the tool must be linked dynamically")

main(sys.argv[1])

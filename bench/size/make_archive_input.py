#!/usr/bin/env python3
"""Writes an ar archive of COUNT copies of one object file, named m00000.o, m00001.o, ...

Usage: make_archive_input.py OBJECT COUNT OUTPUT
"""
import sys

with open(sys.argv[1], "rb") as f:
    data = f.read()
count = int(sys.argv[2])
with open(sys.argv[3], "wb") as out:
    out.write(b"!<arch>\n")
    for i in range(count):
        name = ("m%05d.o/" % i).ljust(16)
        header = name + "0".ljust(12) + "0".ljust(6) + "0".ljust(6) + "644".ljust(8)
        header += str(len(data)).ljust(10) + "`\n"
        out.write(header.encode("ascii"))
        out.write(data)
        if len(data) % 2:
            out.write(b"\n")

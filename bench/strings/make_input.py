#!/usr/bin/env python3
"""Writes MEGABYTES MiB of mixed text and binary bytes: words and sentences of printable
characters (some shorter than the default minimum of 4) between runs of control and 8-bit
bytes, the same 1 MiB block repeated.

Usage: make_input.py MEGABYTES OUTPUT
"""
import random
import sys

rng = random.Random(7)
block = bytearray()
while len(block) < 1 << 20:
    if rng.random() < 0.5:
        length = rng.randrange(1, 40)
        block += bytes(rng.randrange(32, 127) for _ in range(length))
    else:
        length = rng.randrange(1, 24)
        block += bytes(rng.choice((0, 1, 10, 200, 255)) for _ in range(length))
block = bytes(block[: 1 << 20])
with open(sys.argv[2], "wb") as out:
    for _ in range(int(sys.argv[1])):
        out.write(block)

#!/usr/bin/env python3
"""Writes the seed corpora of the debugging harnesses from the stabs descriptions:
fuzz/corpus/debug_stab_entries/ (".stab" length, ".stab", ".stabstr") and
fuzz/corpus/debug_stab_strings/ (one stab a line: type selector, desc, string).

  make_fuzz_seeds.py SOURCE_TREE
"""

import glob
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stabs_emit  # noqa: E402
import stabs_parse  # noqa: E402

# The harness's table of stab types, in its order.
STRING_TYPES = [0x64, 0x84, 0x80, 0x20, 0x24, 0xa0, 0x40, 0x26, 0xc0, 0xe0, 0x44, 0x82, 0xa2,
                0xc2, 0x3c, 0x28, 0xe2, 0x2c]


def strings_seed(stab, strings):
    lines = []
    for type_, desc, _value, text in stabs_parse.read_entries(stab, strings):
        if type_ not in STRING_TYPES:
            continue
        selector = STRING_TYPES.index(type_) + 3 * len(STRING_TYPES)
        desc = desc & 0xff or 1
        lines.append(bytes([selector, desc if desc != 10 else 11]) + (text or "").encode("latin-1"))
    return b"\n".join(lines)


def main():
    root = sys.argv[1]
    entries_dir = os.path.join(root, "fuzz/corpus/debug_stab_entries")
    strings_dir = os.path.join(root, "fuzz/corpus/debug_stab_strings")
    os.makedirs(entries_dir, exist_ok=True)
    os.makedirs(strings_dir, exist_ok=True)
    pattern = os.path.join(os.path.dirname(os.path.abspath(__file__)), "descriptions", "*.json")
    for path in sorted(glob.glob(pattern)):
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path) as f:
            description = json.load(f)
        stab, strings = stabs_emit.generate(description)
        with open(os.path.join(entries_dir, name), "wb") as f:
            f.write(struct.pack(">H", len(stab)) + stab + strings)
        with open(os.path.join(strings_dir, name), "wb") as f:
            f.write(strings_seed(stab, strings))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Stab sections of the debugging-conversion benchmark: one unit of about STABS stabs with the
mix a compiler writes for a large file: include files and their N_EXCL, tags defined after
pointers to them, typedefs of anonymous structs of one size, global and static variables,
functions with parameters, nested blocks with locals, and lines.

  make_input.py STABS OUT.stab OUT.stabstr
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "tools", "stabs"))

import stabs_emit  # noqa: E402


def group(i):
    """Items of one group of declarations and one function: 36 stabs."""
    items = [
        ["tag", {"struct": f"rec{i}", "size": 12, "fields": [
            ["next", {"ptr": {"tagref": f"rec{i + 1}", "kind": "s"}}, 0, 32],
            ["count", "int", 32, 32], ["flags", "unsigned int", 64, 8]]}],
        ["typedef", f"pair{i}", {"struct": "", "size": 8, "fields": [
            [f"first{i}", "int", 0, 32], [f"second{i}", "int", 32, 32]]}],
        ["typedef", f"table{i}", {"array": "int", "lo": 0, "hi": i % 50}],
        ["tag", {"enum": f"state{i}", "values": [[f"idle{i}", 0], [f"busy{i}", 1]]}],
        ["var", "G", f"global{i}", f"pair{i}", 0],
        ["var", "S", f"local{i}", {"ptr": {"tagref": f"rec{i}"}}, 4 * i],
    ]
    base = 0x1000 + 64 * i
    items.append(["function", {
        "name": f"func{i}", "return": "int", "address": base, "end": base + 60,
        "params": [["a", "p", "int", 8], ["b", "p", {"ptr": {"tagref": f"rec{i}"}}, 12],
                   ["c", "R", "char", 2]],
        "body": {"start": base + 4, "end": base + 56,
                 "locals": [["x", "", "int", -4], ["y", "", f"pair{i}", -12]],
                 "blocks": [{"start": base + 8, "end": base + 40,
                             "locals": [["t", "", f"table{i}", -64], ["s", "r", {"tagref": f"state{i}"}, 4]],
                             "blocks": [{"start": base + 12, "end": base + 36,
                                         "locals": [["deep", "", "double", -72]]}]}]},
        "lines": [[10 * i + k, base + 4 * k] for k in range(14)]}])
    return items


def main():
    stabs, stab_path, stabstr_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    groups = max(1, stabs // 36)
    items = [["include", "common.h", 99, [["typedef", "word", "unsigned int"],
                                          ["tag", {"struct": "hdr", "size": 4,
                                                   "fields": [["w", "word", 0, 32]]}]]]]
    for i in range(groups):
        if i % 1000 == 999:
            items.append(["exclude", "common.h", 99])
        items.extend(group(i))
    description = {"units": [{"dir": "/bench/", "name": "big.c", "items": items}]}
    stab, stabstr = stabs_emit.generate(description)
    with open(stab_path, "wb") as f:
        f.write(stab)
    with open(stabstr_path, "wb") as f:
        f.write(stabstr)
    print(f"{len(stab) // 12} stabs, {len(stabstr)} bytes of strings")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Round trip of recast --debugging over generated stabs in real objects.

For every description and every object (big-endian ARM, little-endian ARM, generic ELF32):
the generated ".stab"/".stabstr" go into the object through recast --add-section; recast
--debugging converts it; the converted stabs, read back by the tests' own reader, must say what
the generated ones said (global variables take their value from the symbol table); and
converting that output again must say the same, in the same ".stab" and ".stabstr" bytes.

  roundtrip.py --bin BIN --fixtures FIXTURES DESCRIPTION.json...
"""

import argparse
import difflib
import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import elf_sections  # noqa: E402
import stabs_emit  # noqa: E402
import stabs_parse  # noqa: E402

# Object, and the input target recast needs for it (the generic ELF32 target is never chosen
# by default).
OBJECTS = [("armeb/arith.o", []), ("armel/arith.o", []), ("i686/arith.o", ["-I", "elf32-little"])]


def symbol_values(path):
    """Values the converter gives global variables: symbol value plus section address (0 in a
    relocatable object); the library gives a common symbol its size as its value."""
    with open(path, "rb") as f:
        data = f.read()
    order = ">" if data[5] == 2 else "<"
    shoff, = struct.unpack_from(order + "I", data, 32)
    shentsize, shnum = struct.unpack_from(order + "HH", data, 46)
    headers = [struct.unpack_from(order + "IIIIIIIIII", data, shoff + i * shentsize)
               for i in range(shnum)]
    values = {}
    for h in headers:
        if h[1] != 2:  # SHT_SYMTAB
            continue
        strtab = headers[h[6]]
        for offset in range(h[4], h[4] + h[5], 16):
            name, value, size, _info, _other, shndx = struct.unpack_from(
                order + "IIIBBH", data, offset)
            if shndx == 0xfff2:  # SHN_COMMON
                value = size
            end = data.index(b"\0", strtab[4] + name)
            text = data[strtab[4] + name:end].decode("latin-1")
            if text and text not in values:
                address = headers[shndx][3] if 0 < shndx < len(headers) else 0
                values[text] = (value + address) & 0xffffffff
    return values


def run(argv, cwd=None):
    result = subprocess.run(argv, capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed ({result.returncode}):\n{result.stderr}")
    if result.stderr:
        raise SystemExit(f"{' '.join(argv)} printed:\n{result.stderr}")


def stab_sections(path):
    sections, big_endian = elf_sections.read_sections(path)
    return sections.get(".stab"), sections.get(".stabstr"), big_endian


def describe(path, skip=()):
    stab, stabstr, big_endian = stab_sections(path)
    return stabs_parse.describe(stabs_parse.read_entries(stab, stabstr, big_endian), skip)


def compare(name, expected, actual):
    if expected == actual:
        return True
    a = json.dumps(expected, indent=1).splitlines()
    b = json.dumps(actual, indent=1).splitlines()
    sys.stderr.write(f"{name}: the converted stabs say something else\n")
    sys.stderr.write("\n".join(difflib.unified_diff(a, b, "generated", "converted", lineterm="")))
    sys.stderr.write("\n")
    return False


def check(bin_dir, fixture, target, description_path, work):
    with open(description_path) as f:
        description = json.load(f)
    obj = os.path.basename(os.path.dirname(fixture))
    label = f"{os.path.basename(description_path)} in {obj}"
    sections, big_endian = elf_sections.read_sections(fixture)
    stab, stabstr = stabs_emit.generate(description, big_endian)
    for name, data in ((".stab", stab), (".stabstr", stabstr)):
        with open(os.path.join(work, name[1:]), "wb") as f:
            f.write(data)
    recast = os.path.abspath(os.path.join(bin_dir, "recast"))
    source = os.path.join(work, "in.o")
    run([recast] + target + ["--add-section", f".stab={work}/stab", "--add-section",
         f".stabstr={work}/stabstr", fixture, source])
    os.makedirs(os.path.join(work, "first"), exist_ok=True)
    os.makedirs(os.path.join(work, "second"), exist_ok=True)
    first = os.path.join(work, "first", "out.o")
    second = os.path.join(work, "second", "out.o")
    # Both conversions write "out.o", the name the opening N_SO carries.
    run([recast] + target + ["--debugging", "../in.o", "out.o"], cwd=os.path.dirname(first))

    expected = describe(source)
    actual = describe(first, skip=("out.o",))
    # Global variables take their value from the symbol table, when it has the name.
    values = symbol_values(fixture)
    for variable in expected["variables"]:
        if variable[2] == "G" and variable[1] in values:
            variable[4] = values[variable[1]]
    # The reader names each builtin type number it meets after the builtin (a bool "-16" is
    # "boolean"); the converted stabs carry those names as typedefs too.
    actual["typedefs"] = [t for t in actual["typedefs"]
                          if t[1] not in stabs_parse.BUILTIN_NAMES or t in expected["typedefs"]]
    ok = compare(label, expected, actual)

    run([recast] + target + ["--debugging", "../first/out.o", "out.o"],
        cwd=os.path.dirname(second))
    ok = compare(f"{label}, converted again", describe(first), describe(second)) and ok
    if stab_sections(first)[:2] != stab_sections(second)[:2]:
        sys.stderr.write(f"{label}: a second conversion changes the stab sections\n")
        ok = False
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("descriptions", nargs="+")
    args = parser.parse_args()
    ok = True
    with tempfile.TemporaryDirectory() as work:
        for description in args.descriptions:
            for obj, target in OBJECTS:
                directory = os.path.join(work, str(len(os.listdir(work))))
                os.makedirs(directory)
                ok = check(args.bin, os.path.join(args.fixtures, obj), target, description,
                           directory) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

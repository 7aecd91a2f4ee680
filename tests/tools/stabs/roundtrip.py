#!/usr/bin/env python3
"""Round trip of recast --debugging over generated stabs in real objects.

For every description and every object (big-endian ARM, little-endian ARM, generic ELF32):
the generated ".stab"/".stabstr" go into the object through recast --add-section; recast
--debugging converts it; the converted stabs, read back by the tests' own reader, must say what
the generated ones said (global variables take their value from the symbol table); converting
that output again must say the same, in the same ".stab" and ".stabstr" bytes; and a third
conversion, to another name, must give the second's entries but for the N_SO naming the output
and the N_SOL naming its input. The output is one unit, in which files of one name are one
file: where units of a description share a file (a header), the second conversion writes that
file's names together, so only what the stabs say, not their bytes, must stay the same there. In every output each line of a described function stands
between that function's N_FUN and its end, with a value relative to that function.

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


def described_lines(description):
    """(line, address) -> the name of the described function that lists it."""
    owners = {}

    def items(entries):
        for item in entries:
            if item[0] == "function":
                for line in item[1].get("lines", []):
                    owners[(line[0], line[1])] = item[1]["name"]
            elif item[0] == "include":
                items(item[3])

    for unit in description["units"]:
        items(unit.get("items", []))
    return owners


def check_line_places(label, path, owners):
    """Each line of a described function stands in that function, relative to it (a value
    relative to another function gives another address)."""
    ok = True
    found = set()
    for function, line, address in stabs_parse.line_places(entries_of(path)):
        owner = owners.get((line, address))
        found.add((line, address))
        if owner is not None and owner != function:
            sys.stderr.write(f"{label}: line {line} at {address:#x} of {owner} stands in "
                             f"{function or 'no function'}\n")
            ok = False
    for (line, address), owner in sorted(owners.items()):
        if (line, address) not in found:
            sys.stderr.write(f"{label}: line {line} at {address:#x} of {owner} is not there\n")
            ok = False
    return ok


def own_names_aside(entries, output, source):
    """The entries but the opening N_SO, which names the output, and the N_SOL after it that
    names the input (a unit named after the input's own N_SO)."""
    rest = list(entries)
    if rest and rest[0][0] == stabs_parse.N_SO and rest[0][3] == output:
        rest.pop(0)
    if rest and rest[0][0] == stabs_parse.N_SOL and rest[0][3] == source:
        rest.pop(0)
    return rest


def compare_entries(label, expected, actual):
    if expected == actual:
        return True

    def text(entries):
        return [f"{t:#04x} {d:5d} {v:08x} {x if x is not None else ''}" for t, d, v, x in entries]

    sys.stderr.write(f"{label}: a third conversion changes the entries\n")
    sys.stderr.write("\n".join(difflib.unified_diff(text(expected), text(actual), "second",
                                                    "third", lineterm="")))
    sys.stderr.write("\n")
    return False


def entries_of(path):
    stab, stabstr, big_endian = stab_sections(path)
    return stabs_parse.read_entries(stab, stabstr, big_endian)


def compare(name, expected, actual):
    if expected == actual:
        return True
    a = json.dumps(expected, indent=1).splitlines()
    b = json.dumps(actual, indent=1).splitlines()
    sys.stderr.write(f"{name}: the converted stabs say something else\n")
    sys.stderr.write("\n".join(difflib.unified_diff(a, b, "generated", "converted", lineterm="")))
    sys.stderr.write("\n")
    return False


def shares_files(description):
    """Whether two units of a description name a file of one name (their own or an include)."""
    seen = set()

    def files(items):
        for item in items:
            if item[0] in ("include", "exclude", "sol"):
                yield item[1]
            if item[0] == "include":
                yield from files(item[3])

    for unit in description["units"]:
        names = {unit["name"]} | set(files(unit.get("items", [])))
        if seen & names:
            return True
        seen |= names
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
    for step in ("first", "second", "third"):
        os.makedirs(os.path.join(work, step), exist_ok=True)
    first = os.path.join(work, "first", "out.o")
    second = os.path.join(work, "second", "out.o")
    third = os.path.join(work, "third", "again.o")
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
    if not shares_files(description) and stab_sections(first)[:2] != stab_sections(second)[:2]:
        sys.stderr.write(f"{label}: a second conversion changes the stab sections\n")
        ok = False

    run([recast] + target + ["--debugging", "../second/out.o", "again.o"],
        cwd=os.path.dirname(third))
    ok = compare_entries(label, own_names_aside(entries_of(second), "out.o", None),
                         own_names_aside(entries_of(third), "again.o", "out.o")) and ok

    owners = described_lines(description)
    for step, path in (("generated", source), ("converted", first), ("converted again", second),
                       ("converted a third time", third)):
        ok = check_line_places(f"{label}, {step}", path, owners) and ok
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

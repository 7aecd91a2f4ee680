#!/usr/bin/env python3
"""Command line of the stabs generator and reader.

  stabs_tool.py emit DESCRIPTION.json STAB STABSTR [--little]   write the two section contents
  stabs_tool.py describe OBJECT [--skip FILE]...                the meaning of an object's stabs
  stabs_tool.py dump OBJECT                                     its stabs, one per line
  stabs_tool.py names OBJECT                                    its typedefs, tags, variables
                                                                and functions with their types
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import elf_sections  # noqa: E402
import stabs_emit  # noqa: E402
import stabs_parse  # noqa: E402


def object_entries(path):
    sections, big_endian = elf_sections.read_sections(path)
    return stabs_parse.read_entries(sections.get(".stab", b""), sections.get(".stabstr", b""),
                                    big_endian)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    emit = sub.add_parser("emit")
    emit.add_argument("description")
    emit.add_argument("stab")
    emit.add_argument("stabstr")
    emit.add_argument("--little", action="store_true")
    describe = sub.add_parser("describe")
    describe.add_argument("object")
    describe.add_argument("--skip", action="append", default=[])
    dump = sub.add_parser("dump")
    dump.add_argument("object")
    names = sub.add_parser("names")
    names.add_argument("object")
    args = parser.parse_args()

    if args.command == "emit":
        with open(args.description) as f:
            description = json.load(f)
        stab, stabstr = stabs_emit.generate(description, big_endian=not args.little)
        with open(args.stab, "wb") as f:
            f.write(stab)
        with open(args.stabstr, "wb") as f:
            f.write(stabstr)
    elif args.command == "describe":
        json.dump(stabs_parse.describe(object_entries(args.object), args.skip), sys.stdout,
                  indent=1)
        sys.stdout.write("\n")
    elif args.command == "names":
        meaning = stabs_parse.describe(object_entries(args.object))
        for kind in ("typedefs", "tags"):
            for file, name, type_ in meaning[kind]:
                print(f"{kind[:-1]} {file} {name}: {type_}")
        for file, name, letter, type_, _value in meaning["variables"]:
            print(f"variable {file} {name} {letter}: {type_}")
        for f in meaning["functions"]:
            print(f"function {f['file']} {f['name']} returns {f['return']}")
            for name, kind, type_, _value in f["params"]:
                print(f"parameter {f['name']} {name} {kind}: {type_}")
            blocks = [f]
            while blocks:
                block = blocks.pop(0)
                for name, kind, type_, _value in block["locals"]:
                    print(f"local {f['name']} {name} {kind}: {type_}")
                blocks.extend(block["blocks"])
    elif args.command == "dump":
        for type_, desc, value, text in object_entries(args.object):
            print(f"{type_:#04x} {desc:5d} {value:08x} {text if text is not None else ''}")


if __name__ == "__main__":
    main()

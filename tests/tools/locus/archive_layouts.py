#!/usr/bin/env python3
"""Writes three archives of the same two objects, one for each way an archive names its
members, through tests/tools/make_archive.py and tests/tools/link/make_library.py:

  long.a    the objects as first_long_member_name.o and another_long_member_name.o, names
            longer than a member header holds (a long-name table), and a symbol index
  bsd.a     the objects as arith.o and thumb2.o, names counted in front of their data ("#1/7")
  nested.a  long.a as a member, then the first object

Usage: archive_layouts.py FIRST.o SECOND.o   (writes into the current directory)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def member(name, path, form="plain"):
    with open(path, "rb") as f:
        return {"name": name, "hex": f.read().hex(), "form": form}


def write(output, members):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as description:
        json.dump({"members": members}, description)
    try:
        subprocess.run([sys.executable, os.path.join(tools, "make_archive.py"),
                        description.name, output], check=True)
    finally:
        os.unlink(description.name)


def main(first, second):
    names = ["first_long_member_name.o", "another_long_member_name.o"]
    with tempfile.TemporaryDirectory() as scratch:
        copies = [os.path.join(scratch, name) for name in names]
        shutil.copyfile(first, copies[0])
        shutil.copyfile(second, copies[1])
        subprocess.run([sys.executable, os.path.join(tools, "link", "make_library.py"),
                        "long.a"] + copies, check=True)
    write("bsd.a", [member("arith.o", first, "counted"), member("thumb2.o", second, "counted")])
    write("nested.a", [member("long.a", "long.a"), member("arith.o", first)])


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])

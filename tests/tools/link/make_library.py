#!/usr/bin/python3
"""Writes a link library: an ar archive of the given objects with an index of the global
symbols each defines, through tests/tools/make_archive.py (no archiver involved).

Usage: make_library.py OUTPUT OBJECT...
"""
import json
import os
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile

here = os.path.dirname(os.path.abspath(__file__))
tool = os.path.join(here, "..", "make_archive.py")


def defined_globals(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        table = elf.get_section_by_name(".symtab")
        names = []
        for symbol in table.iter_symbols() if table is not None else []:
            if symbol["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK") and \
                    symbol["st_shndx"] != "SHN_UNDEF":
                names.append(symbol.name)
        return names


members = []
symbols = []
for number, path in enumerate(sys.argv[2:]):
    with open(path, "rb") as f:
        members.append({"name": os.path.basename(path), "hex": f.read().hex()})
    symbols += [[name, number] for name in defined_globals(path)]
with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as description:
    json.dump({"index": {"form": "counted", "symbols": symbols}, "members": members},
              description)
try:
    subprocess.run([sys.executable, tool, description.name, sys.argv[1]], check=True)
finally:
    os.unlink(description.name)

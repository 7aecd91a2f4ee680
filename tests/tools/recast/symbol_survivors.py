#!/usr/bin/env python3
"""Prints the named symbols of an ELF file, or of each ELF member of an ar archive, as an
independent parser reads them, so that a test can say which symbols a strip kept.

First a line "N relocation sections", then one line per symbol of .symtab, in table order,
skipping the null entry and section symbols: its binding (local, global, weak), where it is
(defined, common, undefined) and its name; a file without .symtab prints "no symbol table"
there. An archive member's lines follow a line "MEMBER:".

Usage: symbol_survivors.py FILE
"""

import io
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile

BINDINGS = {"STB_LOCAL": "local", "STB_GLOBAL": "global", "STB_WEAK": "weak"}


def archive_members(data):
    """Yields (name, bytes) for each member of an ar archive, skipping the symbol index and
    the long-name table; long names ("/OFFSET") are looked up in that table."""
    position, long_names = 8, b""
    while position + 60 <= len(data):
        header = data[position : position + 60]
        name = header[0:16].decode("latin-1").rstrip()
        size = int(header[48:58])
        body = data[position + 60 : position + 60 + size]
        position += 60 + size + (size & 1)
        if name == "//":
            long_names = body
        elif name in ("/", "/SYM64/"):
            continue
        elif name.startswith("/") and name[1:].isdigit():
            start = int(name[1:])
            yield long_names[start : long_names.index(b"/\n", start)].decode("latin-1"), body
        else:
            yield name.rstrip("/"), body


def symbol_lines(stream):
    elf = ELFFile(stream)
    relocations = sum(s["sh_type"] in ("SHT_REL", "SHT_RELA") for s in elf.iter_sections())
    lines = ["%d relocation sections" % relocations]
    table = elf.get_section_by_name(".symtab")
    if table is None:
        return lines + ["no symbol table"]
    for symbol in table.iter_symbols():
        kind = symbol["st_info"]["type"]
        if not symbol.name or kind == "STT_SECTION":
            continue
        where = {"SHN_UNDEF": "undefined", "SHN_COMMON": "common"}.get(symbol["st_shndx"],
                                                                      "defined")
        bind = BINDINGS.get(symbol["st_info"]["bind"], symbol["st_info"]["bind"])
        lines.append("%s %s %s" % (bind, where, symbol.name))
    return lines


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"!<arch>\n"):
        for name, body in archive_members(data):
            print(name + ":")
            for line in symbol_lines(io.BytesIO(body)):
                print(line)
    else:
        for line in symbol_lines(io.BytesIO(data)):
            print(line)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])

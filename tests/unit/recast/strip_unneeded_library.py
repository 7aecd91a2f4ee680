#!/usr/bin/env python3
"""Strips a copy of a real static C library with --strip-unneeded and checks every member.

Each ELF member must keep every defined global and weak symbol it had (same binding, section
and value), and every relocation must still name the same symbol: by name, or by the name of
the section for a relocation against a section symbol. Most members of a C library have no
relocation section at all (data-only members such as errno.o), so this walks both kinds.

The symbol tables and relocations are read by the small parser below, since building a full
parser object per member makes the walk of ~1900 members take tens of seconds; the parser is
itself held against pyelftools on a spread of members before it is trusted.

Usage: strip_unneeded_library.py RECAST_STRIP LIBRARY
"""

import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tools", "recast"))
try:  # the helper brings the ELF parser, from wherever the system keeps it
    from symbol_survivors import ELFFile, archive_members  # noqa: E402
except ImportError:
    sys.exit("pyelftools is not installed: the Debian package python3-pyelftools, "
             "which make check installs")

SHT_SYMTAB, SHT_RELA, SHT_REL = 2, 4, 9
SHN_UNDEF, SHN_LORESERVE = 0, 0xFF00
STT_SECTION = 3
STB_NAMES = {0: "local", 1: "global", 2: "weak"}


def c_string(data, offset):
    return data[offset : data.index(b"\0", offset)].decode("latin-1")


def read_object(data):
    """Returns (defined, relocations) of a 32-bit ELF relocatable file: defined maps the name
    of each defined global or weak symbol to (binding, section, value); relocations maps the
    name of each relocated section to its list of (offset, type, symbol, addend)."""
    if data[4] != 1 or data[5] not in (1, 2):
        raise ValueError("not a 32-bit ELF file")
    order = "<" if data[5] == 1 else ">"
    shoff, = struct.unpack_from(order + "I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)
    headers = [struct.unpack_from(order + "10I", data, shoff + i * shentsize)
               for i in range(shnum)]
    names_at = headers[shstrndx][4]
    names = [c_string(data, names_at + h[0]) for h in headers]

    def section_name(index):
        if index == SHN_UNDEF:
            return "*UND*"
        return names[index] if index < SHN_LORESERVE else "*%#x*" % index

    symbols, defined = [], {}  # symbols[0] is the null entry, named ""
    for h in headers:
        if h[1] != SHT_SYMTAB:
            continue
        strings = headers[h[6]][4]
        for name, value, _, info, _, shndx in struct.iter_unpack(order + "IIIBBH",
                                                                  data[h[4] : h[4] + h[5]]):
            name = c_string(data, strings + name)
            if info & 0xF == STT_SECTION:
                name = "section " + section_name(shndx)
            symbols.append(name)
            if info >> 4 in (1, 2) and shndx != SHN_UNDEF:
                defined[name] = (STB_NAMES[info >> 4], section_name(shndx), value)
    relocations = {}
    for h in headers:
        if h[1] not in (SHT_REL, SHT_RELA):
            continue
        form = order + ("II" if h[1] == SHT_REL else "IIi")
        entries = []
        for entry in struct.iter_unpack(form, data[h[4] : h[4] + h[5]]):
            addend = entry[2] if len(entry) == 3 else 0
            entries.append((entry[0], entry[1] & 0xFF, symbols[entry[1] >> 8], addend))
        relocations[names[h[7]]] = entries
    return defined, relocations


def read_with_pyelftools(data):
    """The same view as read_object, taken through pyelftools."""
    elf = ELFFile(io.BytesIO(data))

    def section_name(index):
        return "*UND*" if index == "SHN_UNDEF" else (
            elf.get_section(index).name if isinstance(index, int) else
            {"SHN_ABS": "*0xfff1*", "SHN_COMMON": "*0xfff2*"}[index])

    table = elf.get_section_by_name(".symtab")
    symbols = list(table.iter_symbols()) if table is not None else []

    def symbol_name(symbol):
        if symbol["st_info"]["type"] == "STT_SECTION":
            return "section " + section_name(symbol["st_shndx"])
        return symbol.name

    defined = {}
    for symbol in symbols[1:]:
        bind = {"STB_GLOBAL": "global", "STB_WEAK": "weak"}.get(symbol["st_info"]["bind"])
        if bind and symbol["st_shndx"] != "SHN_UNDEF":
            defined[symbol.name] = (bind, section_name(symbol["st_shndx"]),
                                    symbol["st_value"])
    relocations = {}
    for section in elf.iter_sections():
        if section["sh_type"] not in ("SHT_REL", "SHT_RELA"):
            continue
        relocations[elf.get_section(section["sh_info"]).name] = [
            (r["r_offset"], r["r_info_type"],
             symbol_name(symbols[r["r_info_sym"]]) if r["r_info_sym"] else "",
             r["r_addend"] if r.is_RELA() else 0)
            for r in section.iter_relocations()]
    return defined, relocations


def objects(path):
    with open(path, "rb") as f:
        data = f.read()
    return [(name, body) for name, body in archive_members(data)
            if body.startswith(b"\x7fELF")]


def main(recast_strip, library):
    if not os.path.exists(library):
        print("%s is missing: the Debian package libc6-dev-armel-cross, which make check "
              "installs" % library)
        return 1
    before = objects(library)
    # Members that share a name (the archive may hold several) are matched by position.
    with tempfile.TemporaryDirectory() as work:
        copy = os.path.join(work, "libc.a")
        shutil.copyfile(library, copy)
        run = subprocess.run([recast_strip, "--strip-unneeded", copy], capture_output=True,
                             text=True)
        if run.returncode != 0 or run.stdout or run.stderr:
            print("recast-strip exited %d\n%s%s" % (run.returncode, run.stdout, run.stderr))
            return 1
        after = objects(copy)
    if [name for name, _ in before] != [name for name, _ in after]:
        print("the stripped archive's members differ from the library's")
        return 1

    failures, globals_seen, relocations_seen, without_relocations = [], 0, 0, 0
    for number, ((name, old), (_, new)) in enumerate(zip(before, after)):
        old_view, new_view = read_object(old), read_object(new)
        # The small parser must agree with pyelftools before its word is taken.
        if number % 97 == 0:
            for data, view in ((old, old_view), (new, new_view)):
                if read_with_pyelftools(data) != view:
                    print("%s: the parser and pyelftools disagree" % name)
                    return 1
        (old_defined, old_relocations), (new_defined, new_relocations) = old_view, new_view
        globals_seen += len(old_defined)
        relocations_seen += sum(len(entries) for entries in old_relocations.values())
        without_relocations += not old_relocations
        for symbol, where in old_defined.items():
            if new_defined.get(symbol) != where:
                failures.append("%s: %s %s became %s" % (name, symbol, where,
                                                         new_defined.get(symbol, "missing")))
        if new_relocations != old_relocations:
            for section in sorted(set(old_relocations) | set(new_relocations)):
                if old_relocations.get(section) != new_relocations.get(section):
                    failures.append("%s: the relocations of %s changed" % (name, section))
    for failure in failures[:50]:
        print(failure)
    print("%d members (%d without relocations), %d defined globals, %d relocations; "
          "%d failures" % (len(before), without_relocations, globals_seen, relocations_seen,
                           len(failures)))
    # A walk that saw nothing would prove nothing.
    if not before or not globals_seen or not without_relocations or not relocations_seen:
        print("the library holds too little to show anything")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))

#!/usr/bin/env python3
"""Cross-checks the values the display tool prints against an independent ELF parser.

For every ELF file of the fixture corpus and a few of the machine's own libraries, the tool's
wide output of the headers, sections, segments, symbols, relocations, dynamic tags and notes is
parsed back and compared field by field with what the parsing library reads from the file.

Usage: crosscheck.py PERUSE FIXTURES_DIR
"""

import glob
import os
import re
import subprocess
import sys
import tempfile

from parser_check import Mismatch, check, run_peruse
from elftools.elf.elffile import ELFFile

SYSTEM_LIBRARIES = ["libc.so.6", "libz.so.1", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"]


def hexnum(text):
    return int(text, 16)


def parse_size(text, is64):
    """A PRINT_DEC5 field: decimal up to 99999, else hexadecimal ("0x" only for 32-bit)."""
    text = text.strip()
    if text.startswith("0x"):
        return {int(text, 16)}
    values = set()
    if re.fullmatch(r"[0-9]{1,5}", text):
        values.add(int(text))
    if is64 and re.fullmatch(r"[0-9a-f]+", text):
        values.add(int(text, 16))
    return values


def check_headers(elf, lines):
    h = elf.header
    text = "\n".join(lines)
    field = lambda label: re.search(r"^  %s:\s+(.*)$" % re.escape(label), text, re.M).group(1)
    check(int(field("Entry point address"), 16) == h.e_entry, "entry")
    check(int(field("Start of program headers").split()[0]) == h.e_phoff, "phoff")
    check(int(field("Start of section headers").split()[0]) == h.e_shoff, "shoff")
    check(int(field("Flags").split(",")[0], 16) == h.e_flags, "flags")
    check(int(field("Number of program headers")) == h.e_phnum, "phnum")
    check(int(field("Size of section headers").split()[0]) == h.e_shentsize, "shentsize")
    check(int(field("Number of section headers").split()[0]) == h.e_shnum, "shnum")


SECTION_LINE = re.compile(r"^  \[\s*(\d+)\] (.{17}) (.{15}) ([0-9a-f]+) ([0-9a-f]+) ([0-9a-f]+) "
                          r"([0-9a-f]+) (.{3}) *(\d+) +(\d+) +(\d+)$")


def check_sections(elf, lines):
    rows = [SECTION_LINE.match(l) for l in lines]
    rows = [m for m in rows if m]
    check(len(rows) == elf.num_sections(), "section count %d" % len(rows))
    for m, section in zip(rows, elf.iter_sections()):
        sh = section.header
        index = int(m.group(1))
        check(m.group(2).rstrip() == section.name[:17], "section %d name" % index)
        check(hexnum(m.group(4)) == sh.sh_addr, "section %d addr" % index)
        check(hexnum(m.group(5)) == sh.sh_offset, "section %d offset" % index)
        check(hexnum(m.group(6)) == sh.sh_size, "section %d size" % index)
        check(int(m.group(9)) == sh.sh_link, "section %d link" % index)
        check(int(m.group(10)) == sh.sh_info, "section %d info" % index)
        check(int(m.group(11)) == sh.sh_addralign, "section %d align" % index)


def check_segments(elf, lines):
    try:
        start = lines.index("Program Headers:")
    except ValueError:
        check(elf.num_segments() == 0, "segments missing")
        return
    rows = []
    for line in lines[start + 2:]:
        if not line.startswith("  ") or line.startswith("      [Requesting"):
            if line == "":
                break
            continue
        rows.append(line)
    check(len(rows) == elf.num_segments(), "segment count")
    for line, segment in zip(rows, elf.iter_segments()):
        h = segment.header
        numbers = re.findall(r"0x([0-9a-f]+)", line)
        align = line.split()[-1]
        check([int(n, 16) for n in numbers[:5]] ==
              [h.p_offset, h.p_vaddr, h.p_paddr, h.p_filesz, h.p_memsz], "segment " + line)
        check(int(align, 16) == h.p_align, "segment align " + line)


def check_symbols(elf, lines, is64):
    for section in elf.iter_sections():
        if section.header.sh_type not in ("SHT_SYMTAB", "SHT_DYNSYM"):
            continue
        heading = "Symbol table '%s' contains %d entries:" % (section.name, section.num_symbols())
        check(heading in lines, heading)
        at = lines.index(heading) + 2
        for number, symbol in enumerate(section.iter_symbols()):
            line = lines[at + number]
            fields = line.split(None, 3)
            check(fields[0] == "%d:" % number, "symbol number %d" % number)
            check(hexnum(fields[1]) == symbol["st_value"], "symbol %d value" % number)
            check(symbol["st_size"] in parse_size(fields[2], is64), "symbol %d size" % number)
            # Type and binding texts may hold blanks; the name follows the section index.
            tail = re.search(r" (DEFAULT|INTERNAL|HIDDEN|PROTECTED)( \[.*?\] )? +\S+ (.*)$", line)
            check(tail is not None and tail.group(3).startswith(symbol.name),
                  "symbol %d name" % number)


def check_relocations(elf, lines, is64):
    # A 64-bit addend shows whole; a 32-bit one as the unsigned 32-bit field it is.
    addend_mask = (1 << 64) - 1 if is64 else 0xffffffff
    for section in elf.iter_sections():
        if section.header.sh_type not in ("SHT_REL", "SHT_RELA") or section.header.sh_size == 0:
            continue
        linked = elf.get_section(section.header.sh_link) if section.header.sh_link else None
        if linked is not None and linked.header.sh_type not in ("SHT_SYMTAB", "SHT_DYNSYM"):
            continue
        prefix = "Relocation section '%s' at offset 0x%x contains %d entries:" % (
            section.name, section.header.sh_offset, section.num_relocations())
        check(prefix in lines, prefix)
        at = lines.index(prefix) + 2
        for number, reloc in enumerate(section.iter_relocations()):
            fields = lines[at + number].split()
            check(hexnum(fields[0]) == reloc["r_offset"], "reloc %d offset" % number)
            check(hexnum(fields[1]) == reloc["r_info"], "reloc %d info" % number)
            if reloc.is_RELA():
                addend = reloc["r_addend"] & addend_mask
                # " + addend" follows a symbol (SPARC's OLO10 adds a second one); without a
                # symbol the addend stands alone at the end.
                line = lines[at + number]
                plus = re.findall(r" \+ ([0-9a-f]+)", line)
                text = plus[0] if plus else line.rsplit(None, 1)[-1]
                check(int(text, 16) == addend, "reloc %d addend" % number)


def check_dynamic(elf, lines):
    dynamic = [s for s in elf.iter_sections() if s.header.sh_type == "SHT_DYNAMIC"]
    if not dynamic:
        return
    tags = []
    for tag in dynamic[0].iter_tags():
        tags.append(tag.entry.d_tag if isinstance(tag.entry.d_tag, int) else None)
        if tag.entry.d_tag in ("DT_NULL", 0):
            break
    printed = [hexnum(m.group(1)) for m in
               (re.match(r"^ 0x([0-9a-f]+) \(", l) for l in lines) if m]
    check(len(printed) == len(tags), "dynamic entry count %d/%d" % (len(printed), len(tags)))
    raw = [t.entry for t in dynamic[0].iter_tags()][:len(printed)]
    for number, (value, entry) in enumerate(zip(printed, raw)):
        # The library names known tags; compare through its raw value where it has one.
        tag = entry.d_tag
        if isinstance(tag, int):
            check(value == tag, "dynamic tag %d" % number)


def check_notes(elf, lines):
    if elf.header.e_type == "ET_CORE":
        return
    sizes = []
    for section in elf.iter_sections():
        if section.header.sh_type == "SHT_NOTE" and section.header.sh_size:
            try:
                sizes += [note["n_descsz"] for note in section.iter_notes()]
            except Exception:  # the library cannot read notes without a name
                return
    printed = [int(m.group(1), 16) for m in
               (re.match(r"^  .*\t\t0x([0-9a-f]{8})\t", l) for l in lines) if m]
    check(printed == sizes, "note sizes %r/%r" % (printed, sizes))


def check_file(peruse, path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        is64 = elf.elfclass == 64
        lines = run_peruse(peruse, ["-W", "-h", "-S", "-l", "-s", "-r", "-d", "-n"], path)
        check_headers(elf, lines)
        check_sections(elf, lines)
        check_segments(elf, lines)
        check_symbols(elf, lines, is64)
        check_relocations(elf, lines, is64)
        check_dynamic(elf, lines)
        check_notes(elf, lines)


def elf_files(fixtures):
    found = []
    for path in sorted(glob.glob(os.path.join(fixtures, "**", "*"), recursive=True)):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                if f.read(4) == b"\x7fELF":
                    found.append(path)
    for name in SYSTEM_LIBRARIES:
        for directory in ("/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64"):
            path = os.path.join(directory, name)
            if os.path.isfile(path):
                found.append(os.path.realpath(path))
                break
    return found


def crafted_files(directory):
    """The generator's 64-bit inputs, which no compiler fixture covers in big-endian form, and
    a sparse 32-bit file whose tables lie past 2 GiB."""
    tools = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "peruse")
    made = []
    for generator, variant in (("make_inputs.py", "obj64be"), ("make_inputs.py", "exec64le"),
                               ("make_far_inputs.py", "far-tables")):
        path = os.path.join(directory, variant)
        subprocess.run([sys.executable, os.path.join(tools, generator), variant, path],
                       check=True)
        made.append(path)
    return made


def main():
    peruse, fixtures = sys.argv[1], sys.argv[2]
    scratch = tempfile.TemporaryDirectory()
    files = elf_files(fixtures) + crafted_files(scratch.name)
    failures = 0
    for path in files:
        try:
            check_file(peruse, path)
        except (Mismatch, AttributeError, IndexError, ValueError) as problem:
            failures += 1
            print("%s: %s: %s" % (path, type(problem).__name__, problem))
    print("%d files checked, %d failed" % (len(files), failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reads what `peruse -d -r -V -s` shows of a linked program or shared object and checks it
twice: against itself (each relocation names the dynamic symbol of its index with that
symbol's value, the version tags count the version records shown, every symbol's version
suffix is the version its .gnu.version entry names) and against the independent ELF parser
(every .dynamic entry with its tag and value, every relocation of every relocation section
with its offset, info, type and symbol, every .dynsym entry with its name, value, size, type,
binding, visibility, section and version, and every record of .gnu.version, .gnu.version_d
and .gnu.version_r).

peruse's layout is read as it prints it without -W: relocation types cut to 17 characters,
relocation symbol names to 22 and symbol names to 25.

Usage: check_peruse_dynamic.py FILE PERUSE_OUTPUT [FILE PERUSE_OUTPUT]...

Prints one summary line per file; exits 1 at the first disagreement.
"""
import re
import sys

from elftools.elf.descriptions import describe_reloc_type
from elftools.elf.elffile import ELFFile
from elftools.elf.enums import ENUM_D_TAG

from check_dynamic import Disagreement, expect

HEADERS = [
    ("dynamic", re.compile(r"^Dynamic section at offset 0x([0-9a-f]+) contains (\d+) entries:$")),
    ("relocs", re.compile(r"^Relocation section '(.*)' at offset 0x([0-9a-f]+) contains (\d+) "
                          r"entries:$")),
    ("symbols", re.compile(r"^Symbol table '(.*)' contains (\d+) entries:$")),
    ("versym", re.compile(r"^Version symbols section '(.*)' contains (\d+) entries:$")),
    ("verdef", re.compile(r"^Version definition section '(.*)' contains (\d+) entries:$")),
    ("verneed", re.compile(r"^Version needs section '(.*)' contains (\d+) entries:$")),
]

DYNAMIC_LINE = re.compile(r"^ 0x([0-9a-f]{8}) \(([A-Z0-9_]+)\)\s*(.*?)\s*$")
RELOC_LINE = re.compile(r"^([0-9a-f]{8})  ([0-9a-f]{8}) (.{17})(?: ([0-9a-f]{8})   (.*))?$")
SYMBOL_LINE = re.compile(r"^ *(\d+): ([0-9a-f]{8}) +(\d+) (\S+) +(\S+) +(\S+)(?: \[(.*?)\] )? +"
                         r"(\S+) (.*)$")
VERSYM_LINE = re.compile(r"^  ([0-9a-f]{3}):(.*)$")
VERSYM_ENTRY = re.compile(r"([0-9a-f]+)([h ])(\([^)]*\))?")
VERDEF_LINE = re.compile(r"^  (?:0x)?[0-9a-f]+: Rev: (\d+)  Flags: (.*?)  Index: (\d+)  "
                         r"Cnt: (\d+)  Name: (.*)$")
PARENT_LINE = re.compile(r"^  (?:0x)?[0-9a-f]+: Parent (\d+): (.*)$")
VERNEED_LINE = re.compile(r"^  (?:0x)?[0-9a-f]+: Version: (\d+)  File: (.*)  Cnt: (\d+)$")
VERNAUX_LINE = re.compile(r"^  (?:0x)?[0-9a-f]+:   Name: (.*)  Flags: (.*)  Version: (\d+)$")

STRING_LABELS = {"Shared library": 1, "Library soname": 14, "Library rpath": 15,
                 "Library runpath": 29}
FLAG_BITS = {"ORIGIN": 1, "SYMBOLIC": 2, "TEXTREL": 4, "BIND_NOW": 8, "STATIC_TLS": 16}
FLAG_1_BITS = ["NOW", "GLOBAL", "GROUP", "NODELETE", "LOADFLTR", "INITFIRST", "NOOPEN",
               "ORIGIN", "DIRECT", "TRANS", "INTERPOSE", "NODEFLIB", "NODUMP", "CONLFAT"]
PLTREL_NAMES = {"REL": 17, "RELA": 7}
DT_NULL, DT_PLTRELSZ, DT_PLTREL, DT_RELSZ, DT_FLAGS, DT_BIND_NOW = 0, 2, 20, 18, 30, 24
DT_FLAGS_1, DT_VERDEFNUM, DT_VERNEEDNUM = 0x6ffffffb, 0x6ffffffd, 0x6fffffff


def blocks(text):
    """peruse's displays: (kind, header fields, rows) in the order it printed them. Each
    display has one line (its column titles or its address) between its header and its rows."""
    found = []
    for line in text.splitlines():
        for kind, pattern in HEADERS:
            m = pattern.match(line)
            if m:
                found.append((kind, m.groups(), []))
                break
        else:
            if found and line.strip():
                found[-1][2].append(line)
    return [(kind, header, rows[1:]) for kind, header, rows in found]


def string_at(data, offset):
    end = data.find(b"\0", offset)
    expect(0 <= offset < len(data) and end >= 0, "string offset 0x%x outside .dynstr" % offset)
    return data[offset:end].decode("utf-8", "replace")


def shown_value(tag, text):
    """The number a .dynamic row shows, or a string for a string tag; None for no value."""
    m = re.match(r"^(.*?): \[(.*)\]( program interpreter)?$", text)
    if m and STRING_LABELS.get(m.group(1)) == tag:
        return m.group(2)
    if tag == DT_PLTREL and text in PLTREL_NAMES:
        return PLTREL_NAMES[text]
    if tag == DT_BIND_NOW and text == "":
        return None
    if tag == DT_FLAGS:
        expect(all(n in FLAG_BITS for n in text.split()), "unknown DT_FLAGS name in %r" % text)
        return sum(FLAG_BITS[n] for n in text.split())
    if tag == DT_FLAGS_1 and text.startswith("Flags:"):
        names = text.split()[1:]
        if names == ["None"]:
            return 0
        expect(all(n in FLAG_1_BITS for n in names), "unknown DT_FLAGS_1 name in %r" % text)
        return sum(1 << FLAG_1_BITS.index(n) for n in names)
    m = re.match(r"^(\d+)(?: \(bytes\))?$|^0x([0-9a-f]+)$", text)
    expect(m is not None, "cannot read the value %r of tag 0x%x" % (text, tag))
    return int(m.group(1)) if m.group(1) is not None else int(m.group(2), 16)


class Versions:
    """The version records as the independent parser reads them."""

    def __init__(self, elf):
        self.defs, self.needs, self.def_records, self.need_records = {}, {}, [], []
        self.versym = None
        for s in elf.iter_sections():
            if s["sh_type"] == "SHT_GNU_verdef":
                for vd, auxes in s.iter_versions():
                    names = [a.name for a in auxes]
                    self.def_records.append((vd["vd_version"], vd["vd_flags"], vd["vd_ndx"],
                                             vd["vd_cnt"], names))
                    self.defs[vd["vd_ndx"]] = names[0]
            elif s["sh_type"] == "SHT_GNU_verneed":
                for vn, auxes in s.iter_versions():
                    aux = [(a.name, a["vna_flags"], a["vna_other"]) for a in auxes]
                    self.need_records.append((vn["vn_version"], vn.name, vn["vn_cnt"], aux))
                    for name, _, other in aux:
                        self.needs[other] = name
            elif s["sh_type"] == "SHT_GNU_versym":
                self.versym = s

    def entry(self, i):
        """(index, hidden) of a dynamic symbol's .gnu.version entry."""
        ndx = self.versym.get_symbol(i)["ndx"]
        raw = {"VER_NDX_LOCAL": 0, "VER_NDX_GLOBAL": 1}.get(ndx, ndx)
        return raw & 0x7fff, bool(raw & 0x8000)

    def name(self, index):
        if index <= 1:
            return "*local*" if index == 0 else "*global*"
        name = self.needs.get(index, self.defs.get(index))
        expect(name is not None, "version index %d names no record" % index)
        return name

    def suffix(self, i, symbol, undefined_or_nobits):
        """The version text peruse adds to a dynamic symbol's name."""
        if self.versym is None:
            return ""
        index, hidden = self.entry(i)
        if index <= 1:
            return ""
        if undefined_or_nobits and index in self.needs:
            return "@%s (%d)" % (self.needs[index], index)
        name = self.defs.get(index)
        expect(name is not None, "symbol %d: version %d is no definition" % (i, index))
        if name == symbol.name:
            return ""
        return ("@%s" if hidden else "@@%s") % name


def section_index_text(shndx):
    return {"SHN_UNDEF": "UND", "SHN_ABS": "ABS", "SHN_COMMON": "COM"}.get(shndx, str(shndx))


def dynamic_tag_number(entry):
    """The number of a tag the parser may have named."""
    if isinstance(entry.d_tag, int):
        return entry.d_tag
    return ENUM_D_TAG[entry.d_tag] & 0xffffffff


def check_dynamic_rows(elf, header, rows, dynstr):
    dynamic = elf.get_section_by_name(".dynamic")
    expect(int(header[0], 16) == dynamic["sh_offset"], "the dynamic section's offset differs")
    tags = []
    for t in dynamic.iter_tags():
        tags.append(t.entry)
        if t.entry.d_tag == "DT_NULL":
            break
    expect(int(header[1]) == len(tags) == len(rows), ".dynamic: peruse counts %s, shows %d, "
           "the parser reads %d entries" % (header[1], len(rows), len(tags)))
    values = {}
    for entry, row in zip(tags, rows):
        m = DYNAMIC_LINE.match(row)
        expect(m is not None, "cannot read the dynamic row %r" % row)
        tag, name, text = int(m.group(1), 16), m.group(2), m.group(3)
        expect(not isinstance(entry.d_tag, str) or entry.d_tag == "DT_" + name,
               "row %r: the parser reads %s" % (row, entry.d_tag))
        expect(tag == dynamic_tag_number(entry), "row %r: the parser reads tag 0x%x" %
               (row, dynamic_tag_number(entry)))
        value = shown_value(tag, text)
        if isinstance(value, str):
            expect(string_at(dynstr, entry.d_val) == value, "row %r: the string is %r" %
                   (row, string_at(dynstr, entry.d_val)))
        elif value is not None:
            expect(value == entry.d_val, "row %r: the parser reads 0x%x" % (row, entry.d_val))
        values.setdefault(tag, entry.d_val)
    return values


def check_relocations(elf, relocs, symbols_shown):
    sections = [s for s in elf.iter_sections()
                if s["sh_type"] in ("SHT_REL", "SHT_RELA") and s["sh_size"] != 0]
    expect([h[0] for h, _ in relocs] == [s.name for s in sections],
           "peruse shows the relocation sections %s" % [h[0] for h, _ in relocs])
    total, counts = 0, {}
    for (header, rows), section in zip(relocs, sections):
        expect(int(header[1], 16) == section["sh_offset"], "%s: the offset differs" % header[0])
        entries = list(section.iter_relocations())
        expect(int(header[2]) == len(entries) == len(rows), "%s: peruse counts %s, shows %d, "
               "the parser reads %d" % (header[0], header[2], len(rows), len(entries)))
        table = elf.get_section(section["sh_link"])
        for r, row in zip(entries, rows):
            m = RELOC_LINE.match(row)
            expect(m is not None and section["sh_type"] == "SHT_REL",
                   "cannot read the relocation %r" % row)
            what = "%s: %r" % (section.name, row)
            expect(int(m.group(1), 16) == r["r_offset"] and int(m.group(2), 16) == r["r_info"],
                   "%s: the parser reads offset 0x%x, info 0x%x" % (what, r["r_offset"],
                                                                    r["r_info"]))
            expect(m.group(3).rstrip() == describe_reloc_type(r["r_info_type"], elf)[:17],
                   "%s: the parser reads %s" % (what, describe_reloc_type(r["r_info_type"], elf)))
            index = r["r_info_sym"]
            expect((index == 0) == (m.group(4) is None), "%s: a symbol shown for index 0 or "
                   "none for index %d" % (what, index))
            if index == 0:
                continue
            symbol = table.get_symbol(index)
            expect(int(m.group(4), 16) == symbol["st_value"] and m.group(5) == symbol.name[:22],
                   "%s: symbol %d is %s = 0x%x" % (what, index, symbol.name, symbol["st_value"]))
            if table.name == ".dynsym":
                shown = symbols_shown[index]
                expect(shown[0] == m.group(4) and shown[1].startswith(m.group(5)),
                       "%s: peruse lists dynamic symbol %d as %s %s" % (what, index, *shown))
        counts[section.name] = len(entries)
        total += len(entries)
    return total, counts


def check_symbols(elf, header, rows, versions):
    dynsym = elf.get_section_by_name(".dynsym")
    symbols = list(dynsym.iter_symbols())
    expect(int(header[1]) == len(symbols) == len(rows), ".dynsym: peruse counts %s, shows %d, "
           "the parser reads %d" % (header[1], len(rows), len(symbols)))
    shown = []
    for i, (s, row) in enumerate(zip(symbols, rows)):
        m = SYMBOL_LINE.match(row)
        expect(m is not None and int(m.group(1)) == i, "cannot read dynamic symbol %d: %r" %
               (i, row))
        shndx = s["st_shndx"]
        nobits = isinstance(shndx, int) and elf.get_section(shndx)["sh_type"] == "SHT_NOBITS"
        wanted = (s["st_value"], s["st_size"], s["st_info"]["type"][4:],
                  s["st_info"]["bind"][4:], s["st_other"]["visibility"][4:],
                  section_index_text(shndx),
                  s.name[:25] + versions.suffix(i, s, shndx == "SHN_UNDEF" or nobits))
        got = (int(m.group(2), 16), int(m.group(3)), m.group(4), m.group(5), m.group(6),
               m.group(8), m.group(9))
        expect(got == wanted, "dynamic symbol %d: peruse shows %s, the parser reads %s" %
               (i, got, wanted))
        shown.append((m.group(2), m.group(9)))
    return shown


def check_versym(header, rows, versions, symbols_shown):
    entries = []
    for row in rows:
        m = VERSYM_LINE.match(row)
        expect(m is not None and int(m.group(1), 16) == len(entries),
               "cannot read the version symbol row %r" % row)
        entries += VERSYM_ENTRY.findall(m.group(2))
    count = versions.versym.num_symbols()
    expect(int(header[1]) == len(entries) == count == len(symbols_shown),
           ".gnu.version: peruse counts %s, shows %d, the parser reads %d for %d symbols" %
           (header[1], len(entries), count, len(symbols_shown)))
    for i, (index, hidden, name) in enumerate(entries):
        want_index, want_hidden = versions.entry(i)
        expect((int(index, 16), hidden == "h") == (want_index, want_hidden),
               ".gnu.version %d: peruse shows %s%s, the parser reads %d%s" %
               (i, index, hidden, want_index, "h" if want_hidden else ""))
        expect(name in ("", "(%s)" % versions.name(want_index)),
               ".gnu.version %d: peruse names %s, the parser %s" %
               (i, name, versions.name(want_index)))
        # The symbol's suffix names the same version as its entry.
        suffix = symbols_shown[i][1].partition("@")[2].lstrip("@").split(" ")[0]
        expect(suffix == "" or "(%s)" % suffix == name,
               "dynamic symbol %d has version %s, .gnu.version %s" % (i, suffix, name))
    return count


def flag_value(text):
    names = text.replace("|", " ").split()
    if names == ["none"]:
        return 0
    return sum({"BASE": 1, "WEAK": 2}[n] for n in names)


def check_version_records(name, header, rows, records, record, aux):
    """A version section's records as peruse shows them, each a record line (read by the
    pair record: pattern, fields) followed by its auxiliary lines (likewise aux), whose
    fields go in the record's last member; they must be the parser's records."""
    expect(int(header[1]) == len(records), "%s: peruse counts %s, the parser reads %d" %
           (name, header[1], len(records)))
    shown = []
    for row in rows:
        m, a = record[0].match(row), aux[0].match(row)
        expect(m is not None or (a is not None and shown), "cannot read %r" % row)
        if m:
            shown.append(record[1](m))
        else:
            shown[-1][-1].append(aux[1](a))
    expect(shown == records, "%s: peruse shows %s, the parser reads %s" % (name, shown, records))
    return len(records)


def check_verdef(header, rows, versions):
    return check_version_records(
        ".gnu.version_d", header, rows, versions.def_records,
        (VERDEF_LINE, lambda m: (int(m.group(1)), flag_value(m.group(2)), int(m.group(3)),
                                 int(m.group(4)), [m.group(5)])),
        (PARENT_LINE, lambda m: m.group(2)))


def check_verneed(header, rows, versions):
    return check_version_records(
        ".gnu.version_r", header, rows, versions.need_records,
        (VERNEED_LINE, lambda m: (int(m.group(1)), m.group(2), int(m.group(3)), [])),
        (VERNAUX_LINE, lambda m: (m.group(1), flag_value(m.group(2)), int(m.group(3)))))


def check(path, shown_path):
    elf = ELFFile(open(path, "rb"))
    with open(shown_path) as f:
        found = blocks(f.read())
    kinds = {}
    for kind, header, rows in found:
        kinds.setdefault(kind, []).append((header, rows))
    expect(len(kinds.get("dynamic", [])) == 1, "peruse shows no dynamic section")
    versions = Versions(elf)
    dynstr = elf.get_section_by_name(".dynstr").data()
    values = check_dynamic_rows(elf, *kinds["dynamic"][0], dynstr)
    dynsym = [(h, r) for h, r in kinds.get("symbols", []) if h[0] == ".dynsym"]
    expect(len(dynsym) == 1, "peruse shows no .dynsym")
    symbols_shown = check_symbols(elf, *dynsym[0], versions)
    relocs, per_section = check_relocations(elf, kinds.get("relocs", []), symbols_shown)
    expect(per_section.get(".rel.dyn", 0) * 8 == values.get(DT_RELSZ, 0) and
           per_section.get(".rel.plt", 0) * 8 == values.get(DT_PLTRELSZ, 0),
           "DT_RELSZ or DT_PLTRELSZ differs from the relocations shown")
    versym = verdefs = verneeds = 0
    if "versym" in kinds:
        versym = check_versym(*kinds["versym"][0], versions, symbols_shown)
    else:
        expect(versions.versym is None, "peruse shows no .gnu.version")
    if "verdef" in kinds:
        verdefs = check_verdef(*kinds["verdef"][0], versions)
    expect(verdefs == values.get(DT_VERDEFNUM, 0), "DT_VERDEFNUM is not the definitions shown")
    if "verneed" in kinds:
        verneeds = check_verneed(*kinds["verneed"][0], versions)
    expect(verneeds == values.get(DT_VERNEEDNUM, 0), "DT_VERNEEDNUM is not the needs shown")
    print("%s: peruse agrees on %d dynamic entries, %d relocations, %d dynamic symbols, "
          "%d version symbols, %d version definitions, %d version needs" %
          (path, int(kinds["dynamic"][0][0][1]), relocs, len(symbols_shown),
           versym, verdefs, verneeds))


def main(argv):
    if len(argv) % 2 != 0 or not argv:
        print("usage: check_peruse_dynamic.py FILE PERUSE_OUTPUT...", file=sys.stderr)
        return 2
    for path, shown in zip(argv[::2], argv[1::2]):
        try:
            check(path, shown)
        except (Disagreement, KeyError, IndexError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

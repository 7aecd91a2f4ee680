#!/usr/bin/env python3
"""Reads the dynamic sections of a linked program or shared object with the independent
ELF parser and checks that they agree with each other: every table ".dynamic" names is the
section of that name, the sizes match, every DT_NEEDED and DT_SONAME string and every symbol
and version name lies in ".dynstr", ".hash" leads to every global dynamic symbol, the version
tables have one entry per dynamic symbol and as many records as ".dynamic" says, the first
global symbol follows the local ones, and DT_RELCOUNT counts the leading relative relocations.

Usage: check_dynamic.py FILE...

Prints one summary line per file; exits 1 at the first disagreement.
"""
import sys

from elftools.elf.elffile import ELFFile

R_ARM_RELATIVE = 23


class Disagreement(Exception):
    pass


def expect(condition, text):
    if not condition:
        raise Disagreement(text)


def section_at(elf, name, address):
    s = elf.get_section_by_name(name)
    expect(s is not None, "no section %s for its tag" % name)
    expect(s["sh_addr"] == address, "%s is at 0x%x, the tag says 0x%x" %
           (name, s["sh_addr"], address))
    return s


def check(path):
    elf = ELFFile(open(path, "rb"))
    dynamic = elf.get_section_by_name(".dynamic")
    expect(dynamic is not None, "no .dynamic")
    tags = {}
    needed, soname = [], None
    for t in dynamic.iter_tags():
        tag = t.entry.d_tag
        if tag == "DT_NULL":
            break
        tags.setdefault(tag, t.entry.d_val)
        if tag == "DT_NEEDED":
            needed.append(t.needed)
        if tag == "DT_SONAME":
            soname = t.soname
    dynstr = section_at(elf, ".dynstr", tags["DT_STRTAB"])
    expect(tags["DT_STRSZ"] == dynstr["sh_size"], "DT_STRSZ is not the size of .dynstr")
    expect(dynstr.data()[:1] == b"\0" and dynstr.data()[-1:] == b"\0", ".dynstr is not closed")
    dynsym = section_at(elf, ".dynsym", tags["DT_SYMTAB"])
    expect(tags["DT_SYMENT"] == 16, "DT_SYMENT is not 16")
    hash_section = section_at(elf, ".hash", tags["DT_HASH"])
    symbols = list(dynsym.iter_symbols())
    expect(hash_section.get_number_of_symbols() == len(symbols),
           ".hash chains and .dynsym differ in length")
    nbucket = hash_section.params["nbuckets"]
    locals_end = dynsym["sh_info"]
    for i, s in enumerate(symbols):
        bind = s["st_info"]["bind"]
        expect((bind == "STB_LOCAL") == (i < locals_end), "symbol %d is on the wrong side of "
               "sh_info" % i)
        # Past the null symbol every entry names something: a section symbol of a section
        # the output left out would be all zeros.
        expect(i == 0 or s.name or s["st_shndx"] != "SHN_UNDEF" or s["st_info"]["type"] != "STT_NOTYPE",
               "symbol %d of .dynsym is empty" % i)
        if bind != "STB_LOCAL" and s.name:
            found = hash_section.get_symbol(s.name)
            expect(found is not None, ".hash does not find %s" % s.name)
    versions = 0
    if "DT_VERSYM" in tags:
        versym = section_at(elf, ".gnu.version", tags["DT_VERSYM"])
        expect(versym.num_symbols() == len(symbols), ".gnu.version and .dynsym differ in length")
    if "DT_VERDEF" in tags:
        verdef = section_at(elf, ".gnu.version_d", tags["DT_VERDEF"])
        names = [aux[0].name for _, aux in ((v, list(a)) for v, a in verdef.iter_versions())]
        expect(len(names) == tags["DT_VERDEFNUM"], "DT_VERDEFNUM is not the count of definitions")
        expect(names[0] == (soname or names[0]), "the base version is not the soname")
        versions = len(names)
    need_files = 0
    if "DT_VERNEED" in tags:
        verneed = section_at(elf, ".gnu.version_r", tags["DT_VERNEED"])
        files = [v.name for v, _ in verneed.iter_versions()]
        expect(len(files) == tags["DT_VERNEEDNUM"], "DT_VERNEEDNUM is not the count of files")
        for f in files:
            expect(f in needed, "version file %s is not needed" % f)
        need_files = len(files)
    relocs = 0
    if "DT_REL" in tags:
        rel = section_at(elf, ".rel.dyn", tags["DT_REL"])
        expect(tags["DT_RELSZ"] == rel["sh_size"], "DT_RELSZ is not the size of .rel.dyn")
        expect(tags["DT_RELENT"] == 8, "DT_RELENT is not 8")
        entries = list(rel.iter_relocations())
        relocs = len(entries)
        leading = 0
        while leading < len(entries) and entries[leading]["r_info_type"] == R_ARM_RELATIVE:
            leading += 1
        expect(tags.get("DT_RELCOUNT", 0) == leading, "DT_RELCOUNT is not the leading relative "
               "relocations")
    plt_relocs = 0
    if "DT_JMPREL" in tags:
        relplt = section_at(elf, ".rel.plt", tags["DT_JMPREL"])
        expect(tags["DT_PLTRELSZ"] == relplt["sh_size"], "DT_PLTRELSZ is not the size of .rel.plt")
        plt_relocs = relplt.num_relocations()
        section_at(elf, ".got", tags["DT_PLTGOT"])
    print("%s: %s%d needed, %d dynamic symbols in %d buckets, %d version definitions, "
          "%d version files, %d+%d relocations" %
          (path, "soname %s, " % soname if soname else "", len(needed), len(symbols), nbucket,
           versions, need_files, relocs, plt_relocs))


def main(argv):
    for path in argv:
        try:
            check(path)
        except (Disagreement, KeyError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

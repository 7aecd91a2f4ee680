#!/usr/bin/env python3
"""Writes the inputs of the recast benchmark: relocatable 32-bit ELF objects and an archive.

  make_inputs.py contents OUT MEGABYTES        an object with MEGABYTES of section contents
  make_inputs.py symbols OUT SYMBOLS RELOCS SECTIONS
                                               an object with that many symbols, relocations
                                               and sections (half code, half relocations)
  make_inputs.py archive OUT MEMBERS           an ar archive of small objects
  make_inputs.py sections OUT COUNT            an object of COUNT data sections of 4 bytes,
                                               each with a global symbol
  make_inputs.py groups OUT COUNT              an object of COUNT section groups, each a
                                               function section named by a weak symbol

Objects are big-endian ARM (--arch armeb, the default) or little-endian i386 (--arch i686).
"""

import argparse
import struct
import sys

ARCHES = {
    # byte order, machine, e_flags, absolute 32-bit relocation type
    "armeb": (">", 40, 0x05000000, 2),
    "i686": ("<", 3, 0, 1),
}

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_REL, SHT_GROUP, SHT_SYMTAB_SHNDX = 1, 2, 3, 9, 17, 18
SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR, SHF_INFO_LINK, SHF_GROUP = 0x1, 0x2, 0x4, 0x40, 0x200
GRP_COMDAT = 1
# Section numbers from here on are written in a symbol as this escape, the number itself in
# the extended index table; the file header's counts likewise escape to header 0.
SHN_LORESERVE, SHN_XINDEX = 0xff00, 0xffff


class StringTable:
    def __init__(self):
        self.parts = [b"\0"]
        self.size = 1

    def add(self, text):
        offset = self.size
        data = text.encode() + b"\0"
        self.parts.append(data)
        self.size += len(data)
        return offset

    def bytes(self):
        return b"".join(self.parts)


def align(value, to):
    return (value + to - 1) // to * to


def write_object(out, arch, sections, symbols, first_global):
    """sections: list of (name, type, flags, data_or_size, link, info, align, entsize);
    data may be bytes or a callable writing to the file. symbols: list of
    (name, value, size, info, shndx). Section numbers count from 1 in list order; the
    symbol table, its strings, the extended section indexes when a symbol needs them, and
    the section names follow them."""
    order, machine, flags, _ = ARCHES[arch]
    shstr = StringTable()
    strtab = StringTable()
    sym_entries = [struct.pack(order + "IIIBBH", 0, 0, 0, 0, 0, 0)]
    extended = [struct.pack(order + "I", 0)]
    for name, value, size, info, shndx in symbols:
        escaped = shndx >= SHN_LORESERVE
        sym_entries.append(struct.pack(order + "IIIBBH", strtab.add(name) if name else 0,
                                       value, size, info, 0, SHN_XINDEX if escaped else shndx))
        extended.append(struct.pack(order + "I", shndx if escaped else 0))
    symtab_data = b"".join(sym_entries)
    strtab_data = strtab.bytes()
    count = len(sections)
    symtab_index = count + 1
    all_sections = list(sections) + [
        (".symtab", SHT_SYMTAB, 0, symtab_data, symtab_index + 1, first_global, 4, 16),
        (".strtab", SHT_STRTAB, 0, strtab_data, 0, 0, 1, 0),
    ]
    if any(shndx >= SHN_LORESERVE for _, _, _, _, shndx in symbols):
        all_sections.append((".symtab_shndx", SHT_SYMTAB_SHNDX, 0, b"".join(extended),
                             symtab_index, 0, 4, 4))
    names = [shstr.add(s[0]) for s in all_sections]
    shstrtab_name = shstr.add(".shstrtab")
    all_sections.append((".shstrtab", SHT_STRTAB, 0, None, 0, 0, 1, 0))
    names.append(shstrtab_name)
    shstr_data = shstr.bytes()

    headers = []
    position = 52
    out.seek(52)
    for index, (name, kind, sflags, data, link, info, alignment, entsize) in enumerate(all_sections):
        if data is None:
            data = shstr_data
        position = align(position, alignment)
        out.seek(position)
        if callable(data):
            size = data(out)
        else:
            out.write(data)
            size = len(data)
        link_value = symtab_index if link == "symtab" else link
        headers.append(struct.pack(order + "10I", names[index], kind, sflags, 0, position, size,
                                   link_value, info, alignment, entsize))
        position += size
    section_header_offset = align(position, 4)
    shnum = len(all_sections) + 1
    shstrndx = shnum - 1
    big = shnum >= SHN_LORESERVE
    out.seek(section_header_offset)
    out.write(struct.pack(order + "10I", 0, 0, 0, 0, 0, shnum if big else 0,
                          shstrndx if big else 0, 0, 0, 0))
    for h in headers:
        out.write(h)
    ident = b"\x7fELF" + bytes([1, 1 if order == "<" else 2, 1]) + bytes(9)
    out.seek(0)
    out.write(ident + struct.pack(order + "HHIIIIIHHHHHH", 1, machine, 1, 0, 0,
                                  section_header_offset, flags, 52, 0, 0, 40,
                                  0 if big else shnum, SHN_XINDEX if big else shstrndx))


def contents_object(path, arch, megabytes):
    chunk = bytes(range(256)) * 4096  # 1 MiB
    per_section = 16
    sections = []
    left = megabytes
    n = 0
    while left > 0:
        mb = min(per_section, left)
        sections.append((".data.%d" % n, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE,
                         (lambda mb: lambda f: sum(f.write(chunk) for _ in range(mb)))(mb),
                         0, 0, 4, 0))
        left -= mb
        n += 1
    symbols = [("", 0, 0, 3, i + 1) for i in range(n)]
    symbols += [("data_%d" % i, 0, 16, 0x11, i + 1) for i in range(n)]
    with open(path, "wb") as f:
        write_object(f, arch, sections, symbols, n + 1)


def symbols_object(path, arch, symbol_count, reloc_count, section_count):
    order, _, _, reloc_type = ARCHES[arch]
    code_sections = section_count // 2
    text_size = 64
    sections = []
    for i in range(code_sections):
        sections.append((".text.f%d" % i, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR,
                         bytes(text_size), 0, 0, 4, 0))
    # Section symbols first, then locals, then globals (half and half).
    symbols = [("", 0, 0, 3, i + 1) for i in range(code_sections)]
    rest = symbol_count - code_sections
    locals_count = rest // 2
    for i in range(locals_count):
        symbols.append(("local_%d" % i, (i * 4) % text_size, 4, 0x02, (i % code_sections) + 1))
    first_global = len(symbols) + 1
    for i in range(rest - locals_count):
        symbols.append(("global_symbol_%d" % i, (i * 4) % text_size, 4, 0x12,
                        (i % code_sections) + 1))
    total_symbols = len(symbols)
    per_section = reloc_count // code_sections
    extra = reloc_count - per_section * code_sections
    for i in range(code_sections):
        n = per_section + (1 if i < extra else 0)
        entries = []
        for k in range(n):
            symbol = 1 + (i * 7919 + k * 104729) % total_symbols
            entries.append(struct.pack(order + "II", (k * 4) % text_size,
                                       (symbol << 8) | reloc_type))
        sections.append((".rel.text.f%d" % i, SHT_REL, SHF_INFO_LINK, b"".join(entries),
                         "symtab", i + 1, 4, 8))
    with open(path, "wb") as f:
        write_object(f, arch, sections, symbols, first_global)


def write_whole(path, arch, sections, symbols, first_global):
    """write_object into memory, then the file in one write: an object of many small
    sections is many seeks, which a file pays for each."""
    import io
    buffer = io.BytesIO()
    write_object(buffer, arch, sections, symbols, first_global)
    with open(path, "wb") as f:
        f.write(buffer.getvalue())


def sections_object(path, arch, count):
    order = ARCHES[arch][0]
    sections = [(".data.s%d" % i, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, struct.pack(order + "I", i),
                 0, 0, 4, 0) for i in range(count)]
    symbols = [("s%d" % i, 0, 4, 0x11, i + 1) for i in range(count)]
    write_whole(path, arch, sections, symbols, 1)


def groups_object(path, arch, count):
    order = ARCHES[arch][0]
    sections = []
    for i in range(count):
        # The group (named by symbol i + 1, its signature) holds the section after it.
        sections.append((".group", SHT_GROUP, 0, struct.pack(order + "II", GRP_COMDAT, 2 * i + 2),
                         "symtab", i + 1, 4, 4))
        sections.append((".text.g%d" % i, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP,
                         bytes(4), 0, 0, 4, 0))
    symbols = [("g%d" % i, 0, 4, 0x22, 2 * i + 2) for i in range(count)]
    write_whole(path, arch, sections, symbols, 1)


def member_object(arch, index):
    import io
    sections = [(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, bytes(32), 0, 0, 4, 0),
                (".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, bytes(8), 0, 0, 4, 0)]
    symbols = [("", 0, 0, 3, 1), ("", 0, 0, 3, 2),
               ("function_%d" % index, 0, 32, 0x12, 1), ("variable_%d" % index, 0, 8, 0x11, 2)]
    buffer = io.BytesIO()
    write_object(buffer, arch, sections, symbols, 3)
    return buffer.getvalue()


def archive(path, arch, members):
    with open(path, "wb") as f:
        f.write(b"!<arch>\n")
        for i in range(members):
            data = member_object(arch, i)
            name = ("m%05d.o/" % i).ljust(16).encode()
            header = name + b"0".ljust(12) + b"0".ljust(6) + b"0".ljust(6) + b"644".ljust(8) + \
                str(len(data)).encode().ljust(10) + b"`\n"
            f.write(header + data + (b"\n" if len(data) % 2 else b""))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--arch", default="armeb", choices=sorted(ARCHES))
    parser.add_argument("kind", choices=["contents", "symbols", "archive", "sections", "groups"])
    parser.add_argument("out")
    parser.add_argument("numbers", nargs="+", type=int)
    args = parser.parse_args()
    if args.kind == "contents":
        contents_object(args.out, args.arch, *args.numbers)
    elif args.kind == "symbols":
        symbols_object(args.out, args.arch, *args.numbers)
    elif args.kind == "sections":
        sections_object(args.out, args.arch, *args.numbers)
    elif args.kind == "groups":
        groups_object(args.out, args.arch, *args.numbers)
    else:
        archive(args.out, args.arch, *args.numbers)


if __name__ == "__main__":
    sys.exit(main())

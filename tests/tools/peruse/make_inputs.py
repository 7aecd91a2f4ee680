#!/usr/bin/env python3
"""Writes one crafted input for the display tool's tests: make_inputs.py VARIANT OUTPUT.

Each variant is described beside its function; the expected outputs of the tests follow from
the values written here.
"""

import struct
import sys

from elfgen import Elf, Section, Segment, archive

BASE = 0x400000


def obj64be():
    """64-bit big-endian SPARC v9 relocatable object: symbols, RELA relocations, a COMDAT
    group, a note and a 20-byte section for the hex dump."""
    e = Elf(bits=64, big=True, machine=43, type=1, flags=0x2)
    text = e.add(Section(".text", 1, bytes(range(20)), flags=0x6, align=4))
    e.add(Section(".data", 1, b"ABCDEFGH", flags=0x3, align=8))
    foo = e.add(Section(".text.foo", 1, b"\x01\x02\x03\x04", flags=0x206, align=4))
    strings, off = e.strtab(["obj.c", "main", "counter", "ext", "absval", "common", "foo"])
    syms = e.symbols([
        (0, 0, 0, 0, 0, 0),
        (0, 0, 0, 0x03, 0, text),                  # section symbol of .text
        (off["obj.c"], 0, 0, 0x04, 0, 0xfff1),     # FILE
        (off["foo"], 0, 4, 0x12, 0, foo),          # GLOBAL FUNC, group signature
        (off["main"], 0, 20, 0x12, 0, text),       # GLOBAL FUNC
        (off["counter"], 0, 8, 0x11, 2, 2),        # GLOBAL OBJECT HIDDEN in .data
        (off["ext"], 0, 0, 0x10, 0, 0),            # GLOBAL NOTYPE UND
        (off["absval"], 0x186a0, 0, 0x10, 0, 0xfff1),
        (off["common"], 8, 16, 0x11, 0, 0xfff2),
    ])
    symtab = len(e.sections) + 1
    strtab = symtab + 1
    e.add(Section(".rela.text", 4, e.rela([
        (0x4, 6, 6, -4),       # R_SPARC_DISP32 against ext, addend -4
        (0x8, 1, 3, 0x10),     # R_SPARC_32 against the .text section symbol
        (0xc, 0, 23, 0x1234),  # R_SPARC_LO10 without a symbol
        (0x10, 4, 33, 2),      # R_SPARC_OLO10 against main
    ]), link=symtab, info=text, align=8, entsize=24))
    e.add(Section(".symtab", 2, syms, link=strtab, info=3, align=8, entsize=24))
    e.add(Section(".strtab", 3, strings))
    note = struct.pack(">III", 4, 8, 1) + b"Oxa\0" + b"\0\0\0\1\0\0\0\2"
    note += struct.pack(">III", 0, 0, 7)
    e.add(Section(".note.oxa", 7, note, align=4))
    e.add(Section(".group", 17, struct.pack(">II", 1, foo), link=symtab, info=3, align=4,
                  entsize=4))
    return e.build()


def exec64le():
    """64-bit little-endian x86-64 shared object with a dynamic section, hash table, version
    needs and dynamic relocations; one segment's memory size needs more than 32 bits."""
    e = Elf(bits=64, big=False, machine=62, type=3, entry=BASE + 0x1000)
    dynstr, off = e.strtab(["libc.so.6", "/lib/ld.so", "puts", "data", "func", "OXALIB_1.25",
                            "$ORIGIN/lib"])
    interp = e.add(Section(".interp", 1, b"/lib/ld.so\0", flags=2, align=1))
    dynsym_data = e.symbols([
        (0, 0, 0, 0, 0, 0),
        (off["puts"], 0, 0, 0x12, 0, 0),             # undefined, version 2 (needed)
        (off["data"], BASE + 0x2000, 8, 0x11, 0, 0),  # shndx fixed below
        (off["func"], BASE + 0x1000, 16, 0x12, 0, 0),
    ])
    dynsym = e.add(Section(".dynsym", 11, dynsym_data, flags=2, align=8, entsize=24))
    dynstr_index = e.add(Section(".dynstr", 3, dynstr, flags=2, align=1))
    e.sections[dynsym].link = dynstr_index
    e.sections[dynsym].info = 1
    # Three buckets: one chain 3 -> 2, two empty; symbol 1 is on no chain.
    hash_data = struct.pack("<IIIII", 3, 4, 3, 0, 0) + struct.pack("<IIII", 0, 0, 0, 2)
    hash_index = e.add(Section(".hash", 5, hash_data, flags=2, link=dynsym, align=8, entsize=4))
    versym = e.add(Section(".gnu.version", 0x6fffffff, struct.pack("<HHHH", 0, 2, 1, 1),
                           flags=2, link=dynsym, align=2, entsize=2))
    need = struct.pack("<HHIII", 1, 1, off["libc.so.6"], 16, 0)
    need += struct.pack("<IHHII", 0x00000000, 0, 2, off["OXALIB_1.25"], 0)
    verneed = e.add(Section(".gnu.version_r", 0x6ffffffe, need, flags=2, link=dynstr_index,
                            info=1, align=8))
    rela = e.add(Section(".rela.dyn", 4, e.rela([(BASE + 0x2000, 1, 6, 0),
                                                  (BASE + 0x2008, 0, 8, BASE + 0x1000)]),
                         flags=2, link=dynsym, align=8, entsize=24))
    text = e.add(Section(".text", 1, b"\xc3" * 16, flags=6, align=16))
    data = e.add(Section(".data", 1, b"\0" * 16, flags=3, align=8))
    dyn_index = e.add(Section(".dynamic", 6, b"", flags=3, link=dynstr_index, align=8,
                              entsize=16))
    note = struct.pack("<III", 4, 4, 1) + b"Oxa\0" + b"\1\0\0\0"
    note_index = e.add(Section(".note.oxa", 7, note, flags=2, align=4))
    # Addresses: every allocated section at BASE + its file offset. Offsets are fixed by the
    # layout, so lay out once to learn them.
    e.sections[dyn_index].data = b"\0" * (16 * 24)
    e.segments = [Segment(0)] * 7  # room for the program headers in the first layout
    e.build()
    e.sections.pop()  # the string table build() added
    for s in e.sections[1:]:
        if s.flags & 2:
            s.addr = BASE + s.offset
    def addr(i):
        return e.sections[i].addr
    e.sections[text].addr = BASE + 0x1000
    e.sections[data].addr = BASE + 0x2000
    e.sections[dynsym].data = e.symbols([
        (0, 0, 0, 0, 0, 0),
        (off["puts"], 0, 0, 0x12, 0, 0),
        (off["data"], BASE + 0x2000, 8, 0x11, 0, data),
        (off["func"], BASE + 0x1000, 16, 0x12, 0, text),
    ])
    entries = [
        (1, off["libc.so.6"]), (1, off["/lib/ld.so"]), (4, addr(hash_index)),
        (5, addr(dynstr_index)), (6, addr(dynsym)), (10, len(dynstr)), (11, 24),
        (7, addr(rela)), (8, 48), (9, 24), (0x6ffffff0, addr(versym)),
        (0x6ffffffe, addr(verneed)), (0x6fffffff, 1), (30, 0x9), (0x6ffffffb, 0x81),
        (29, off["$ORIGIN/lib"]), (0x6000000d, 0x5), (24, 0), (0x6ffffdf5, 0),
        (0, 0), (0, 0), (0, 0),
    ]
    e.sections[dyn_index].data = e.dynamic(entries) + b"\0" * (16 * (24 - len(entries)))
    end = max(s.offset + len(s.data) for s in e.sections[1:])
    e.segments = [
        Segment(6, flags=4, offset=64, vaddr=BASE + 64, filesz=56 * 7, align=8),
        Segment(3, flags=4, section=interp, vaddr=addr(interp), align=1),
        Segment(1, flags=4, offset=0, vaddr=BASE, filesz=end, align=0x1000),
        Segment(1, flags=6, offset=0, vaddr=BASE + 0x100000000, filesz=0,
                memsz=0x100000000, align=0x200000000),
        Segment(2, flags=6, section=dyn_index, vaddr=addr(dyn_index), align=8),
        Segment(4, flags=4, section=note_index, vaddr=addr(note_index), align=4),
        Segment(0x6474e551, flags=6, align=16),
    ]
    # The second build keeps the offsets of the first and adds the section-name table again.
    return e.build()


def extnum():
    """32-bit big-endian ARM object with the section count and the name-table index kept in
    section header 0 (e_shnum 0, e_shstrndx 0xffff)."""
    e = Elf(bits=32, big=True, machine=40, type=1, flags=0x05000000)
    e.add(Section(".text", 1, b"\0" * 8, flags=6, align=4))
    e.add(Section(".data", 1, b"\1" * 4, flags=3, align=4))
    e.sections[0].size = 4
    e.sections[0].link = 3
    e.header_overrides = {"shnum": 0, "shstrndx": 0xffff}
    return e.build()


def core():
    """32-bit little-endian ARM core file with two note segments and no sections."""
    notes1 = struct.pack("<III", 5, 8, 1) + b"CORE\0\0\0\0" + b"\0" * 8
    notes1 += struct.pack("<III", 5, 4, 3) + b"CORE\0\0\0\0" + b"\0" * 4
    notes2 = struct.pack("<III", 12, 4, 1) + b"NetBSD-CORE\0" + b"\0" * 4
    notes2 += struct.pack("<III", 12, 0, 33) + b"NetBSD-CORE\0"
    body = 52 + 32 * 2
    ident = b"\x7fELF" + bytes([1, 1, 1, 0]) + b"\0" * 8
    out = ident + struct.pack("<HHIIIIIHHHHHH", 4, 40, 1, 0, 52, 0, 0, 52, 32, 2, 40, 0, 0)
    out += struct.pack("<IIIIIIII", 4, body, 0, 0, len(notes1), 0, 4, 4)
    out += struct.pack("<IIIIIIII", 4, body + len(notes1), 0, 0, len(notes2), 0, 4, 4)
    return out + notes1 + notes2


def corrupt_hash():
    """The 64-bit shared object with a hash chain that loops (symbol 3 -> 2 -> 3)."""
    image = bytearray(exec64le())
    # The chain array follows nbucket, nchain and three buckets in .hash.
    at = image.find(struct.pack("<IIIII", 3, 4, 3, 0, 0))
    struct.pack_into("<I", image, at + 20 + 2 * 4, 3)
    return bytes(image)


def stripped_sections():
    """The 64-bit shared object without section headers: everything is found through the
    dynamic segment."""
    image = bytearray(exec64le())
    struct.pack_into("<Q", image, 40, 0)                 # e_shoff
    struct.pack_into("<HHH", image, 58, 64, 0, 0)        # e_shentsize, e_shnum, e_shstrndx
    return bytes(image)


def bad_entsize():
    """32-bit object whose section headers are 20 bytes long, too small to decode."""
    e = Elf(bits=32, big=True, machine=40, type=1)
    e.add(Section(".text", 1, b"\0" * 4, flags=6, align=4))
    e.header_overrides = {"shentsize": 20}
    return e.build()


def bad_note():
    """Note whose name size runs past its section."""
    e = Elf(bits=32, big=True, machine=40, type=1)
    note = struct.pack(">III", 0xfffffff0, 4, 1) + b"ABCD" + b"\0" * 4
    e.add(Section(".note", 7, note, align=4))
    return e.build()


def bad_symbols():
    """Relocation and group entries naming sections and symbols that do not exist."""
    e = Elf(bits=32, big=True, machine=40, type=1)
    text = e.add(Section(".text", 1, b"\0" * 8, flags=6, align=4))
    strings, off = e.strtab(["sig"])
    syms = e.symbols([(0, 0, 0, 0, 0, 0), (0, 0, 0, 0x03, 0, 0x4000), (off["sig"], 0, 0, 0x10, 0, text)])
    symtab = len(e.sections) + 2
    e.add(Section(".rel.text", 9, e.rela([(0, 1, 2), (4, 9, 2)], addend=False), link=symtab,
                  info=text, align=4, entsize=8))
    e.add(Section(".group", 17, struct.pack(">IIII", 1, 0x7000, 0xff05, text), link=symtab,
                  info=2, align=4, entsize=4))
    e.add(Section(".symtab", 2, syms, link=symtab + 1, info=1, align=4, entsize=16))
    e.add(Section(".strtab", 3, strings))
    return e.build()


def debug_names():
    """32-bit little-endian object with DWARF-named sections no display knows, one empty."""
    e = Elf(bits=32, big=False, machine=40, type=1)
    e.add(Section(".debug_foo", 1, b"\1\2\3\4"))
    e.add(Section(".debug_empty", 1, b""))
    return e.build()


def bad_archive_offset():
    """Archive whose member names the long-name table at offset 123 of its 100 bytes."""
    data = archive([("x" * 98, b"")], symbol_table=False)
    return data.replace(b"/0              ", b"/123            ")


def many_symbols(count=100000):
    """32-bit big-endian ARM shared object with `count` versioned dynamic symbols and as many
    relocations in each of two sections, for the running-time check."""
    e = Elf(bits=32, big=True, machine=40, type=3)
    names = ["s%d" % i for i in range(count)]
    dynstr, off = e.strtab(["libx.so", "V1"] + names)
    syms = [(0, 0, 0, 0, 0, 0)] + [(off[n], 0x1000 + i, 4, 0x12, 0, 0)
                                   for i, n in enumerate(names)]
    dynsym = e.add(Section(".dynsym", 11, e.symbols(syms), flags=2, align=4, entsize=16))
    dynstr_index = e.add(Section(".dynstr", 3, dynstr, flags=2))
    e.sections[dynsym].link = dynstr_index
    versym = e.add(Section(".gnu.version", 0x6fffffff,
                           struct.pack(">H", 0) + struct.pack(">H", 2) * count, flags=2,
                           link=dynsym, align=2, entsize=2))
    need = struct.pack(">HHIII", 1, 1, off["libx.so"], 16, 0)
    need += struct.pack(">IHHII", 0, 0, 2, off["V1"], 0)
    verneed = e.add(Section(".gnu.version_r", 0x6ffffffe, need, flags=2, link=dynstr_index,
                            info=1, align=4))
    for name in (".rel.a", ".rel.b"):
        e.add(Section(name, 9, e.rela([(4 * i, i + 1, 2) for i in range(count)], addend=False),
                      link=dynsym, align=4, entsize=8))
    dyn = e.add(Section(".dynamic", 6, b"\0" * 8 * 4, flags=3, link=dynstr_index, align=4,
                        entsize=8))
    e.segments = [Segment(0)] * 2
    e.build()
    e.sections.pop()
    end = max(s.offset + len(s.data) for s in e.sections[1:])
    e.sections[dyn].data = e.dynamic([(0x6ffffff0, e.sections[versym].offset),
                                      (0x6ffffffe, e.sections[verneed].offset), (0, 0), (0, 0)])
    e.segments = [Segment(1, offset=0, vaddr=0, filesz=end, align=0x1000),
                  Segment(2, section=dyn, vaddr=e.sections[dyn].offset, align=4)]
    return e.build()


def mips64le():
    """64-bit little-endian MIPS object: relocations carry three types each, stored with the
    symbol index in the low word and the types byte-reversed in the high word."""
    e = Elf(bits=64, big=False, machine=8, type=1, flags=0x60000000)
    text = e.add(Section(".text", 1, b"\0" * 16, flags=6, align=8))
    strings, off = e.strtab(["target"])
    syms = e.symbols([(0, 0, 0, 0, 0, 0), (off["target"], 8, 0, 0x12, 0, text)])
    symtab = len(e.sections) + 1

    def info(symbol, type1, type2, type3):
        return symbol | (type3 << 40) | (type2 << 48) | (type1 << 56)

    relocs = struct.pack("<QQq", 0x0, info(1, 12, 24, 5), -4)     # GPREL32, SUB, HI16
    relocs += struct.pack("<QQq", 0x8, info(0, 18, 0, 0), 0x10)   # MIPS_64, no symbol
    relocs += struct.pack("<QQq", 0xc, info(1, 200, 0, 0), 0)     # unknown type
    e.add(Section(".rela.text", 4, relocs, link=symtab, info=text, align=8, entsize=24))
    e.add(Section(".symtab", 2, syms, link=symtab + 1, info=1, align=8, entsize=24))
    e.add(Section(".strtab", 3, strings))
    return e.build()


def syminfo_liblist():
    """32-bit big-endian shared object with a syminfo table, a library list and version
    definitions, the second of which names a parent."""
    e = Elf(bits=32, big=True, machine=40, type=3)
    dynstr, off = e.strtab(["libdep.so", "liblist.so", "lib.so", "V1", "V2", "a", "b", "c"])
    syms = e.symbols([(0, 0, 0, 0, 0, 0), (off["a"], 0x100, 4, 0x12, 0, 0),
                      (off["b"], 0x104, 4, 0x11, 0, 0), (off["c"], 0x108, 4, 0x11, 0, 0)])
    dynsym = e.add(Section(".dynsym", 11, syms, flags=2, align=4, entsize=16))
    dynstr_index = e.add(Section(".dynstr", 3, dynstr, flags=2))
    e.sections[dynsym].link = dynstr_index
    syminfo = struct.pack(">HHHHHHHH", 0, 0, 0xffff, 1, 0xfffe, 4, 1, 10)
    syminfo_index = e.add(Section(".SUNW_syminfo", 0x6ffffffc - 4, syminfo, flags=2, align=4,
                                  entsize=4))
    verdef = struct.pack(">HHHHIII", 1, 1, 1, 1, 0, 20, 28) + struct.pack(">II", off["lib.so"], 0)
    verdef += struct.pack(">HHHHIII", 1, 2, 2, 2, 0, 20, 0)
    verdef += struct.pack(">II", off["V2"], 8) + struct.pack(">II", off["V1"], 0)
    e.add(Section(".gnu.version_d", 0x6ffffffd, verdef, flags=2, link=dynstr_index, info=2,
                  align=4))
    liblist = struct.pack(">IIIII", off["liblist.so"], 86400, 0x1234, 1, 0)
    liblist += struct.pack(">IIIII", 9999, 0, 0, 2, 3)
    e.add(Section(".gnu.liblist", 0x6ffffff7, liblist, flags=2, link=dynstr_index, align=4,
                  entsize=20))
    dyn = e.add(Section(".dynamic", 6, b"\0" * 8 * 8, flags=3, link=dynstr_index, align=4,
                        entsize=8))
    e.segments = [Segment(0)] * 2
    e.build()
    e.sections.pop()
    end = max(s.offset + len(s.data) for s in e.sections[1:])
    e.sections[dyn].data = e.dynamic([(0x6ffffeff, e.sections[syminfo_index].offset),
                                      (1, off["libdep.so"]),
                                      (0x6ffffdfe, len(syminfo)), (0x6ffffdff, 4),
                                      (0x6ffffdfc, 0x5), (0x6ffffdfd, 1), (0, 0), (0, 0)])
    e.segments = [Segment(1, offset=0, vaddr=0, filesz=end, align=0x1000),
                  Segment(2, section=dyn, vaddr=e.sections[dyn].offset, align=4)]
    return e.build()


def segment_rules():
    """32-bit big-endian ARM executable whose sections meet each rule of the section-to-segment
    mapping. Segments: 0 LOAD 0x8000 (memory 0x200, file 0x1000 + 0x100); 1 TLS 0x8080
    (memory 0x20); 2 NOTE at file offset 0x1200 (0x20 bytes); 3 LOAD 0x8100 (memory 0x100, no
    bytes), overlapping the end of segment 0; 4 TLS 0x8090 (memory 0x10). Sections: .text
    (0x80 bytes at 0x8000); .empty (0 bytes at 0x8000); .tdata (TLS, 0x10 bytes at 0x8080);
    .tbss (TLS without bits, 0x10 at 0x8090); .data (0x60 at 0x80a0, ending where segment 3
    starts); .bss (0x100 at 0x8100, ending where segments 0 and 3 end); .past (0x11 at 0x81f0,
    one byte past them); and, not allocated, .note at file offset 0x1200 (0x20), .comment at
    0x1010 (0x10) and .comment2 at 0x10f0 (0x10, ending where segment 0's bytes end)."""
    e = Elf(bits=32, big=True, machine=40, type=2, flags=0x05000200, entry=0x8000)
    for name, type, flags, addr, offset, size in (
            (".text", 1, 0x6, 0x8000, 0x1000, 0x80),
            (".empty", 1, 0x2, 0x8000, 0x1000, 0),
            (".tdata", 1, 0x403, 0x8080, 0x1080, 0x10),
            (".tbss", 8, 0x403, 0x8090, 0x1090, 0x10),
            (".data", 1, 0x3, 0x80a0, 0x10a0, 0x60),
            (".bss", 8, 0x3, 0x8100, 0x1100, 0x100),
            (".past", 1, 0x3, 0x81f0, 0x1100, 0x11),
            (".note", 7, 0, 0, 0x1200, 0x20),
            (".comment", 1, 0, 0, 0x1010, 0x10),
            (".comment2", 1, 0, 0, 0x10f0, 0x10)):
        e.add(Section(name, type, flags=flags, addr=addr, offset=offset, size=size))
    e.segments = [Segment(1, flags=5, offset=0x1000, vaddr=0x8000, filesz=0x100, memsz=0x200,
                          align=0x1000),
                  Segment(7, offset=0x1080, vaddr=0x8080, filesz=0x10, memsz=0x20, align=4),
                  Segment(4, offset=0x1200, filesz=0x20, memsz=0, align=4),
                  Segment(1, flags=6, offset=0x1100, vaddr=0x8100, filesz=0, memsz=0x100,
                          align=0x1000),
                  Segment(7, offset=0x1090, vaddr=0x8090, filesz=0, memsz=0x10, align=4)]
    return e.build()


def segment_wrap():
    """64-bit little-endian x86-64 executable whose section and segment ends pass 2^64 and
    are taken modulo 2^64. Segments (LOAD): 0 at 0 (memory 0x100); 1 at
    0xffffffffffffff00 (memory 0x200, ending at 0x100); 2 at 0xfffffffffffff000 (memory
    0x1000, ending at 0). Sections: .low (0x10 bytes at 0x10); .wrap (0x20 at
    0xfffffffffffffff0, ending at 0x10); .top (0x80 at 0xffffffffffffff80, ending at 0);
    .high (0x10 at 0xffffffffffffff00)."""
    e = Elf(bits=64, big=False, machine=62, type=2)
    for name, addr, size in ((".low", 0x10, 0x10), (".wrap", 0xfffffffffffffff0, 0x20),
                             (".top", 0xffffffffffffff80, 0x80),
                             (".high", 0xffffffffffffff00, 0x10)):
        e.add(Section(name, 1, flags=0x2, addr=addr, offset=0x1000, size=size))
    e.segments = [Segment(1, offset=0x1000, vaddr=0, filesz=0, memsz=0x100, align=0x1000),
                  Segment(1, offset=0x1000, vaddr=0xffffffffffffff00, filesz=0, memsz=0x200,
                          align=0x1000),
                  Segment(1, offset=0x1000, vaddr=0xfffffffffffff000, filesz=0, memsz=0x1000,
                          align=0x1000)]
    return e.build()


def ar_of(*paths):
    members = []
    for p in paths:
        with open(p, "rb") as f:
            members.append((p.rsplit("/", 1)[-1], f.read()))
    return archive(members)


VARIANTS = {
    "obj64be": obj64be,
    "exec64le": exec64le,
    "extnum": extnum,
    "core": core,
    "corrupt-hash": corrupt_hash,
    "stripped-sections": stripped_sections,
    "bad-entsize": bad_entsize,
    "bad-note": bad_note,
    "bad-symbols": bad_symbols,
    "debug-names": debug_names,
    "bad-archive-offset": bad_archive_offset,
    "many-symbols": many_symbols,
    "mips64le": mips64le,
    "syminfo-liblist": syminfo_liblist,
    "segment-rules": segment_rules,
    "segment-wrap": segment_wrap,
}


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "archive":
        # archive OUTPUT MEMBER...: members named by their base names.
        data = ar_of(*sys.argv[3:])
    elif len(sys.argv) == 3 and sys.argv[1] in VARIANTS:
        data = VARIANTS[sys.argv[1]]()
    else:
        sys.exit("usage: make_inputs.py VARIANT OUTPUT | archive OUTPUT MEMBER...")
    with open(sys.argv[2], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

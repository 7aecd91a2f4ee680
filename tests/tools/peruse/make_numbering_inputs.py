#!/usr/bin/env python3
"""Writes one crafted input on section numbering for the display tool's tests:
make_numbering_inputs.py VARIANT OUTPUT.

The large variants number their sections from just below 0x10000 on, after empty unnamed
sections: past 0xff00 the 16-bit index fields of the file header and the symbols hold an
escape, while sh_link, sh_info, group members and the extended section index table hold the
plain numbers. The small variants use the same escapes in a file of a few sections, soundly
or with the values that do not fit. The cores number their program headers past 0xfffe, which
puts the escape 0xffff in e_phnum and the count in section header 0's sh_info. The values are
chosen so that the expected output can be worked out by hand from the comments beside them.
"""

import struct

from elfgen import Elf, Reserved, Section, Segment, write_variant
from make_arch_inputs import ia64_unwind
from make_dwarf_inputs import abbreviation, u32, uleb, unit

R_ARM_ABS32 = 2
SHF_GROUP = 0x200
PT_LOAD, PT_NOTE = 1, 4


def large_object():
    """32-bit big-endian ARM relocatable object of 0x10005 sections. A COMDAT group at 0xfff8
    whose signature is the global f and whose members lie on both sides of 0x10000; REL
    relocations against the .data.f section symbol and the global buffer; a compilation unit
    whose name is a string offset that only the RELA relocation of .debug_info supplies (7,
    "numbered"; the stored field says 0, "unused")."""
    e = Elf(bits=32, big=True, machine=40, type=1, flags=0x05000000)
    e.fill(0xfff8)
    GROUP, TEXT, REL, ABBREV, INFO, RELA, STR, DATA = range(0xfff8, 0x10000)
    SYMTAB, STRTAB, SHNDX, BSS = range(0x10000, 0x10004)
    strings, off = e.strtab(["many.c", "f", "counter", "buffer", "ext"])
    syms, shndx = e.symbols_extended([
        (0, 0, 0, 0, 0, 0),
        (0, 0, 0, 0x03, 0, TEXT),                          # 1: section symbol of .text.f
        (0, 0, 0, 0x03, 0, DATA),                          # 2: section symbol of .data.f
        (0, 0, 0, 0x03, 0, STR),                           # 3: section symbol of .debug_str
        (off["many.c"], 0, 0, 0x04, 0, Reserved(0xfff1)),  # 4: FILE, absolute
        (off["f"], 0, 8, 0x12, 0, TEXT),                   # 5: GLOBAL FUNC, the signature
        (off["counter"], 0, 4, 0x11, 0, DATA),             # 6: GLOBAL OBJECT
        (off["buffer"], 0, 16, 0x11, 0, BSS),              # 7: GLOBAL OBJECT, no bits
        (off["ext"], 0, 0, 0x10, 0, 0),                    # 8: GLOBAL NOTYPE, undefined
    ])
    DW_TAG_compile_unit, DW_AT_name, DW_FORM_strp = 0x11, 0x03, 0x0e
    abbrev = abbreviation(1, DW_TAG_compile_unit, False, [(DW_AT_name, DW_FORM_strp)]) + uleb(0)
    info = unit(uleb(1) + u32(0))  # the name's offset field is at 12
    placed = [
        e.add(Section(".group", 17, struct.pack(">IIIII", 1, TEXT, REL, DATA, BSS),
                      link=SYMTAB, info=5, align=4, entsize=4)),
        e.add(Section(".text.f", 1, b"\0" * 8, flags=0x6 | SHF_GROUP, align=4)),
        e.add(Section(".rel.text.f", 9, e.rela([(0, 2, R_ARM_ABS32), (4, 7, R_ARM_ABS32)],
                                                addend=False),
                      flags=SHF_GROUP, link=SYMTAB, info=TEXT, align=4, entsize=8)),
        e.add(Section(".debug_abbrev", 1, abbrev)),
        e.add(Section(".debug_info", 1, info)),
        e.add(Section(".rela.debug_info", 4, e.rela([(12, 3, R_ARM_ABS32, 7)]), link=SYMTAB,
                      info=INFO, align=4, entsize=12)),
        e.add(Section(".debug_str", 1, b"unused\0numbered\0", flags=0x30, entsize=1)),
        e.add(Section(".data.f", 1, b"\0\0\0\x2a", flags=0x3 | SHF_GROUP, align=4)),
        e.add(Section(".symtab", 2, syms, link=STRTAB, info=5, align=4, entsize=16)),
        e.add(Section(".strtab", 3, strings)),
        e.add(Section(".symtab_shndx", 18, shndx, link=SYMTAB, align=4, entsize=4)),
        e.add(Section(".bss.f", 8, size=16, flags=0x3 | SHF_GROUP, align=4)),
    ]
    assert placed == [GROUP, TEXT, REL, ABBREV, INFO, RELA, STR, DATA, SYMTAB, STRTAB, SHNDX,
                      BSS]
    return e.build()  # .shstrtab is 0x10004


def reserved_names_index():
    """large_object with the file header's name-table number written as 0xfffe, a reserved
    value rather than the escape, though section 0xfffe (.debug_str) is a string table."""
    image = bytearray(large_object())
    struct.pack_into(">H", image, 50, 0xfffe)  # e_shstrndx
    return bytes(image)


def large_shared():
    """32-bit big-endian ARM shared object of 0x10005 sections, loaded at 0 (addresses equal
    file offsets). Its dynamic symbols lie at 0xfffc with their extended table at 0xfffb: f in
    .text (0x10001, version V1), shared in .bss (0x10003, version NEED_1 needed from
    libneed.so), puts undefined (NEED_1)."""
    e = Elf(bits=32, big=True, machine=40, type=3, flags=0x05000000)
    e.fill(0xfffb)
    SHNDX, DYNSYM, DYNSTR, VERSYM, VERDEF = range(0xfffb, 0x10000)
    VERNEED, TEXT, DYNAMIC, BSS = range(0x10000, 0x10004)
    dynstr, off = e.strtab(["libmany.so", "libneed.so", "V1", "NEED_1", "f", "shared", "puts"])
    entries = [
        (0, 0, 0, 0, 0, 0),
        (off["f"], 0, 4, 0x12, 0, TEXT),         # value set below
        (off["shared"], 0, 16, 0x11, 0, BSS),    # value set below
        (off["puts"], 0, 0, 0x12, 0, 0),
    ]
    syms, shndx = e.symbols_extended(entries)
    # Definitions: 1 the file itself (BASE), 2 V1; needs: NEED_1 of libneed.so as 3.
    verdef = struct.pack(">HHHHIII", 1, 1, 1, 1, 0, 20, 28) + struct.pack(">II", off["libmany.so"], 0)
    verdef += struct.pack(">HHHHIII", 1, 0, 2, 1, 0, 20, 0) + struct.pack(">II", off["V1"], 0)
    verneed = struct.pack(">HHIII", 1, 1, off["libneed.so"], 16, 0)
    verneed += struct.pack(">IHHII", 0, 0, 3, off["NEED_1"], 0)
    placed = [
        e.add(Section(".dynsym_shndx", 18, shndx, flags=2, link=DYNSYM, align=4, entsize=4)),
        e.add(Section(".dynsym", 11, syms, flags=2, link=DYNSTR, info=1, align=4, entsize=16)),
        e.add(Section(".dynstr", 3, dynstr, flags=2)),
        e.add(Section(".gnu.version", 0x6fffffff, struct.pack(">HHHH", 0, 2, 3, 3), flags=2,
                      link=DYNSYM, align=2, entsize=2)),
        e.add(Section(".gnu.version_d", 0x6ffffffd, verdef, flags=2, link=DYNSTR, info=2,
                      align=4)),
        e.add(Section(".gnu.version_r", 0x6ffffffe, verneed, flags=2, link=DYNSTR, info=1,
                      align=4)),
        e.add(Section(".text", 1, b"\0" * 4, flags=6, align=4)),
        e.add(Section(".dynamic", 6, b"\0" * 8 * 12, flags=3, link=DYNSTR, align=4,
                      entsize=8)),
        e.add(Section(".bss", 8, size=16, flags=3, align=4)),
    ]
    assert placed == [SHNDX, DYNSYM, DYNSTR, VERSYM, VERDEF, VERNEED, TEXT, DYNAMIC, BSS]
    # The first layout fixes the offsets; the addresses follow them.
    e.segments = [Segment(0)] * 2
    e.build()
    e.sections.pop()
    s = e.sections
    for number in placed[:-1]:
        s[number].addr = s[number].offset
    end = s[DYNAMIC].offset + len(s[DYNAMIC].data)
    s[BSS].offset = end
    s[BSS].addr = end
    entries[1] = (off["f"], s[TEXT].addr, 4, 0x12, 0, TEXT)
    entries[2] = (off["shared"], s[BSS].addr, 16, 0x11, 0, BSS)
    s[DYNSYM].data = e.symbols_extended(entries)[0]
    s[DYNAMIC].data = e.dynamic([
        (1, off["libneed.so"]), (14, off["libmany.so"]), (5, s[DYNSTR].addr),
        (6, s[DYNSYM].addr), (10, len(dynstr)), (11, 16), (0x6ffffff0, s[VERSYM].addr),
        (0x6ffffffc, s[VERDEF].addr), (0x6ffffffd, 2), (0x6ffffffe, s[VERNEED].addr),
        (0x6fffffff, 1), (0, 0)])
    e.segments = [Segment(1, flags=7, offset=0, vaddr=0, filesz=end, memsz=end + 16,
                          align=0x1000),
                  Segment(2, flags=6, section=DYNAMIC, vaddr=s[DYNAMIC].addr, align=4)]
    return e.build()


def small(count=None, names=None, table_entries=2, bits=32):
    """Big-endian ARM relocatable object of six sections written with every escape: e_shnum 0
    with the count in section header 0, e_shstrndx 0xffff with the name table's number (5)
    in its sh_link, and the global g in .data (1) written as 0xffff with its number in
    .symtab_shndx. `count` and `names` replace the numbers in section header 0;
    `table_entries` is the number of entries of the extended table (None: no table)."""
    e = Elf(bits=bits, big=True, machine=40, type=1, flags=0x05000000)
    data = e.add(Section(".data", 1, b"\0\0\0\x07", flags=3, align=4))
    strings, off = e.strtab(["g"])
    syms = e.symbols([(0, 0, 0, 0, 0, 0), (off["g"], 0, 4, 0x11, 0, 0xffff)])
    symtab = e.add(Section(".symtab", 2, syms, info=1, align=4, entsize=len(syms) // 2))
    strtab = e.add(Section(".strtab", 3, strings))
    e.sections[symtab].link = strtab
    if table_entries is not None:
        table = struct.pack(">II", 0, data)[:4 * table_entries]
        e.add(Section(".symtab_shndx", 18, table, link=symtab, align=4, entsize=4))
    e.sections[0].size = len(e.sections) + 1 if count is None else count
    e.sections[0].link = len(e.sections) if names is None else names
    e.header_overrides = {"shnum": 0, "shstrndx": 0xffff}
    return e.build()


def many_segments(count=65540, bits=32, big=True, info=None, section_zero=True):
    """A core of `count` program headers with no section but header 0 (e_shnum 1): a note
    (owner CORE, type 3, eight bytes 1 to 8), then loads. Load i (from 1) lies at
    0x10000 + i x 0x1000, plus 0x7f0000000000 in a 64-bit core, with physical address 0,
    memsz and align 0x1000 and flags R, R E, RW, RWE by i mod 4; its file bytes are
    (i mod 5) x 4 of a 64-byte block, from byte (i mod 4) x 16 on. `info` replaces the count
    in sh_info; without `section_zero` there is no section header at all."""
    e = Elf(bits=bits, big=big, machine=40 if bits == 32 else 183, type=4)
    note = e.pack("III", 5, 8, 3) + b"CORE\0\0\0\0" + bytes(range(1, 9))
    NOTE = e.add(Section(".note", 7, note, align=4))
    BLOCK = e.add(Section(".block", 1, bytes(range(64)), align=16))
    # The first layout, with room for every header, fixes the offsets the loads point at.
    e.segments = [Segment(PT_NOTE)] * count
    e.build()
    e.sections.pop()
    block = e.sections[BLOCK].offset
    base = 0x10000 + (0x7f0000000000 if bits == 64 else 0)
    e.segments = [Segment(PT_NOTE, section=NOTE, align=4)]
    e.segments += [Segment(PT_LOAD, flags=4 | i % 4, offset=block + i % 4 * 16,
                           vaddr=base + i * 0x1000, paddr=0, filesz=i % 5 * 4, memsz=0x1000,
                           align=0x1000) for i in range(1, count)]
    e.header_overrides = {"shnum": 1, "shstrndx": 0}
    if not section_zero:
        e.header_overrides = {"shnum": 0, "shstrndx": 0, "shoff": 0}
    image = bytearray(e.build())
    if info is not None:
        order, word = (">" if big else "<"), e.word()
        shoff = struct.unpack_from(order + word, image, 32 if bits == 32 else 40)[0]
        struct.pack_into(order + "I", image, shoff + (28 if bits == 32 else 44), info)
    return bytes(image)


VARIANTS = {
    "large-object": large_object,
    "reserved-names-index": reserved_names_index,
    "large-shared": large_shared,
    "large-ia64-unwind": lambda: ia64_unwind(first=0x10001),
    "small": small,
    "count-past-file": lambda: small(count=100000),
    "count-past-32-bits": lambda: small(count=0x100000003, bits=64),
    "names-past-count": lambda: small(names=9),
    "short-index-table": lambda: small(table_entries=1),
    "no-index-table": lambda: small(table_entries=None),
    "many-segments": many_segments,
    "many-segments-64": lambda: many_segments(count=65536, bits=64, big=False),
    "many-segments-no-section-zero": lambda: many_segments(section_zero=False),
    "many-segments-count-zero": lambda: many_segments(info=0),
    "many-segments-count-past-file": lambda: many_segments(info=100000),
    "many-segments-count-past-32-bits": lambda: many_segments(info=0xffffffff),
}


if __name__ == "__main__":
    write_variant(VARIANTS, "make_numbering_inputs.py")

#!/usr/bin/env python3
"""Writes one crafted input for the unwind and architecture-specific displays:
make_arch_inputs.py VARIANT OUTPUT.

Each variant is described beside its function; the expected outputs of the tests follow from
the values written here.
"""

import struct

from elfgen import Elf, Section, Segment, write_variant


def uleb(value):
    out = b""
    while True:
        byte = value & 0x7f
        value >>= 7
        out += bytes([byte | (0x80 if value else 0)])
        if not value:
            return out


def arm_attributes():
    """Big-endian ARM object whose attributes section holds: an "aeabi" section with a file
    subsection (CPU_arch v4T, ARM_ISA_use Yes, wchar_t 1 and 7, odd unknown tag 41 as a
    string, even unknown tag 40 as a number, the profile and compatibility rules, a raw CPU
    name), a section subsection with its list, and an unknown subsection tag 5; an "xyz"
    section; and a last section whose length runs past the data."""
    e = Elf(bits=32, big=True, machine=40, type=1, flags=0x05000000)
    attrs = (uleb(6) + uleb(2) + uleb(8) + uleb(1) + uleb(18) + uleb(1) + uleb(18) + uleb(7) +
             uleb(41) + b"odd tag\0" + uleb(40) + uleb(300) + uleb(7) + uleb(ord("A")) +
             uleb(7) + uleb(9) + uleb(32) + uleb(1) + b"xyz\0" + uleb(4) + b"raw name\0")
    file_sub = b"\x01" + struct.pack(">I", 5 + len(attrs)) + attrs
    listed = uleb(1) + uleb(2) + uleb(0) + uleb(12) + uleb(1)
    section_sub = b"\x02" + struct.pack(">I", 5 + len(listed)) + listed
    unknown_sub = b"\x05" + struct.pack(">I", 7) + b"\x08\x01"
    body = b"aeabi\0" + file_sub + section_sub + unknown_sub
    aeabi = struct.pack(">I", 4 + len(body)) + body
    other_body = b"xyz\0" + b"\x01" + struct.pack(">I", 7) + b"\x08\x01"
    other = struct.pack(">I", 4 + len(other_body)) + other_body
    tail_body = b"aeabi\0" + b"\x01" + struct.pack(">I", 7) + b"\x06\x0a"
    tail = struct.pack(">I", 4 + len(tail_body) + 16) + tail_body
    e.add(Section(".ARM.attributes", 0x70000003, b"A" + aeabi + other + tail))
    return e.build()


def ia64_unwind(first=None):
    """64-bit little-endian IA-64 relocatable object: two functions, f1 at 0 and f2 at 0x40 of
    .text; an unwind table of three entries whose second start is set by a SEGREL
    relocation against f2 (+0x20), and an info section with version-1 blocks exercising the
    region, prologue and body descriptors, plus a version-2 block. With `first`, its sections
    are numbered from `first` on, after empty ones, and the symbols take their sections from
    an extended section index table."""
    e = Elf(bits=64, big=False, machine=50, type=1)
    if first is not None:
        e.fill(first)
    text = e.add(Section(".text", 1, b"\0" * 0x100, flags=0x6, align=16))
    # Block 0 at 0: R1 prologue rlen 7, P4 imask (7 slots: 2 bytes), P7 mem_stack_f,
    # P3 rp_gr, P1, R1 body, B1 label_state, B2 epilogue, X1 in a body region.
    d0 = bytes([0x07, 0xb8, 0x1b, 0x6c, 0xe0, 0x05, 0x02, 0xb0, 0x81, 0x85, 0x23, 0x81,
                0xc1, 0x03, 0xf1, 0x81, 0x04, 0x02])
    block0 = struct.pack("<Q", (1 << 48) | (3 << 32) | 3) + d0.ljust(24, b"\0")
    # Block 1: R2, P5, P6 gr_mem, P8 bsp_when, P9, P10, X2 spill_reg and restore,
    # X3, X4, an unknown prologue code, R3 body, B3, B4 copy_state.
    d1 = bytes([0x47, 0x85, 0x10, 0xb9, 0x3f, 0x00, 0x01, 0xd3, 0xf0, 0x07, 0x05, 0xf1,
                0x05, 0x22, 0xff, 0x01, 0x2a, 0xfa, 0x80, 0x03, 0x08, 0xfa, 0x02, 0x00,
                0x09, 0xfb, 0x85, 0x61, 0x04, 0x01, 0xfc, 0x03, 0x24, 0x82, 0x06, 0xfd,
                0x61, 0x10, 0xe0, 0x04, 0x02, 0xf8, 0x03])
    block1 = struct.pack("<Q", (1 << 48) | 6) + d1.ljust(48, b"\0")
    block2 = struct.pack("<Q", (2 << 48) | 1) + b"\0" * 8
    info = block0 + block1 + block2
    table = struct.pack("<QQQ", 0x0, 0x30, 0) + struct.pack("<QQQ", 0, 0x60, 32) + \
        struct.pack("<QQQ", 0x0, 0x10, 32 + 56)
    unw = e.add(Section(".IA_64.unwind", 0x70000001, table, flags=0x82, align=8))
    e.add(Section(".IA_64.unwind_info", 1, info, flags=0x2, align=8))
    strings, off = e.strtab(["f1", "f2"])
    syms, shndx = e.symbols_extended([
        (0, 0, 0, 0, 0, 0),
        (off["f1"], 0, 0x40, 0x12, 0, text),
        (off["f2"], 0x40, 0x40, 0x12, 0, text),
    ])
    symtab = e.add(Section(".symtab", 2, syms, link=0, align=8, entsize=24, info=1))
    strtab = e.add(Section(".strtab", 3, strings))
    e.sections[symtab].link = strtab
    rela = e.rela([(24, 2, 95, 0x20), (0, 1, 39, 0)])
    e.add(Section(".rela.IA_64.unwind", 4, rela, link=symtab, info=unw, align=8, entsize=24))
    if first is not None:
        e.add(Section(".symtab_shndx", 18, shndx, link=symtab, align=4, entsize=4))
    return e.build()


def parisc_unwind():
    """32-bit big-endian PA-RISC executable: a load segment at 0x10000 holding .text and the
    unwind table; functions main at 0x10000 and helper at 0x10040. Entries: main's first byte
    with Save_RP and frame size 8; 0x20 into helper with many flags and Entry_FR/Entry_GR;
    an address with no function below it."""
    e = Elf(bits=32, big=True, machine=15, type=2)
    text = e.add(Section(".text", 1, b"\0" * 0x80, flags=0x6, addr=0x10000, align=4))
    w1 = (1 << 31) | (1 << 25) | (3 << 21) | (5 << 16) | (1 << 15) | (1 << 3) | 1
    w2 = (1 << 30) | (1 << 28) | 0x40
    table = (struct.pack(">IIII", 0x0, 0x3c, 1 << 3, 8) +
             struct.pack(">IIII", 0x60, 0x7c, w1, w2) +
             struct.pack(">IIII", 0x200000, 0x200010, 0, 0))
    unw = e.add(Section(".PARISC.unwind", 1, table, flags=0x2, addr=0x10080, align=4))
    strings, off = e.strtab(["main", "helper"])
    syms = e.symbols([
        (0, 0, 0, 0, 0, 0),
        (off["main"], 0x10000, 0x40, 0x12, 0, text),
        (off["helper"], 0x10040, 0x40, 0x12, 0, text),
    ])
    symtab = e.add(Section(".symtab", 2, syms, align=4, entsize=16, info=1))
    strtab = e.add(Section(".strtab", 3, strings))
    e.sections[symtab].link = strtab
    e.segments.append(Segment(1, flags=5, vaddr=0x10000, filesz=0xc0, memsz=0xc0,
                              section=None))
    data = e.build()
    # The segment covers .text and the table; point it at .text's file offset.
    return fix_segment(e, data, text)


def fix_segment(e, data, text):
    offset = e.sections[text].offset
    data = bytearray(data)
    struct.pack_into(">I", data, 52 + 4, offset)
    return bytes(data)


def mips_dynamic_lists():
    """32-bit big-endian MIPS executable, one load segment at 0x400000 mapping the whole file:
    a library list of two entries (flags none; EXACT_MATCH, EXPORTS and an unnamed 0x40), an
    options area (REGINFO, EXCEPTIONS, PAD, HWPATCH with data bytes, an unknown kind 20,
    GP_GROUP, IDENT, then an option of size 0 that stops the split) and a conflict list of
    three indexes, the last beyond the dynamic symbols alpha (0x400100) and beta
    (0x400200)."""
    base = 0x400000

    def make(addresses):
        e = Elf(bits=32, big=True, machine=8, type=2)
        dynstr, off = e.strtab(["libc.so.1", "libm.so", "alpha", "beta"])
        liblist = (struct.pack(">IIIII", off["libc.so.1"], 0, 0xdeadbeef, 2, 0) +
                   struct.pack(">IIIII", off["libm.so"], 86400 * 365, 1, 0, 0x49))
        options = (struct.pack(">BBHI", 1, 32, 0, 0) +
                   struct.pack(">IIIIII", 0x12345678, 1, 2, 3, 4, 0x408000) +
                   struct.pack(">BBHI", 2, 8, 0, 0x1f | (0x3 << 8) | 0x10000 | 0x80000) +
                   struct.pack(">BBHI", 3, 8, 0, 5) +
                   struct.pack(">BBHI", 4, 12, 0, 0xf) + b"ab\x01\x7f" +
                   struct.pack(">BBHI", 20, 8, 3, 0x77) +
                   struct.pack(">BBHI", 9, 8, 0, 0x00010042) +
                   struct.pack(">BBHI", 10, 16, 0, 0x00020001) + b"v1.0\0\0\0\0" +
                   struct.pack(">BBHI", 5, 0, 0, 0))
        conflicts = struct.pack(">III", 1, 2, 99)
        names = [".dynstr", ".liblist", ".MIPS.options", ".conflict", ".dynamic", ".dynsym"]
        a = addresses or {name: 0 for name in names}
        dynamic = e.dynamic([(5, a[".dynstr"]), (6, a[".dynsym"]), (10, len(dynstr)), (11, 16),
                             (0x70000010, 2), (0x70000009, a[".liblist"]),
                             (0x70000029, a[".MIPS.options"]), (0x7000000b, 3),
                             (0x70000008, a[".conflict"]), (0, 0)])
        syms = e.symbols([(0, 0, 0, 0, 0, 0), (off["alpha"], 0x400100, 4, 0x12, 0, 1),
                          (off["beta"], 0x400200, 4, 0x11, 0, 1)])
        contents = {".dynstr": (3, dynstr, 1), ".liblist": (0x70000000, liblist, 4),
                    ".MIPS.options": (0x7000000d, options, 8), ".conflict": (0x70000002, conflicts, 4),
                    ".dynamic": (6, dynamic, 4), ".dynsym": (11, syms, 4)}
        index = {}
        for name in names:
            type, data, align = contents[name]
            index[name] = e.add(Section(name, type, data, flags=0x2, addr=a[name], align=align))
        e.sections[index[".dynamic"]].link = index[".dynstr"]
        e.sections[index[".dynsym"]].link = index[".dynstr"]
        e.sections[index[".dynsym"]].entsize = 16
        e.segments.append(Segment(1, flags=5, offset=0, vaddr=base, filesz=0x2000, memsz=0x2000))
        e.segments.append(Segment(2, flags=4, section=index[".dynamic"]))
        data = e.build()
        return e, data

    e, _ = make(None)
    addresses = {s.name: base + s.offset for s in e.sections[1:] if s.offset is not None}
    e, data = make(addresses)
    # The dynamic segment's address follows its section.
    dynamic = [s for s in e.sections if s.name == ".dynamic"][0]
    data = bytearray(data)
    struct.pack_into(">I", data, 52 + 32 + 8, base + dynamic.offset)
    struct.pack_into(">I", data, 52 + 32 + 12, base + dynamic.offset)
    return bytes(data)


VARIANTS = {
    "mips-dynamic-lists": mips_dynamic_lists,
    "arm-attributes": arm_attributes,
    "ia64-unwind": ia64_unwind,
    "parisc-unwind": parisc_unwind,
}

if __name__ == "__main__":
    write_variant(VARIANTS, "make_arch_inputs.py")

#!/usr/bin/env python3
"""Writes the seed corpora of the DWARF fuzz harnesses (fuzz/corpus/dwarf2_lines and
fuzz/corpus/dwarf1): debugging sections taken from the committed fixtures with a small ELF32
section reader of our own, damaged variants of them (line_range 0, a cut unit, a version 3
unit before a version 2 one), a unit whose names refer in a cycle, two programs whose
functions are named through DW_FORM_ref_addr in another unit (tests/tools/locus/
unit_program.py: each unit with its own abbreviations, and all sharing one table), inlined
functions listing their ranges out of order (range_orders.py), units of mixed kinds that
overlap (many_units.py), and DWARF 1 sections written here byte by byte (padding, functions, a
link to itself).

Usage: make_fuzz_seeds.py REPOSITORY_ROOT
"""
import os
import struct
import sys


def elf_sections(path, data=None):
    if data is None:
        data = open(path, 'rb').read()
    assert data[:4] == b'\x7fELF' and data[4] == 1
    e = '>' if data[5] == 2 else '<'
    shoff, = struct.unpack(e + 'I', data[32:36])
    shentsize, shnum, shstrndx = struct.unpack(e + 'HHH', data[46:52])
    def header(i):
        return struct.unpack(e + 'IIIIIIIIII', data[shoff + i * shentsize:shoff + i * shentsize + 40])
    names = header(shstrndx)[4]
    out = {}
    for i in range(1, shnum):
        h = header(i)
        name = data[names + h[0]:data.index(b'\0', names + h[0])].decode()
        out[name] = b'' if h[1] == 8 else data[h[4]:h[4] + h[5]]
    return e, out


def dwarf2_seed(little, relocatable, addresses, sections):
    out = bytes([(1 if little else 0) | (2 if relocatable else 0)])
    out += b''.join(struct.pack('>I', a) for a in addresses)
    for name in ('.debug_info', '.debug_abbrev', '.debug_line', '.debug_str', '.debug_ranges'):
        body = sections.get(name, b'')
        out += struct.pack('>H', len(body)) + body
    return out


def uleb(v):
    out = b''
    while True:
        b = v & 0x7f
        v >>= 7
        out += bytes([b | (0x80 if v else 0)])
        if not v:
            return out


def cycle_sections():
    """A unit whose function takes its name through an origin that is its own declaration link."""
    abbrev = (uleb(1) + uleb(0x11) + b'\1' + uleb(0x10) + uleb(0x06) + uleb(0x11) + uleb(0x01)
              + uleb(0x12) + uleb(0x01) + b'\0\0'
              + uleb(2) + uleb(0x2e) + b'\0' + uleb(0x31) + uleb(0x13) + uleb(0x11) + uleb(0x01)
              + uleb(0x12) + uleb(0x01) + b'\0\0'
              + uleb(3) + uleb(0x2e) + b'\0' + uleb(0x47) + uleb(0x13) + b'\0\0' + b'\0')
    body = uleb(1) + struct.pack('>III', 0, 0, 0x40)
    self_offset = 11 + len(body)
    body += uleb(3) + struct.pack('>I', self_offset)
    body += uleb(2) + struct.pack('>III', self_offset, 0, 0x40) + b'\0'
    info = struct.pack('>IHIB', 7 + len(body), 2, 0, 4) + body
    header = bytes([1, 1, 0xfb, 14, 10]) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1]) + b'\0' + b'c.c\0\0\0\0' + b'\0'
    program = b'\0\x05\x02' + struct.pack('>I', 0) + b'\x01' + b'\x02\x40' + b'\0\x01\x01'
    line = struct.pack('>IHI', 6 + len(header) + len(program), 2, len(header)) + header + program
    return {'.debug_info': info, '.debug_abbrev': abbrev, '.debug_line': line}


def dwarf1_entry(tag, attributes):
    body = struct.pack('>H', tag) + attributes
    return struct.pack('>I', 4 + len(body)) + body


def dwarf1_seeds():
    seeds = {}
    name = lambda s: struct.pack('>H', 0x38) + s + b'\0'
    lowhigh = lambda lo, hi: struct.pack('>HIHI', 0x111, lo, 0x121, hi)
    stmt = lambda off: struct.pack('>HI', 0x106, off)
    sibling = lambda off: struct.pack('>HI', 0x12, off)
    # A unit with two functions, then padding and a unit without children.
    unit_attrs = lambda sib: sibling(sib) + name(b'one.c') + lowhigh(0x100, 0x200) + stmt(0)
    unit_len = len(dwarf1_entry(0x11, unit_attrs(0)))
    f1 = lambda sib: dwarf1_entry(0x6, sibling(sib) + name(b'alpha') + lowhigh(0x100, 0x140))
    f2 = lambda sib: dwarf1_entry(0x14, sibling(sib) + name(b'beta') + lowhigh(0x140, 0x200))
    f1_at = unit_len
    f2_at = f1_at + len(f1(0))
    end_at = f2_at + len(f2(0))
    debug = dwarf1_entry(0x11, unit_attrs(end_at)) + f1(f2_at) + f2(end_at)
    debug += struct.pack('>I', 5) + b'\0' + struct.pack('>I', 4)
    debug += dwarf1_entry(0x11, name(b'two.c') + lowhigh(0x300, 0x400) + stmt(38))
    debug += struct.pack('>I', 4)
    rows = lambda base, rs: struct.pack('>II', 8 + 10 * len(rs), base) + b''.join(
        struct.pack('>IHI', l, 0xffff, o) for l, o in rs)
    line = rows(0x100, [(10, 0), (12, 0x20), (15, 0x80)]) + rows(0x300, [(20, 0), (21, 0x10)])
    seeds['two_units'] = (debug, line, [0x110, 0x150, 0x305, 0x190])
    loop = struct.pack('>I', 4) + dwarf1_entry(0x11, sibling(4) + name(b'l.c') + lowhigh(0, 0x10))
    seeds['self_link'] = (loop, b'', [0x100, 0x5, 0, 0])
    seeds['padding_only'] = (struct.pack('>I', 5) + b'\0' + struct.pack('>I', 4), b'', [0, 1, 2, 3])
    return seeds


def main():
    root = sys.argv[1]
    fixtures = os.path.join(root, 'tests', 'fixtures')
    d2 = os.path.join(root, 'fuzz', 'corpus', 'dwarf2_lines')
    d1 = os.path.join(root, 'fuzz', 'corpus', 'dwarf1')
    os.makedirs(d2, exist_ok=True)
    os.makedirs(d1, exist_ok=True)

    def write(directory, name, data):
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)

    for fixture, addresses, relocatable in [
            ('armeb/inline-O1.o', [0x0, 0xc, 0x14, 0x18], True),
            ('armeb/arith.o', [0x18, 0x88, 0xd0, 0x110], True),
            ('armeb/multi-cu.o', [0x84, 0x138, 0x164, 0x18e], True),
            ('i686/arith.o', [0x8, 0x68, 0x88, 0xd8], True)]:
        e, s = elf_sections(os.path.join(fixtures, fixture))
        base = fixture.replace('/', '_').replace('.o', '')
        write(d2, base, dwarf2_seed(e == '<', relocatable, addresses, s))
        if base == 'armeb_arith':
            # line_range 0 in the line program header.
            line = bytearray(s['.debug_line'])
            line[13] = 0
            write(d2, 'line_range_zero', dwarf2_seed(False, True, addresses, dict(s, **{'.debug_line': bytes(line)})))
            # The unit cut in the middle.
            info = s['.debug_info']
            write(d2, 'cut_unit', dwarf2_seed(False, True, addresses, dict(s, **{'.debug_info': info[:len(info) // 2]})))
            # The same unit as version 3, then as version 2.
            v3 = bytearray(info)
            v3[5] = 3
            write(d2, 'version3_then_2', dwarf2_seed(False, True, addresses, dict(s, **{'.debug_info': bytes(v3) + info})))
    write(d2, 'origin_cycle', dwarf2_seed(False, False, [0, 4, 0x3c, 0x40], cycle_sections()))
    sys.path.insert(0, os.path.join(root, 'tests', 'tools', 'locus'))
    import unit_program
    for shared in (False, True):
        e, s = elf_sections(None, unit_program.build(40, shared))
        write(d2, 'unit_references_shared' if shared else 'unit_references',
              dwarf2_seed(False, False, [0x10008, 0x10100, 0x10188, 0x1027c], s))
    import range_orders
    e, s = elf_sections(None, range_orders.build([(1, 0), (1, 0), (2, 1, 0), (1, 0)]))
    write(d2, 'range_orders', dwarf2_seed(False, False, [0x8108, 0x8120, 0x8206, 0x820a], s))
    import many_units
    data, asks = many_units.mixed(150)
    e, s = elf_sections(None, data)
    write(d2, 'many_units', dwarf2_seed(False, False, [asks[0], 0x10000 + 64 * 150 + 0x400, asks[60], asks[-1]], s))

    for name, (debug, line, addresses) in dwarf1_seeds().items():
        data = bytes([0]) + b''.join(struct.pack('>I', a) for a in addresses)
        data += struct.pack('>H', len(debug)) + debug + line
        write(d1, name, data)


main()

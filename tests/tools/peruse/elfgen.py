"""A small ELF writer for crafted test inputs of either class and byte order.

Sections are laid out in order after the file header and program headers; the section-name
string table and the section header table follow. Every field can be overridden after
layout, which is how the malformed variants are made. A file of 0xff00 sections or more
keeps its count, and a name-table number from 0xff00 on, in section header 0, as the ELF
extended numbering does; so does a file of 0xffff program headers or more, whose count goes to
section header 0's sh_info.
"""

import struct
import sys


class Reserved(int):
    """A reserved index of a 16-bit section index field (0xff00 to 0xffff, such as 0xfff1 for
    absolute symbols), written as it is rather than as a section number."""


class Section:
    def __init__(self, name, type, data=b"", flags=0, addr=0, link=0, info=0, align=1,
                 entsize=0, size=None, offset=None):
        self.name = name
        self.type = type
        self.data = data
        self.flags = flags
        self.addr = addr
        self.link = link
        self.info = info
        self.align = align
        self.entsize = entsize
        self.size = size  # None: the data's length
        self.offset = offset  # None: placed by the layout
        self.name_offset = 0


class Segment:
    def __init__(self, type, flags=4, offset=0, vaddr=0, paddr=None, filesz=0, memsz=None,
                 align=1, section=None):
        self.type = type
        self.flags = flags
        self.offset = offset
        self.vaddr = vaddr
        self.paddr = vaddr if paddr is None else paddr
        self.filesz = filesz
        self.memsz = filesz if memsz is None else memsz
        self.align = align
        self.section = section  # when set, offset/filesz are taken from this section


class Elf:
    def __init__(self, bits=32, big=True, machine=40, type=1, flags=0, entry=0, osabi=0):
        self.bits = bits
        self.big = big
        self.machine = machine
        self.type = type
        self.flags = flags
        self.entry = entry
        self.osabi = osabi
        self.sections = [Section("", 0)]
        self.segments = []
        self.header_overrides = {}

    # Field packing in the file's byte order.
    def pack(self, fmt, *values):
        return struct.pack((">" if self.big else "<") + fmt, *values)

    def word(self):
        return "Q" if self.bits == 64 else "I"

    def add(self, section):
        self.sections.append(section)
        return len(self.sections) - 1

    def fill(self, number):
        """Adds empty, unnamed sections until the next section added gets `number`."""
        while len(self.sections) < number:
            self.sections.append(Section("", 1))

    def strtab(self, names):
        """Bytes of a string table and the offsets of the names."""
        # A bytearray grows in place: a table of 100,000 names is built in one pass.
        data = bytearray(b"\0")
        offsets = {}
        for name in names:
            if name not in offsets:
                offsets[name] = len(data)
                data += name.encode() + b"\0"
        return bytes(data), offsets

    def symbols(self, entries):
        """entries: (name offset, value, size, info, other, shndx)."""
        out = bytearray()
        for name, value, size, info, other, shndx in entries:
            if self.bits == 32:
                out += self.pack("IIIBBH", name, value, size, info, other, shndx)
            else:
                out += self.pack("IBBHQQ", name, info, other, shndx, value, size)
        return bytes(out)

    def symbols_extended(self, entries):
        """symbols() for section numbers of any size: a number from 0xff00 on is written as
        the escape 0xffff, its value going to the extended section index table returned
        beside the symbols (a Reserved index stays as it is)."""
        plain, table = [], bytearray()
        for name, value, size, info, other, shndx in entries:
            extended = shndx >= 0xff00 and not isinstance(shndx, Reserved)
            plain.append((name, value, size, info, other, 0xffff if extended else shndx))
            table += self.pack("I", shndx if extended else 0)
        return self.symbols(plain), bytes(table)

    def rela(self, entries, addend=True):
        """entries: (offset, symbol, type[, addend])."""
        out = bytearray()
        for e in entries:
            if self.bits == 32:
                info = (e[1] << 8) | e[2]
                out += self.pack("II", e[0], info)
                if addend:
                    out += self.pack("i", e[3])
            else:
                info = (e[1] << 32) | e[2]
                out += self.pack("QQ", e[0], info)
                if addend:
                    out += self.pack("q", e[3])
        return bytes(out)

    def dynamic(self, entries):
        w = self.word()
        return b"".join(self.pack(w + w, tag, value) for tag, value in entries)

    def build(self):
        shstr_index = self.add(Section(".shstrtab", 3))
        data, offsets = self.strtab([s.name for s in self.sections[1:]])
        self.sections[shstr_index].data = data
        for s in self.sections:
            s.name_offset = offsets.get(s.name, 0) if s.name else 0
        ehsize = 52 if self.bits == 32 else 64
        phentsize = 32 if self.bits == 32 else 56
        shentsize = 40 if self.bits == 32 else 64
        position = ehsize + phentsize * len(self.segments)
        body = bytearray(b"\0" * position)
        for s in self.sections[1:]:
            if s.offset is None:
                align = max(s.align, 1)
                while position % align:
                    position += 1
                s.offset = position
            end = s.offset + len(s.data)
            if len(body) < end:
                body.extend(b"\0" * (end - len(body)))
            body[s.offset:end] = s.data
            position = max(position, end)
        while len(body) % 8:
            body.append(0)
        shoff = len(body)
        for seg in self.segments:
            if seg.section is not None:
                s = self.sections[seg.section]
                seg.offset = s.offset
                seg.filesz = len(s.data)
                if seg.memsz is None or seg.memsz == 0:
                    seg.memsz = seg.filesz
        h = dict(shoff=shoff, shnum=len(self.sections), shstrndx=shstr_index,
                 phoff=ehsize if self.segments else 0, phnum=len(self.segments),
                 phentsize=phentsize, shentsize=shentsize, ehsize=ehsize)
        if h["shnum"] >= 0xff00:
            self.sections[0].size = h["shnum"]
            h["shnum"] = 0
        if h["phnum"] >= 0xffff:
            self.sections[0].info = h["phnum"]
            h["phnum"] = 0xffff
        if h["shstrndx"] >= 0xff00:
            self.sections[0].link = h["shstrndx"]
            h["shstrndx"] = 0xffff
        h.update(self.header_overrides)
        for s in self.sections:
            size = len(s.data) if s.size is None else s.size
            if self.bits == 32:
                body += self.pack("IIIIIIIIII", s.name_offset, s.type, s.flags, s.addr,
                                  s.offset or 0, size, s.link, s.info, s.align, s.entsize)
            else:
                body += self.pack("IIQQQQIIQQ", s.name_offset, s.type, s.flags, s.addr,
                                  s.offset or 0, size, s.link, s.info, s.align, s.entsize)
        ident = b"\x7fELF" + bytes([1 if self.bits == 32 else 2, 2 if self.big else 1, 1,
                                    self.osabi]) + b"\0" * 8
        w = self.word()
        header = ident + self.pack("HHI" + w + w + w + "IHHHHHH", self.type, self.machine, 1,
                                   self.entry, h["phoff"], h["shoff"], self.flags, h["ehsize"],
                                   h["phentsize"], h["phnum"], h["shentsize"], h["shnum"],
                                   h["shstrndx"])
        body[0:len(header)] = header
        at = ehsize
        for seg in self.segments:
            if self.bits == 32:
                entry = self.pack("IIIIIIII", seg.type, seg.offset, seg.vaddr, seg.paddr,
                                  seg.filesz, seg.memsz, seg.flags, seg.align)
            else:
                entry = self.pack("IIQQQQQQ", seg.type, seg.flags, seg.offset, seg.vaddr,
                                  seg.paddr, seg.filesz, seg.memsz, seg.align)
            body[at:at + len(entry)] = entry
            at += len(entry)
        return bytes(body)


def archive(members, symbol_table=True):
    """An ar archive of (name, bytes) members; names longer than 15 characters go to the
    long-name table."""
    out = b"!<arch>\n"

    def header(name, size):
        return (name.ljust(16) + "0".ljust(12) + "0".ljust(6) + "0".ljust(6) +
                "644".ljust(8) + str(size).ljust(10) + "`\n").encode()

    def pad(data):
        return data + (b"\n" if len(data) % 2 else b"")

    if symbol_table:
        table = struct.pack(">I", 0)
        out += header("/", len(table)) + pad(table)
    long_names = b""
    names = []
    for name, _ in members:
        if len(name) > 15:
            names.append("/%d" % len(long_names))
            long_names += name.encode() + b"/\n"
        else:
            names.append(name + "/")
    if long_names:
        out += header("//", len(long_names)) + pad(long_names)
    for (name, data), field in zip(members, names):
        out += header(field, len(data)) + pad(data)
    return out


def write_variant(variants, program):
    """A generator's command line, PROGRAM VARIANT OUTPUT: writes the file VARIANT makes, its
    bytes or a list of pieces (file offset, bytes) with holes between them."""
    if len(sys.argv) != 3 or sys.argv[1] not in variants:
        sys.exit("usage: %s VARIANT OUTPUT" % program)
    made = variants[sys.argv[1]]()
    with open(sys.argv[2], "wb") as f:
        # Seeking past the end before a write leaves a hole that takes no disk.
        for offset, data in made if isinstance(made, list) else [(0, made)]:
            f.seek(offset)
            f.write(data)

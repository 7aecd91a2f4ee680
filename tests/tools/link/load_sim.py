#!/usr/bin/env python3
"""A small loader for 32-bit big-endian ARM programs and their shared objects, for checking
dynamic links: it maps the program and the libraries it needs, resolves their dynamic
symbols through each object's .hash table and symbol versions, applies the dynamic
relocations (RELATIVE, ABS32, GLOB_DAT, JUMP_SLOT, COPY and the TLS ones), and checks that
every GOT slot and PLT entry reaches the definition the symbol names and that lazy PLT entries
reach the resolver slot (GOT + 8). A program's load segments must lie above page zero, which
kernels refuse to map. PLT code is followed by a tiny interpreter of the ARM and
Thumb instructions PLT entries use.

Usage: load_sim.py [--image OUTPUT] PROGRAM LIBRARY...

Libraries are matched to DT_NEEDED names by their DT_SONAME or file name. The report names
symbols, not addresses; the exit status is 1 when a check fails. With --image the program is
also written, bound and relocated with its libraries, as one static executable that the
emulator can run (thread-local storage is not set up for it).

Our own reader: it parses the files with struct alone.
"""
import os
import struct
import sys

PT_LOAD, PT_DYNAMIC, PT_TLS = 1, 2, 7
DT = {
    "NULL": 0, "NEEDED": 1, "PLTRELSZ": 2, "PLTGOT": 3, "HASH": 4, "STRTAB": 5, "SYMTAB": 6,
    "STRSZ": 10, "SYMENT": 11, "SONAME": 14, "REL": 17, "RELSZ": 18, "RELENT": 19,
    "JMPREL": 23, "VERSYM": 0x6FFFFFF0, "VERDEF": 0x6FFFFFFC, "VERDEFNUM": 0x6FFFFFFD,
    "VERNEED": 0x6FFFFFFE, "VERNEEDNUM": 0x6FFFFFFF,
}
R_ARM = {0: "NONE", 2: "ABS32", 17: "TLS_DTPMOD32", 18: "TLS_DTPOFF32", 19: "TLS_TPOFF32",
         20: "COPY", 21: "GLOB_DAT", 22: "JUMP_SLOT", 23: "RELATIVE"}
TCB_SIZE = 8  # the thread pointer points at 8 bytes that precede the first TLS block
LIBRARY_BASE = 0x100000  # the first library's load bias; each next one 1 MB higher
PAGE_ZERO_END = 0x1000  # the lowest address a kernel maps
ET_EXEC = 2


class Failure(Exception):
    pass


def elf_hash(name):
    h = 0
    for c in name.encode():
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def align_up(value, align):
    return value if align <= 1 else (value + align - 1) // align * align


class Memory:
    """The address space: (start, bytearray) regions."""

    def __init__(self):
        self.regions = []

    def add(self, start, data):
        for s, d in self.regions:
            if start < s + len(d) and s < start + len(data):
                raise Failure("segments overlap at 0x%x" % start)
        self.regions.append((start, data))

    def _find(self, address, size):
        for s, d in self.regions:
            if s <= address and address + size <= s + len(d):
                return d, address - s
        raise Failure("address 0x%x is not mapped" % address)

    def read(self, address, size):
        d, o = self._find(address, size)
        return bytes(d[o:o + size])

    def word(self, address):
        return struct.unpack(">I", self.read(address, 4))[0]

    def half(self, address):
        return struct.unpack(">H", self.read(address, 2))[0]

    def write(self, address, data):
        d, o = self._find(address, len(data))
        d[o:o + len(data)] = data

    def put_word(self, address, value):
        self.write(address, struct.pack(">I", value & 0xFFFFFFFF))


class Module:
    def __init__(self, path, data, bias, index):
        self.path = path
        self.name = os.path.basename(path)
        self.data = data
        self.bias = bias
        self.index = index  # TLS module id: the program is 1
        ident = data[:16]
        if ident[:4] != b"\x7fELF" or ident[4] != 1 or ident[5] != 2:
            raise Failure("%s: not a 32-bit big-endian ELF file" % path)
        (self.type, _, _, self.entry, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack(">HHIIIIIHHHHHH", data[16:52])
        self.segments = []
        for i in range(phnum):
            self.segments.append(struct.unpack(">8I", data[phoff + i * phentsize:
                                                            phoff + i * phentsize + 32]))
        self.sections = {}
        if shoff and shnum:
            headers = [struct.unpack(">10I", data[shoff + i * shentsize:shoff + i * shentsize + 40])
                       for i in range(shnum)]
            names = headers[shstrndx]
            for h in headers:
                self.sections[self._cstring(names[4] + h[0])] = h

    def _cstring(self, offset):
        end = self.data.index(b"\0", offset)
        return self.data[offset:end].decode()

    def check_mappable(self):
        """A program is mapped where its segments say, none of them in page zero."""
        for p_type, _, vaddr, _, _, _, _, _ in self.segments:
            if p_type == PT_LOAD and vaddr < PAGE_ZERO_END:
                raise Failure("%s: load segment at 0x%x lies in page zero, which is never mapped"
                              % (self.name, vaddr))

    def map(self, memory):
        for p_type, offset, vaddr, _, filesz, memsz, _, _ in self.segments:
            if p_type != PT_LOAD:
                continue
            image = bytearray(memsz)
            image[:filesz] = self.data[offset:offset + filesz]
            memory.add(vaddr + self.bias, image)

    def read_dynamic(self, memory):
        self.dynamic = []
        for p_type, _, vaddr, _, _, memsz, _, _ in self.segments:
            if p_type == PT_DYNAMIC:
                for at in range(0, memsz, 8):
                    tag, value = struct.unpack(">II", memory.read(vaddr + self.bias + at, 8))
                    if tag == 0:
                        break
                    self.dynamic.append((tag, value))
        self.tags = {}
        for tag, value in self.dynamic:
            self.tags.setdefault(tag, value)
        self.memory = memory

    def tag(self, name):
        return self.tags.get(DT[name])

    def string(self, offset):
        strtab = self.tag("STRTAB") + self.bias
        if offset >= self.tag("STRSZ"):
            raise Failure("%s: string offset %d past .dynstr" % (self.name, offset))
        out = bytearray()
        while True:
            c = self.memory.read(strtab + offset + len(out), 1)
            if c == b"\0":
                return out.decode()
            out += c

    def needed(self):
        return [self.string(v) for t, v in self.dynamic if t == DT["NEEDED"]]

    def soname(self):
        value = self.tag("SONAME")
        return self.string(value) if value is not None else None

    def read_symbols(self):
        hash_address = self.tag("HASH") + self.bias
        self.nbucket = self.memory.word(hash_address)
        self.nchain = self.memory.word(hash_address + 4)
        self.buckets = [self.memory.word(hash_address + 8 + 4 * i) for i in range(self.nbucket)]
        chain_at = hash_address + 8 + 4 * self.nbucket
        self.chains = [self.memory.word(chain_at + 4 * i) for i in range(self.nchain)]
        self.symbols = []
        symtab = self.tag("SYMTAB") + self.bias
        for i in range(self.nchain):
            name, value, size, info, other, shndx = struct.unpack(
                ">IIIBBH", self.memory.read(symtab + 16 * i, 16))
            self.symbols.append((self.string(name), value, size, info, other, shndx))
        # Versions: per symbol its index; definitions and needs by index.
        self.versym = None
        if self.tag("VERSYM") is not None:
            at = self.tag("VERSYM") + self.bias
            self.versym = [self.memory.half(at + 2 * i) for i in range(self.nchain)]
        self.verdefs = {}
        if self.tag("VERDEF") is not None:
            at = self.tag("VERDEF") + self.bias
            for _ in range(self.tag("VERDEFNUM")):
                _, flags, ndx, cnt, vhash, aux, nxt = struct.unpack(
                    ">HHHHIII", self.memory.read(at, 20))
                name = self.string(self.memory.word(at + aux))
                if vhash != elf_hash(name):
                    raise Failure("%s: version %s has hash 0x%x" % (self.name, name, vhash))
                self.verdefs[ndx] = (name, flags)
                if not nxt:
                    break
                at += nxt
        self.verneeds = {}
        if self.tag("VERNEED") is not None:
            at = self.tag("VERNEED") + self.bias
            for _ in range(self.tag("VERNEEDNUM")):
                _, cnt, vfile, aux, nxt = struct.unpack(">HHIII", self.memory.read(at, 16))
                file_name = self.string(vfile)
                a = at + aux
                for _ in range(cnt):
                    vhash, flags, other, vname, anext = struct.unpack(
                        ">IHHII", self.memory.read(a, 16))
                    name = self.string(vname)
                    if vhash != elf_hash(name):
                        raise Failure("%s: needed version %s has hash 0x%x" % (self.name, name, vhash))
                    self.verneeds[other] = (file_name, name)
                    if not anext:
                        break
                    a += anext
                if not nxt:
                    break
                at += nxt

    def version_of(self, index):
        """(version name, hidden) of symbol `index`; None for the base or global version."""
        if self.versym is None:
            return None, False
        v = self.versym[index]
        number, hidden = v & 0x7FFF, bool(v & 0x8000)
        if number in self.verdefs and not (self.verdefs[number][1] & 1):
            return self.verdefs[number][0], hidden
        if number in self.verneeds:
            return self.verneeds[number][1], hidden
        return None, hidden

    def lookup(self, name, version, for_plt):
        """Index of the definition of `name` (of `version`, or the default one), through the
        hash table; None when this object does not define it."""
        if self.nbucket == 0:
            return None
        i = self.buckets[elf_hash(name) % self.nbucket]
        seen = 0
        while i != 0:
            seen += 1
            if seen > self.nchain or i >= self.nchain:
                raise Failure("%s: .hash chain loops or leaves the table" % self.name)
            sym_name, value, _, info, _, shndx = self.symbols[i]
            bind = info >> 4
            if sym_name == name and bind in (1, 2):
                defined = shndx != 0
                # A program's undefined function with a value is its canonical address.
                canonical = (not defined and value != 0 and self.index == 1 and not for_plt)
                if defined or canonical:
                    have, hidden = self.version_of(i)
                    if version is None and not hidden:
                        return i
                    if version is not None and (have is None or have == version):
                        return i
            i = self.chains[i]
        # A definition the chain walk missed means the table is wrong.
        for i, (sym_name, value, _, info, _, shndx) in enumerate(self.symbols):
            if i and sym_name == name and shndx != 0 and (info >> 4) in (1, 2):
                have, hidden = self.version_of(i)
                if (version is None and not hidden) or have == version:
                    raise Failure("%s: .hash does not lead to %s" % (self.name, name))
        return None

    def tls_segment(self):
        for p_type, offset, vaddr, _, filesz, memsz, _, align in self.segments:
            if p_type == PT_TLS:
                return vaddr, memsz, max(align, 1)
        return None


class Loader:
    def __init__(self, program, libraries):
        self.memory = Memory()
        self.modules = []
        self.report = []
        self.failures = 0
        self.verbose = False
        data = open(program, "rb").read()
        main = Module(program, data, 0, 1)
        if main.type == ET_EXEC:
            main.check_mappable()
        self._add(main)
        files = {}
        for path in libraries:
            module_data = open(path, "rb").read()
            files[os.path.basename(path)] = (path, module_data)
        queue = [main]
        loaded = {}
        bias = LIBRARY_BASE
        while queue:
            m = queue.pop(0)
            for name in m.needed():
                if name in loaded:
                    continue
                match = None
                for base, (path, module_data) in files.items():
                    probe = Module(path, module_data, 0, 0)
                    probe_memory = Memory()
                    probe.map(probe_memory)
                    probe.read_dynamic(probe_memory)
                    if probe.soname() == name or (probe.soname() is None and base == name):
                        match = (path, module_data)
                        break
                if match is None:
                    raise Failure("%s: needed library %s not given" % (m.name, name))
                lib = Module(match[0], match[1], bias, len(self.modules) + 1)
                bias += 0x100000
                self._add(lib)
                loaded[name] = lib
                queue.append(lib)
        self._layout_tls()

    def _add(self, module):
        module.map(self.memory)
        module.read_dynamic(self.memory)
        module.read_symbols()
        self.modules.append(module)

    def _layout_tls(self):
        # Static TLS: the program's block after the thread control block, the others after it.
        offset = TCB_SIZE
        self.tls_offset = {}
        for m in self.modules:
            segment = m.tls_segment()
            if segment is None:
                continue
            _, size, align = segment
            offset = align_up(offset, align)
            self.tls_offset[m.index] = offset
            offset += size

    def inside(self, module, address):
        for p_type, _, vaddr, _, _, memsz, _, _ in module.segments:
            if p_type == PT_LOAD and vaddr + module.bias <= address < vaddr + module.bias + memsz:
                return True
        return False

    def check(self, condition, text):
        self.report.append(("ok    " if condition else "WRONG ") + text)
        if not condition:
            self.failures += 1

    # ---- symbols ----
    def needed_version(self, module, index):
        if module.versym is None:
            return None
        number = module.versym[index] & 0x7FFF
        if number in module.verneeds:
            return module.verneeds[number][1]
        return None

    def resolve(self, module, index, for_plt=False, skip_program=False):
        """(defining module, its symbol index) for symbol `index` of `module`."""
        name, value, size, info, other, shndx = module.symbols[index]
        if (info >> 4) == 0:
            return module, index
        version = self.needed_version(module, index)
        for m in self.modules:
            if skip_program and m.index == 1:
                continue
            found = m.lookup(name, version, for_plt)
            if found is not None:
                return m, found
        if (info >> 4) == 2:
            return None, None
        raise Failure("%s: undefined symbol %s" % (module.name, name))

    def describe(self, module, index):
        if module is None:
            return "(undefined weak)"
        name = module.symbols[index][0]
        version, hidden = module.version_of(index)
        text = "%s:%s" % (module.soname() or module.name, name)
        if version is not None:
            text += ("@" if hidden else "@@") + version
        return text

    def address(self, module, index):
        if module is None:
            return 0
        value, shndx = module.symbols[index][1], module.symbols[index][5]
        return value if shndx == 0xFFF1 else value + module.bias

    # ---- relocations ----
    def relocations(self, module):
        out = []
        for start_tag, size_tag in (("REL", "RELSZ"), ("JMPREL", "PLTRELSZ")):
            start, size = module.tag(start_tag), module.tag(size_tag)
            if start is None or not size:
                continue
            for at in range(0, size, 8):
                offset, info = struct.unpack(">II", self.memory.read(start + module.bias + at, 8))
                out.append((offset + module.bias, info >> 8, info & 0xFF))
        return out

    def relocate(self, lazy):
        """Applies every relocation; JUMP_SLOTs stay lazy (only moved by the bias) when asked.
        Copies come last, so that they copy relocated data."""
        for copies in (False, True):
            for module in self.modules:
                for place, symbol, rtype in self.relocations(module):
                    if (rtype == 20) == copies:
                        self.apply(module, place, symbol, rtype, lazy)

    def apply(self, module, place, symbol, rtype, lazy):
        if rtype == 0:
            return
        if rtype == 23:
            value = self.memory.word(place) + module.bias
            self.memory.put_word(place, value)
            if self.verbose:
                self.check(self.inside(module, value), "%s RELATIVE at +0x%x stays inside %s" %
                           (module.name, place - module.bias, module.name))
        elif rtype in (2, 21):
            m, i = self.resolve(module, symbol)
            addend = self.memory.word(place) if rtype == 2 else 0
            self.memory.put_word(place, self.address(m, i) + addend)
            if rtype == 2 and self.verbose:
                self.report.append("      %s ABS32 %s + %d -> %s" % (
                    module.name, module.symbols[symbol][0], addend, self.describe(m, i)))
        elif rtype == 22:
            if lazy:
                self.memory.put_word(place, self.memory.word(place) + module.bias)
            else:
                m, i = self.resolve(module, symbol, for_plt=True)
                self.memory.put_word(place, self.address(m, i))
        elif rtype == 20:
            m, i = self.resolve(module, symbol, skip_program=True)
            size = module.symbols[symbol][2]
            self.memory.write(place, self.memory.read(self.address(m, i), size))
            if self.verbose:
                self.check(place == self.address(module, symbol) and size == m.symbols[i][2],
                           "%s COPY %s (%d bytes) from %s" % (module.name, module.symbols[symbol][0],
                                                               size, self.describe(m, i)))
        elif rtype == 17:
            m = self.resolve(module, symbol)[0] if symbol else module
            self.memory.put_word(place, m.index)
        elif rtype == 18:
            m, i = self.resolve(module, symbol)
            self.memory.put_word(place, m.symbols[i][1] + self.memory.word(place))
        elif rtype == 19:
            if symbol:
                m, i = self.resolve(module, symbol)
                value = m.symbols[i][1]
            else:
                m, value = module, 0
            self.memory.put_word(place, self.tls_offset[m.index] + value +
                                 self.memory.word(place))
        else:
            raise Failure("%s: relocation type %d" % (module.name, rtype))

    # ---- following PLT code ----
    def follow(self, address, thumb):
        """Runs PLT code from `address` until it jumps through memory: (slot address, the
        address jumped to, the state on arrival)."""
        regs = {13: 0x7FFFF000, 14: 0}
        stack = {}
        for _ in range(16):
            if thumb:
                insn = self.memory.half(address)
                if insn == 0x4778:  # bx pc: on to the next word, in ARM state
                    address = (address + 4) & ~3
                    thumb = False
                elif insn == 0x46C0:  # nop
                    address += 2
                else:
                    raise Failure("Thumb instruction 0x%04x at 0x%x" % (insn, address))
                continue
            insn = self.memory.word(address)
            pc = address + 8
            get = lambda r: pc if r == 15 else regs.get(r, 0)
            if insn & 0x0FE00000 == 0x02800000:  # add rd, rn, #imm
                rd, rn = (insn >> 12) & 15, (insn >> 16) & 15
                rot = ((insn >> 8) & 15) * 2
                imm = insn & 0xFF
                imm = ((imm >> rot) | (imm << (32 - rot))) & 0xFFFFFFFF if rot else imm
                regs[rd] = (get(rn) + imm) & 0xFFFFFFFF
            elif insn & 0x0FE00FF0 == 0x00800000:  # add rd, rn, rm
                rd, rn, rm = (insn >> 12) & 15, (insn >> 16) & 15, insn & 15
                regs[rd] = (get(rn) + get(rm)) & 0xFFFFFFFF
            elif insn & 0x0E500000 == 0x04100000 or insn & 0x0E500000 == 0x04000000:
                load = bool(insn & 0x00100000)
                rd, rn = (insn >> 12) & 15, (insn >> 16) & 15
                offset = insn & 0xFFF
                if not insn & 0x00800000:
                    offset = -offset
                pre, writeback = bool(insn & 0x01000000), bool(insn & 0x00200000)
                at = (get(rn) + offset) & 0xFFFFFFFF if pre else get(rn)
                if load:
                    value = stack[at] if at in stack else self.memory.word(at)
                    if writeback or not pre:
                        regs[rn] = (get(rn) + offset) & 0xFFFFFFFF
                    if rd == 15:
                        return at, value
                    regs[rd] = value
                else:
                    stack[at] = get(rd)
                    if writeback or not pre:
                        regs[rn] = (get(rn) + offset) & 0xFFFFFFFF
            else:
                raise Failure("ARM instruction 0x%08x at 0x%x" % (insn, address))
            address += 4
        raise Failure("PLT code at 0x%x does not jump" % address)

    def plt_entries(self, module):
        """(entry address, Thumb stub address or None) of each PLT entry after the header."""
        plt = module.sections.get(".plt")
        if plt is None:
            return []
        start, size = plt[3] + module.bias, plt[5]
        entries, at = [], start + 20
        while at < start + size:
            stub = None
            if self.memory.half(at) == 0x4778 and self.memory.half(at + 2) == 0x46C0:
                stub, at = at, at + 4
            entries.append((at, stub))
            at += 12
        return entries

    # ---- checks ----
    def check_got(self):
        for module in self.modules:
            for place, symbol, rtype in self.relocations(module):
                if rtype == 21:
                    m, i = self.resolve(module, symbol)
                    self.check(self.memory.word(place) == self.address(m, i),
                               "%s GOT %s -> %s" % (module.name, module.symbols[symbol][0],
                                                    self.describe(m, i)))

    def check_plt(self, lazy):
        for module in self.modules:
            slots = {place: symbol for place, symbol, rtype in self.relocations(module)
                     if rtype == 22}
            resolver = module.tag("PLTGOT") + module.bias + 8 if module.tag("PLTGOT") else None
            header = module.sections[".plt"][3] + module.bias if ".plt" in module.sections else None
            for entry, stub in self.plt_entries(module):
                slot, target = self.follow(entry, False)
                if slot not in slots:
                    self.check(False, "%s PLT entry at +0x%x loads no JUMP_SLOT slot" %
                               (module.name, entry - module.bias))
                    continue
                symbol = slots.pop(slot)
                name = module.symbols[symbol][0]
                if stub is not None:
                    via_stub = self.follow(stub, True)
                    self.check(via_stub[0] == slot, "%s PLT %s: the Thumb stub enters the entry" %
                               (module.name, name))
                if lazy:
                    self.check(target == header, "%s PLT %s: lazy slot leads to the PLT header" %
                               (module.name, name))
                    through, _ = self.follow(target, False)
                    self.check(through == resolver, "%s PLT %s: the header jumps through the "
                               "resolver slot GOT+8" % (module.name, name))
                else:
                    m, i = self.resolve(module, symbol, for_plt=True)
                    self.check(target == self.address(m, i),
                               "%s PLT %s -> %s" % (module.name, name, self.describe(m, i)))
            for slot, symbol in slots.items():
                self.check(False, "%s JUMP_SLOT %s has no PLT entry" %
                           (module.name, module.symbols[symbol][0]))

    def list_tls(self):
        for module in self.modules:
            for place, symbol, rtype in self.relocations(module):
                if rtype not in (17, 18, 19):
                    continue
                name = module.symbols[symbol][0] if symbol else "-"
                self.report.append("      %s %s %s = %d" % (module.name, R_ARM[rtype], name,
                                                        self.memory.word(place)))

    def write_image(self, path, entry):
        """One static executable: every mapped region as a loaded segment."""
        regions = sorted(self.memory.regions)
        # Regions are whole pages of their own here, as every object starts on a page.
        loads = []
        for start, data in regions:
            page = start & ~0xFFF
            loads.append((page, bytes(start - page) + bytes(data)))
        header_size = 52 + 32 * len(loads)
        offset = align_up(header_size, 0x1000)
        phdrs, body = b"", b""
        for vaddr, data in loads:
            phdrs += struct.pack(">8I", PT_LOAD, offset + len(body), vaddr, vaddr, len(data),
                                 len(data), 7, 0x1000)
            body += data + bytes(align_up(len(data), 0x1000) - len(data))
        header = struct.pack(">16sHHIIIIIHHHHHH",
                             b"\x7fELF\x01\x02\x01" + bytes(9), 2, 40, 1, entry, 52, 0,
                             0x05000000, 52, 32, len(loads), 40, 0, 0)
        image = header + phdrs
        image += bytes(offset - len(image)) + body
        with open(path, "wb") as f:
            f.write(image)
        os.chmod(path, 0o755)


def main(argv):
    image = None
    if len(argv) >= 2 and argv[0] == "--image":
        image, argv = argv[1], argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        lazy = Loader(argv[0], argv[1:])
        lazy.verbose = True
        lazy.relocate(lazy=True)
        lazy.check_got()
        lazy.check_plt(lazy=True)
        lazy.list_tls()
        bound = Loader(argv[0], argv[1:])
        bound.relocate(lazy=False)
        bound.check_plt(lazy=False)
    except Failure as e:
        print("load_sim: %s" % e, file=sys.stderr)
        return 1
    for line in lazy.report + bound.report:
        print(line)
    if image is not None:
        bound.write_image(image, bound.modules[0].entry)
    return 1 if lazy.failures + bound.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""Reads ".stab" and ".stabstr" contents back into a description of their meaning: the source
files, typedefs, tags, variables, constants and functions (parameters, nested blocks with their
locals, lines), with every type written out structurally, so that two stab sections that say
the same thing in different words (other type numbers, other unit layout, one type defined
where another writer refers to it) compare equal.

This reader is the tests' own: it follows the stabs conventions as compilers and debuggers use
them, independently of the converter under test.
"""

import struct

N_GSYM, N_FUN, N_STSYM, N_LCSYM, N_OPT, N_RSYM, N_SLINE, N_SO = (
    0x20, 0x24, 0x26, 0x28, 0x3c, 0x40, 0x44, 0x64)
N_LSYM, N_BINCL, N_SOL, N_PSYM, N_EINCL, N_LBRAC, N_EXCL, N_RBRAC = (
    0x80, 0x82, 0x84, 0xa0, 0xa2, 0xc0, 0xc2, 0xe0)

# Negative type numbers: (canonical text, typedef name the reader gives them).
BUILTINS = {
    -1: "i4s", -2: "i1s", -3: "i2s", -4: "i4s", -5: "i1u", -6: "i1s", -7: "i2u", -8: "i4u",
    -9: "i4u", -10: "i4u", -11: "void", -12: "f4", -13: "f8", -14: "f8", -15: "i4s",
    -16: "b4", -17: "f4", -18: "f8", -20: "i1u", -21: "b1", -22: "b2", -23: "b4", -24: "b4",
    -25: "c8", -26: "c16", -27: "i1s", -28: "i2s", -29: "i4s", -30: "i2s", -31: "i8s",
    -32: "i8u", -33: "b8", -34: "i8s",
}
BUILTIN_NAMES = {"int", "char", "short", "long", "unsigned char", "signed char", "unsigned short",
                 "unsigned int", "unsigned long", "void", "float", "double", "long double",
                 "integer", "boolean", "short real", "real", "stringptr", "character",
                 "logical*1", "logical*2", "logical*4", "logical", "complex", "double complex",
                 "integer*1", "integer*2", "integer*4", "wchar", "long long",
                 "unsigned long long", "logical*8", "integer*8"}


class StabError(Exception):
    pass


def read_entries(stab, strings, big_endian=True):
    """(type, desc, value, string) of every stab, headers excluded, continuations joined."""
    order = ">" if big_endian else "<"
    raw = []
    base = next_base = 0
    for offset in range(0, len(stab) - 11, 12):
        strx, type_, _other, desc, value = struct.unpack_from(order + "IBBHI", stab, offset)
        if type_ == 0:
            base, next_base = next_base, next_base + value
            continue
        text = None
        if strx:
            at = base + strx
            if at >= len(strings):
                raise StabError(f"string offset {at:#x} outside the string table")
            end = strings.index(b"\0", at) if b"\0" in strings[at:] else len(strings)
            text = strings[at:end].decode("latin-1")
        raw.append((type_, desc, value, text))
    entries = []
    i = 0
    while i < len(raw):
        type_, desc, value, text = raw[i]
        while text and text.endswith("\\") and i + 1 < len(raw):
            i += 1
            text = text[:-1] + (raw[i][3] or "")
        entries.append((type_, desc, value, text))
        i += 1
    return entries


def c_number(text, pos):
    """A number in C notation at text[pos:]: (value, next position)."""
    start = pos
    negative = False
    if pos < len(text) and text[pos] in "+-":
        negative = text[pos] == "-"
        pos += 1
    if text.startswith(("0x", "0X"), pos):
        base, pos = 16, pos + 2
        digits = "0123456789abcdefABCDEF"
    elif text.startswith("0", pos):
        base, digits = 8, "01234567"
    else:
        base, digits = 10, "0123456789"
    begin = pos
    while pos < len(text) and text[pos] in digits:
        pos += 1
    if pos == begin:
        return 0, start
    value = int(text[begin:pos], base)
    return (-value if negative else value), pos


class TypeTable:
    """The types of one file number: index -> node."""

    def __init__(self):
        self.slots = {}


class Parser:
    """The meaning of a sequence of stabs."""

    def __init__(self):
        self.files = []
        self.typedefs = []
        self.tags = []
        self.variables = []
        self.constants = []
        self.functions = []
        self.lines = []
        self.placed_lines = []  # (function the line stands in or None, line, address)
        self.current_file = None
        self.function = None
        self.unit_tables = [TypeTable()]
        self.typedef_slots = {}  # (id of a table, index) -> the typedef whose stab defined it
        self.includes = {}
        self.include_stack = []
        self.pending = []
        self.blocks = []
        self.so_names = []
        self.so_value = None
        self.main_file = None

    # ---- files ----
    def set_file(self, name):
        self.current_file = name
        if name not in self.files:
            self.files.append(name)

    def start_unit(self):
        name = ""
        for part in self.so_names:
            name = part if part.startswith("/") else name + part
        self.so_names = []
        self.main_file = name
        self.set_file(name)
        self.unit_tables = [TypeTable()]
        self.include_stack = []

    # ---- types ----
    def number(self, text, pos):
        if text[pos] == "(":
            f, pos = c_number(text, pos + 1)
            if text[pos] != ",":
                raise StabError(text)
            i, pos = c_number(text, pos + 1)
            if text[pos] != ")":
                raise StabError(text)
            return (f, i), pos + 1
        i, pos = c_number(text, pos)
        return (0, i), pos

    def ref(self, key):
        return ("ref", self.unit_tables[key[0]], key[1]) if key[1] >= 0 or key[0] != 0 else (
            "builtin", key[1])

    def define(self, key, node):
        table = self.unit_tables[key[0]]
        table.slots[key[1]] = node
        self.typedef_slots.pop((id(table), key[1]), None)

    def parse_type(self, text, pos, name=None):
        """(node, next position). Nodes are tuples; ("ref", table, index) points into a table."""
        key = None
        size_bits = None
        string_attr = False
        if text[pos].isdigit() or text[pos] in "(-":
            key, pos = self.number(text, pos)
            if pos >= len(text) or text[pos] != "=":
                return self.ref(key), pos
            pos += 1
            while text[pos] == "@" and not (text[pos + 1].isdigit() or text[pos + 1] in "(-"):
                end = text.index(";", pos)
                attribute = text[pos + 1:end]
                if attribute.startswith("s"):
                    size_bits = int(attribute[1:])
                elif attribute == "S":
                    string_attr = True
                pos = end + 1
        c = text[pos]
        pos += 1
        if c.isdigit() or c in "(-":
            other, after = self.number(text, pos - 1)
            if other == key:
                node = ("void",)
                pos = after
            else:
                node, pos = self.parse_type(text, pos - 1)
        elif c in "*&kBf":
            target, pos = self.parse_type(text, pos)
            node = ({"*": "ptr", "&": "ref_to", "k": "const", "B": "volatile", "f": "func"}[c], target)
        elif c == "x":
            kind = text[pos]
            pos += 1
            end = text.index(":", pos)
            if "<" in text[pos:end] and text[end + 1:end + 2] == ":":
                depth, end = 0, pos
                while not (text[end] == ":" and depth == 0):
                    depth += {"<": 1, ">": -1}.get(text[end], 0)
                    end += 1
            node = ("tagref", kind, text[pos:end])
            pos = end + 1
        elif c == "r":
            node, pos = self.range(text, pos, key, name)
        elif c == "a":
            if text[pos] != "r":
                raise StabError(text)
            index, pos = self.array_index(text, pos + 1)
            bounds = []
            for _ in range(2):
                pos += 1
                if text[pos].isdigit() or text[pos] == "-":
                    value, pos = c_number(text, pos)
                else:
                    value, pos = None, pos + 1
                bounds.append(value)
            element, pos = self.parse_type(text, pos + 1)
            lo, hi = bounds if None not in bounds else (0, -1)
            node = ("array", element, lo, hi, string_attr, index)
        elif c == "e":
            values = []
            while pos < len(text) and text[pos] not in ";,":
                end = text.index(":", pos)
                value, after = c_number(text, end + 1)
                values.append((text[pos:end], value))
                pos = after + 1
            if pos < len(text) and text[pos] == ";":
                pos += 1
            node = ("enum", tuple(values))
        elif c in "su":
            node, pos = self.struct(text, pos, c, key, name)
        elif c == "S":
            element, pos = self.parse_type(text, pos)
            node = ("set", element, string_attr)
        elif c == "@":
            base, pos = self.parse_type(text, pos)
            member, pos = self.parse_type(text, pos + 1)
            node = ("offset", base, member)
        elif c == "#":
            node, pos = self.method_type(text, pos)
        elif c == "b":
            signed = text[pos] == "s"
            pos += 1
            if text[pos] == "c":
                pos += 1
            _, pos = c_number(text, pos)
            _, pos = c_number(text, pos + 1)
            bits, pos = c_number(text, pos + 1)
            if pos < len(text) and text[pos] == ";":
                pos += 1
            node = ("void",) if bits == 0 else ("int", bits // 8, signed)
        elif c == "R":
            detail, pos = c_number(text, pos)
            size, pos = c_number(text, pos + 1)
            pos += 1
            node = ("complex", size) if detail in (3, 4, 5) else ("float", size)
        else:
            raise StabError(f"type {text[pos - 1:]!r}")
        if size_bits is not None and size_bits >= 8 and node[0] in ("int", "float", "bool"):
            node = (node[0], size_bits // 8) + node[2:]
        if key is not None:
            self.define(key, node)
        return node, pos

    def array_index(self, text, pos):
        """An array's index type; the number 0 alone stands for int."""
        if text[pos].isdigit() or text[pos] == "(":
            key, after = self.number(text, pos)
            if key == (0, 0) and text[after] != "=":
                ints = [node for _file, name, _key, node in self.typedefs if name == "int"]
                return (ints[-1] if ints else ("int", 4, True)), after
        return self.parse_type(text, pos)

    def range(self, text, pos, key, name):
        start = pos
        index_key, pos = self.number(text, pos)
        index = None
        if text[pos] == "=":
            index, pos = self.parse_type(text, start)
        pos += 1
        lo, pos = c_number(text, pos)
        hi, pos = c_number(text, pos + 1)
        pos += 1
        # Octal bounds of 64-bit types are two's complement.
        if lo >= 2 ** 63:
            lo -= 2 ** 64
        is_self = index_key == key
        if index is None:
            if is_self and lo == 0 and hi == 0:
                return ("void",), pos
            if hi == 0 and lo > 0:
                return (("complex" if is_self else "float"), lo), pos
            if lo == 0 and hi in (-1, 2 ** 32 - 1):
                return ("int", 8 if name in ("long long int", "long long unsigned int") else 4,
                        name == "long long int"), pos
            if lo == 0 and hi < 0:  # an unsigned integer of -hi bytes
                return ("int", -hi, False), pos
            if lo == 0 and hi == 2 ** 64 - 1:
                return ("int", 8, False), pos
            if lo == -2 ** 63 and hi == 2 ** 63 - 1:
                return ("int", 8, True), pos
            if is_self and lo == 0 and hi == 127:
                return ("int", 1, True), pos
            for n in (1, 2, 4):
                if lo == 0 and hi == 2 ** (8 * n) - 1:
                    return ("int", n, False), pos
                if lo == -2 ** (8 * n - 1) and hi == 2 ** (8 * n - 1) - 1:
                    return ("int", n, True), pos
        return ("range", index if index is not None else self.ref(index_key), lo, hi), pos

    def method_type(self, text, pos):
        if text[pos] == "#":
            ret, pos = self.parse_type(text, pos + 1)
            return ("method", ret, None, False), pos + 1
        domain, pos = self.parse_type(text, pos)
        ret, pos = self.parse_type(text, pos + 1)
        args = []
        while text[pos] == ",":
            arg, pos = self.parse_type(text, pos + 1)
            args.append(arg)
        return ("method", ret, tuple(args), domain), pos + 1

    def struct(self, text, pos, letter, key, name):
        size, pos = c_number(text, pos)
        bases = []
        if text[pos] == "!":
            count, pos = c_number(text, pos + 1)
            pos += 1
            for _ in range(count):
                virtual, vis = text[pos], text[pos + 1]
                bitpos, pos = c_number(text, pos + 2)
                base, pos = self.parse_type(text, pos + 1)
                bases.append((virtual, vis, bitpos, base))
                pos += 1
        fields = []
        while text[pos] != ";":
            if text[pos] in "$." and text[pos + 1] != "_":
                abbreviation = text[pos + 2]
                context, pos = self.parse_type(text, pos + 3)
                ftype, pos = self.parse_type(text, pos + 1)
                bitpos, pos = c_number(text, pos + 1)
                pos += 1
                fname = "_vptr$" if abbreviation == "f" else ("_vb$", context)
                fields.append(("field", fname, "0", ftype, bitpos, None))
                continue
            colon = text.index(":", pos)
            if text[colon + 1] == ":":
                break
            fname = text[pos:colon]
            pos = colon + 1
            vis = "2"
            if text[pos] == "/":
                vis, pos = text[pos + 1], pos + 2
            ftype, pos = self.parse_type(text, pos)
            if text[pos] == ":":
                end = text.index(";", pos)
                fields.append(("static", fname, vis, ftype, text[pos + 1:end]))
                pos = end + 1
                continue
            bitpos, pos = c_number(text, pos + 1)
            bitsize, pos = c_number(text, pos + 1)
            pos += 1
            if fname.startswith(("_vptr$", "_vb$")):
                bitsize = None
            fields.append(("field", fname, vis, ftype, bitpos, bitsize))
        methods = []
        while text[pos] != ";":
            colon = text.index("::", pos)
            mname = text[pos:colon]
            pos = colon + 2
            if mname == "op$":
                end = text.index(".", pos)
                mname, pos = text[pos:end], end + 1
            variants = []
            look_ahead = None
            while True:
                if look_ahead is not None:
                    mtype, look_ahead = look_ahead, None
                else:
                    mtype, pos = self.parse_type(text, pos)
                end = text.index(";", pos + 1)
                args_text = text[pos + 1:end]
                pos = end + 1
                vis = text[pos]
                pos += 1
                qual = "A"
                if text[pos] in "ABCD":
                    qual, pos = text[pos], pos + 1
                kind = text[pos] if pos < len(text) else "."
                voffset, context = 0, None
                pos += 1
                if kind == "*":
                    voffset, pos = c_number(text, pos)
                    voffset &= 0x7fffffff
                    pos += 1
                    if pos < len(text) and text[pos] != ";":
                        t, pos = self.parse_type(text, pos)
                        if text[pos] == ":":
                            look_ahead = t
                        else:
                            context, pos = t, pos + 1
                variants.append([args_text, vis, qual, kind, voffset, context, mtype])
                if pos >= len(text) or text[pos] == ";":
                    pos += 1
                    break
            methods.append((mname, variants))
        pos += 1
        vptr = None
        if pos < len(text) and text[pos] == "~":
            pos += 1
            if text[pos] in "=+-":
                pos += 1
            if text[pos] == "%":
                holder_key, after = self.number(text, pos + 1)
                if holder_key == key:
                    # The part ends with ';' for the class's own pointer as for a holder.
                    if text[after:after + 1] != ";":
                        raise StabError(f"virtual-table part {text[pos:]!r}")
                    vptr, pos = "self", after + 1
                else:
                    vptr, pos = self.parse_type(text, pos + 1)
                    pos = text.index(";", pos) + 1
        node = ("struct", letter, size, tuple(bases), tuple(fields), tuple(
            (m, tuple(tuple(v) for v in vs)) for m, vs in methods), vptr, name)
        return node, pos

    # ---- symbols ----
    def symbol(self, type_, value, text):
        colon = 0
        while True:
            colon = text.index(":", colon)
            if text[colon + 1] != ":":
                break
            colon += 2
        name = text[:colon]
        pos = colon + 1
        c = text[pos]
        if c.isdigit() or c in "(-":
            letter = ""
        else:
            letter, pos = c, pos + 1
        if letter in ("F", "f"):
            self.close_function()
            node, pos = self.parse_type(text, pos)
            self.function = {"file": self.current_file, "name": name, "global": letter == "F",
                             "return": node, "address": value, "params": [], "locals": [],
                             "constants": [], "blocks": []}
            self.functions.append(self.function)
            self.blocks = [self.function]
            self.pending = []
            return
        if letter == "c":
            form = text[pos + 1]
            if form == "e":
                node, end = self.parse_type(text, pos + 2)
                constant = (name, "e", node, int(text[end + 1:]))
            else:
                constant = (name, form, text[pos + 2:])
            # A constant belongs to the block open where it stands, else to its file.
            if self.function is None:
                self.constants.append((self.current_file,) + constant)
            else:
                self.blocks[-1]["constants"].append(constant)
            return
        if letter in ("t", "T"):
            synonym = letter == "T" and text[pos] == "t"
            if synonym:
                pos += 1
            node, after = self.parse_type(text, pos, name)
            key, defines = None, False
            if text[pos].isdigit() or text[pos] == "(":
                key, end = self.number(text, pos)
                defines = end < after and text[end] == "="
            # A typedef without a name only defines the numbers in it.
            if (letter == "t" or synonym) and name:
                self.typedefs.append((self.current_file, name, key, node))
                # The number it defines stands for the typedef.
                if defines:
                    self.typedef_slots[(id(self.unit_tables[key[0]]), key[1])] = name
            if letter == "T":
                self.tags.append((self.current_file, name, key, node))
            return
        node, _ = self.parse_type(text, pos)
        if letter in ("p", "P", "R", "v", "a"):
            kind = {"p": "stack", "P": "register", "R": "register", "v": "reference",
                    "a": "ref_register"}[letter]
            if self.function is None:
                raise StabError(f"parameter outside a function: {text}")
            self.function["params"].append((name, kind, node, value))
            return
        if letter in ("G", "S"):
            self.variables.append((self.current_file, name, letter, node, value))
            return
        kind = {"": "local", "l": "local", "X": "local", "s": "local", "r": "register",
                "V": "local_static"}[letter]
        if self.function is None:
            self.variables.append((self.current_file, name, kind, node, value))
        else:
            self.pending.append((name, kind, node, value))

    def run(self, entries):
        for type_, desc, value, text in entries:
            if self.so_names and (type_ != N_SO or not text or value != self.so_value):
                self.start_unit()
            if type_ == N_SO:
                self.close_function()
                if text:
                    self.so_names.append(text)
                    self.so_value = value
            elif type_ in (N_SOL, N_BINCL):
                if type_ == N_BINCL:
                    table = TypeTable()
                    self.unit_tables.append(table)
                    self.includes[(text, value)] = table
                    self.include_stack.append(text)
                self.set_file(text)
            elif type_ == N_EINCL:
                self.include_stack.pop()
                self.set_file(self.include_stack[-1] if self.include_stack else self.main_file)
            elif type_ == N_EXCL:
                self.unit_tables.append(self.includes.get((text, value), TypeTable()))
            elif type_ == N_SLINE:
                base = self.function["address"] if self.function else 0
                self.lines.append((self.current_file, desc, (value + base) & 0xffffffff))
                self.placed_lines.append((self.function["name"] if self.function else None, desc,
                                          (value + base) & 0xffffffff))
            elif type_ == N_LBRAC:
                block = {"start": value + self.function["address"], "locals": self.pending,
                         "constants": [], "blocks": []}
                self.pending = []
                self.blocks[-1]["blocks"].append(block)
                self.blocks.append(block)
            elif type_ == N_RBRAC:
                self.blocks[-1]["locals"] += self.pending
                self.pending = []
                self.blocks[-1]["end"] = value + self.function["address"]
                self.blocks.pop()
            elif type_ == N_FUN and not text:
                self.close_function()
            elif type_ == N_OPT:
                pass
            elif text and ":" in text:
                self.symbol(type_, value, text)

    def close_function(self):
        if self.function is not None:
            self.function["locals"] += self.pending
            self.pending = []
        self.function = None


# ---- canonical forms ----

class Canon:
    """Writes types as text; tags are named, anonymous structs written out."""

    def __init__(self, parser):
        self.parser = parser
        self.tag_of = {}
        self.tags_by_name = {}
        for _file, name, key, node in parser.tags:
            if node[0] == "struct":
                self.tag_of[id(node)] = ("union " if node[1] == "u" else "struct ") + name
            elif node[0] == "enum":
                # Two enumerations of one tag tell apart by their members.
                self.tag_of[id(node)] = f"enum {name}{self.enum_members(node)}"
            self.tags_by_name.setdefault(name, []).append(node)

    @staticmethod
    def enum_members(node):
        return "{" + ",".join(f"{n}={v}" for n, v in node[1]) + "}"

    def cross_referenced(self, node):
        """The first tag of a cross reference's name and kind, as a debugger finds it; None
        for a tag never defined."""
        _, kind, name = node
        for tag in self.tags_by_name.get(name, ()):
            if (kind == "e" and tag[0] == "enum") or (
                    tag[0] == "struct" and tag[1] == ("u" if kind == "u" else "s")):
                return tag
        return None

    def resolve(self, node):
        """What a type number stands for; numbers that stand for each other in a circle (typedefs
        of each other) stand for nothing, named by the first typedef of the circle the path
        meets."""
        path = []
        while node[0] == "ref":
            slot = (id(node[1]), node[2])
            if slot in path:
                names = [self.parser.typedef_slots.get(s) for s in path[path.index(slot):]]
                return ("circle", next((n for n in names if n is not None), None))
            path.append(slot)
            node = node[1].slots.get(node[2], ("undefined",))
        return node

    def text(self, node, stack=()):
        node = self.resolve(node)
        kind = node[0]
        if kind == "builtin":
            return BUILTINS.get(node[1], f"builtin{node[1]}")
        if id(node) in self.tag_of and stack != "definition":
            return self.tag_of[id(node)]
        stack = () if stack == "definition" else stack
        if kind == "tagref":
            # A cross reference names a tag of its kind: a struct, a union or an enumeration.
            tag = self.cross_referenced(node)
            if tag is not None:
                return self.text(tag, stack)
            return {"u": "union ", "e": "enum "}.get(node[1], "struct ") + node[2]
        if kind in ("void", "undefined"):
            return kind
        if kind == "circle":
            return f"circle through {node[1]}" if node[1] is not None else "circle"
        if kind == "int":
            return f"i{node[1]}{'s' if node[2] else 'u'}"
        if kind in ("float", "complex", "bool"):
            return f"{kind[0]}{node[1]}"
        if id(node) in stack:
            return "<cycle>"
        stack = stack + (id(node),)
        if kind in ("ptr", "ref_to", "const", "volatile", "func"):
            return f"{kind}({self.text(node[1], stack)})"
        if kind == "range":
            return f"range({self.text(node[1], stack)},{node[2]},{node[3]})"
        if kind == "array":
            return (f"array({self.text(node[1], stack)},{node[2]},{node[3]},{node[4]},"
                    f"index={self.text(node[5], stack)})")
        if kind == "set":
            return f"set({self.text(node[1], stack)},{node[2]})"
        if kind == "offset":
            return f"offset({self.text(node[1], stack)},{self.text(node[2], stack)})"
        if kind == "enum":
            return "enum" + self.enum_members(node)
        if kind == "method":
            return self.method(node, stack)
        if kind == "struct":
            return self.struct(node, stack)
        raise ValueError(node)

    def method(self, node, stack):
        _, ret, args, domain = node
        # Without a domain or arguments a writer may give void as the domain: the same stub.
        if args is None or (args == () and domain is not None and self.text(domain, stack) == "void"):
            return f"method({self.text(ret, stack)},stub)"
        args = list(args)
        varargs = True
        if args and self.text(args[-1], stack) == "void":
            args.pop()
            varargs = False
        return (f"method({self.text(ret, stack)},(" + ",".join(self.text(a, stack) for a in args) +
                f"),{varargs})")

    def struct(self, node, stack):
        _, letter, size, bases, fields, methods, vptr, _name = node
        parts = [f"{letter}{size}"]
        for virtual, vis, bitpos, base in bases:
            parts.append(f"base({virtual},{vis},{bitpos},{self.text(base, stack)})")
        for field in fields:
            if field[0] == "static":
                _, fname, vis, ftype, physname = field
                parts.append(f"static({fname},{vis},{self.text(ftype, stack)},{physname})")
            else:
                _, fname, vis, ftype, bitpos, bitsize = field
                if isinstance(fname, tuple):
                    # Named after the base's tag, without its kind.
                    fname = "_vb$" + self.text(fname[1], stack).split(" ")[-1]
                parts.append(f"field({fname},{vis},{self.text(ftype, stack)},{bitpos},{bitsize})")
        for mname, variants in methods:
            texts = []
            for args_text, vis, qual, kind, voffset, context, mtype in variants:
                context_text = self.text(context, stack) if context is not None else "-"
                texts.append(f"{vis}{qual}{kind}:{voffset}:{context_text}:" +
                             self.variant_type(mname, args_text, qual, mtype, node, stack))
            parts.append(f"method({mname}:" + ";".join(texts) + ")")
        if vptr is not None:
            parts.append("vptr(" + ("self" if vptr == "self" else self.text(vptr, stack)) + ")")
        return "{" + " ".join(parts) + "}"

    def variant_type(self, mname, args_text, qual, mtype, class_node, stack):
        """The physical name and argument types of a variant; a stub's come from its mangled
        argument encoding."""
        mtype = self.resolve(mtype)
        if mtype[0] == "method" and mtype[2] is None:
            class_name = class_node[7] or ""
            physname, args, varargs = demangle_stub(mname, class_name, args_text, qual, mtype)
            return (f"{physname}:method({self.text(mtype[1], stack)},(" +
                    ",".join(args) + f"),{varargs})")
        return f"{args_text}:{self.text(mtype, stack)}"


DEMANGLE_BASES = {"i": "i4s", "Ui": "i4u", "c": "i1s", "Uc": "i1u", "Sc": "i1s", "s": "i2s",
                  "Us": "i2u", "l": "i4s", "Ul": "i4u", "x": "i8s", "Ux": "i8u", "f": "f4",
                  "d": "f8", "r": "f8", "v": "void", "b": "b4"}


def demangle_stub(mname, class_name, args, qual, mtype):
    """Physical name and argument types of a stub, for the encodings the generator writes:
    base types, pointers, references, const, class names and back references."""
    if args.startswith("_Z"):
        return args, demangle_v3_args(args), False
    if args.startswith(("_$_", "_._", "__dt")):
        return args, [], False
    if (args.startswith("__") and len(args) > 2 and (args[2].isdigit() or args[2] in "Qt")) or \
            args.startswith("__ct"):
        physname = args
        encoding = args[2:]
    else:
        prefix = "" if mname == class_name else mname
        qualifiers = {"B": "C", "C": "V", "D": "CV"}.get(qual, "")
        tag = f"{len(class_name)}{class_name}" if class_name and "<" not in class_name else ""
        physname = f"{prefix}__{qualifiers}{tag}{args}"
        encoding = qualifiers + tag + args
        if not args:
            return physname, [], False
    types = []
    remembered = []
    pos = 0
    while pos < len(encoding) and encoding[pos] in "CV":
        pos += 1
    if encoding[pos:pos + 1].isdigit():
        start = pos
        length, pos = c_number(encoding, pos)
        pos += length
        remembered.append(encoding[start:pos])
    while pos < len(encoding) and encoding[pos] not in "_e":
        if encoding[pos] == "T":
            index = int(encoding[pos + 1])
            text, _ = demangle_one(remembered[index], 0)
            types.append(text)
            remembered.append(remembered[index])
            pos += 2
            continue
        start = pos
        text, pos = demangle_one(encoding, pos)
        types.append(text)
        remembered.append(encoding[start:pos])
    return physname, types, pos < len(encoding) and encoding[pos] == "e"


def demangle_one(text, pos):
    prefix = ""
    while text[pos] in "CUSV":
        if text[pos] == "C":
            prefix += "const("
        elif text[pos] in "US":
            break
        pos += 1
    close = ")" * prefix.count("(")
    c = text[pos]
    if c == "t":
        length, pos = c_number(text, pos + 1)
        name = text[pos:pos + length]
        count, pos = int(text[pos + length]), pos + length + 1
        args = []
        for _ in range(count):
            if text[pos] != "Z":
                raise StabError(f"template value argument {text[pos:]!r}")
            base = next(code for code in sorted(C_NAMES, key=len, reverse=True)
                        if text.startswith(code, pos + 1))
            args.append(C_NAMES[base])
            pos += 1 + len(base)
        return prefix + f"struct {name}<{','.join(args)}>" + close, pos
    if c in "PR":
        inner, pos = demangle_one(text, pos + 1)
        return prefix + ("ptr(" if c == "P" else "ref_to(") + inner + ")" + close, pos
    if c.isdigit():
        length, pos = c_number(text, pos)
        return prefix + "struct " + text[pos:pos + length] + close, pos + length
    for code in sorted(DEMANGLE_BASES, key=len, reverse=True):
        if text.startswith(code, pos):
            return prefix + DEMANGLE_BASES[code] + close, pos + len(code)
    raise StabError(f"mangled argument {text[pos:]!r}")


C_NAMES = {"i": "int", "Ui": "unsigned int", "c": "char", "Uc": "unsigned char", "s": "short",
           "l": "long", "f": "float", "d": "double"}

V3_BASES = {"i": "i4s", "j": "i4u", "c": "i1s", "a": "i1s", "h": "i1u", "s": "i2s", "t": "i2u",
            "l": "i4s", "m": "i4u", "x": "i8s", "y": "i8u", "f": "f4", "d": "f8", "b": "b1"}


def demangle_v3_args(name):
    """Argument types of a "_Z" name with a nested name and base-type arguments."""
    pos = 2
    if name[pos] == "N":
        pos = name.index("E", pos) + 1
    else:
        length, pos = c_number(name, pos)
        pos += length
    types = []
    while pos < len(name):
        if name[pos] == "v":
            break
        types.append(V3_BASES[name[pos]])
        pos += 1
    return types


def describe(entries, skip_files=()):
    """The canonical description of stabs as a dict of sorted, comparable lists."""
    parser = Parser()
    parser.run(entries)
    parser.close_function()
    canon = Canon(parser)

    def t(node):
        return canon.text(node)

    def constant(c):
        return [str(x) if not isinstance(x, tuple) else t(x) for x in c]

    def block(b, address):
        locals_ = [[n, k, t(ty), v] for n, k, ty, v in b["locals"]]
        constants = [constant(c) for c in b["constants"]]
        children = []
        for child in b["blocks"]:
            inner = block(child, address)
            # A block without names of its own is not written by every writer; its blocks
            # count as its parent's.
            if inner["locals"] or inner["constants"]:
                children.append(inner)
            else:
                children.extend(inner["blocks"])
        return {"start": b.get("start"), "end": b.get("end"), "locals": locals_,
                "constants": constants, "blocks": children}

    functions = []
    for f in parser.functions:
        body = block(f, f["address"])
        functions.append({
            "file": f["file"], "name": f["name"], "global": f["global"],
            "return": t(f["return"]), "address": f["address"],
            "params": [[n, k, t(ty), v] for n, k, ty, v in f["params"]],
            "locals": body["locals"], "constants": body["constants"],
            "blocks": body["blocks"]})
    typedefs = sorted({(file, name, t(node)) for file, name, _key, node in parser.typedefs})
    tags = sorted({(file, name, canon.text(node, "definition")) for file, name, _k, node in parser.tags})
    return {
        "files": [f for f in parser.files if f not in skip_files],
        "typedefs": [list(x) for x in typedefs],
        "tags": [list(x) for x in tags],
        "variables": [[file, name, kind, t(node), value]
                      for file, name, kind, node, value in parser.variables],
        "constants": [constant(c) for c in parser.constants],
        "functions": functions,
        "lines": sorted(parser.lines, key=lambda line: line[2]),
    }


def line_places(entries):
    """(function, line, address) of every line entry in order: the function between whose
    N_FUN and the end of which the entry stands (None outside functions), and the address its
    value gives relative to that function."""
    parser = Parser()
    parser.run(entries)
    return parser.placed_lines

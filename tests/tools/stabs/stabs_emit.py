"""Stabs generator: turns a small description of compilation units into the ".stab" and
".stabstr" contents a stabs-emitting C or C++ compiler writes for them.

A description is JSON: {"units": [UNIT, ...]}. A unit is
  {"name": "main.c", "dir": "/src/" (optional), "address": 0, "opt": "gcc2_compiled." (optional),
   "pairs": true (type numbers as "(file,index)"; false: plain numbers), "items": [ITEM, ...]}
and the unit's string table holds the unit's own strings (its header's value is their size).

Items, emitted in order:
  ["typedef", NAME, T]                      NAME:t<T>
  ["tag", T] / ["tagdef", T]                TAG:T<T> / TAG:Tt<T> (T a struct, union, enum or class)
  ["var", LETTER, NAME, T, VALUE]           global "G" (N_GSYM), file static "S" (N_STSYM)
  ["const", NAME, "i"|"r", VALUE]           NAME:c=iVALUE / NAME:c=rVALUE
  ["const", NAME, "e", T, VALUE]            NAME:c=e<T>,VALUE
  ["include", NAME, HASH, [ITEM...]]        N_BINCL ... N_EINCL, types numbered in a file of their own
  ["exclude", NAME, HASH]                   N_EXCL: the types of an earlier include, by its file number
  ["sol", NAME]                             N_SOL
  ["function", FUNCTION]                    see below
  ["raw", TYPE, DESC, VALUE, STRING]        one stab as given (STRING null: no string)
  ["rawx", TYPE, DESC, VALUE, STRX]         one stab with a string offset as given (relative to the unit)
  ["cont", TYPE, DESC, VALUE, [PIECE...]]   one string spread over several stabs ("\\" continuations)

FUNCTION: {"name", "global": bool, "return": T, "address", "end", "params": [[NAME, LETTER, T, VALUE]],
  "body": BLOCK (optional), "lines": [[LINE, ADDRESS] or [LINE, ADDRESS, FILE]]}, where LETTER is one
  of p (N_PSYM), P and R (N_RSYM), v (N_PSYM), a (N_RSYM); BLOCK: {"start", "end", "locals":
  [[NAME, LETTER, T, VALUE]] (LETTER "" local, "r" register, "V" local static), "blocks": [BLOCK...]}.
  Lines are interleaved with the blocks by address, as a compiler writes them.
A unit with "base_types": false leaves out the base types a compiler defines at its start.

Types T: a name of a base type ("int", "char", "unsigned int", ...) or of a typedef; or one of
  {"ptr": T} {"ref": T} {"const": T} {"volatile": T} {"func": T}
  {"array": T, "lo", "hi", "index": T (default "int"), "adjustable": bool, "string": bool}
  {"range": T, "lo", "hi"}                 a subrange of T
  {"set": T, "bitstring": bool}
  {"offset": [CLASS, T]}                   pointer to member
  {"method": [DOMAIN, RETURN, [ARG...], VARARGS]}   DOMAIN null: "##RETURN;"
  {"enum": TAG, "values": [[NAME, VALUE], ...]}
  {"struct"|"union": TAG, "size", "fields": [[NAME, T, BITPOS, BITSIZE, VIS]] (VIS optional: "0"/"1"/"2")}
  {"class": TAG, "union": bool, "size", "bases": [[VIRTUAL, VIS, BITPOS, T]], "vfield": bool,
   "fields": [...], "statics": [[NAME, T, PHYSNAME, VIS]], "methods": [[NAME, [VARIANT...]]],
   "vptr": "self" or T, "tilde": "=" | "+" | "-", "vbfield": [T, BITPOS]}
     VARIANT: {"args": [T...] or null (a stub, "##RETURN;"), "return": T, "varargs": bool,
       "physname": PHYSNAME or the argument encoding of a stub, "vis": "0"|"1"|"2",
       "qual": "A"|"B"|"C"|"D", "kind": "."|"?"|"*", "voffset": N, "context": T}
  {"tagref": TAG, "kind": "s"|"u"|"e"}      the tag's number once defined, else a cross reference
  {"xref": "s"|"u"|"e", "name": TAG}        always a cross reference
  {"alias": T}                              a new number defined as T's number
  {"raw": TEXT}                             a new number defined as TEXT ("{self}" is the number)
  {"sun_int": [SIGNED, BYTES, BITS], "char": bool}     "b" form
  {"sun_float": [DETAIL, BYTES]}                       "R" form
  {"bits": N, "type": T}                    the size attribute "@sN;" in front of T's definition
  {"stringattr": T}                         the string attribute "@S;" in front of T's definition
A struct or union with a TAG is named only by a "tag" item; inline it is anonymous.
Types described alike share one number; a key of no meaning (e.g. {"alias": "int", "for": "x"})
makes a description another.
"""

import json
import struct

N_GSYM, N_FUN, N_STSYM, N_OPT, N_RSYM, N_SLINE, N_SO = 0x20, 0x24, 0x26, 0x3c, 0x40, 0x44, 0x64
N_LSYM, N_BINCL, N_SOL, N_PSYM, N_EINCL, N_LBRAC, N_EXCL, N_RBRAC = (
    0x80, 0x82, 0x84, 0xa0, 0xa2, 0xc0, 0xc2, 0xe0)

# Base types as a C or C++ compiler defines them at the start of a unit.
BASE_TYPES = [
    ("int", "r{self};-2147483648;2147483647;"),
    ("char", "r{self};0;127;"),
    ("long int", "r{self};-2147483648;2147483647;"),
    ("unsigned int", "r{self};0;037777777777;"),
    ("long unsigned int", "r{self};0;037777777777;"),
    ("long long int", "@s64;r{self};01000000000000000000000;0777777777777777777777;"),
    ("long long unsigned int", "@s64;r{self};0;01777777777777777777777;"),
    ("short int", "@s16;r{self};-32768;32767;"),
    ("short unsigned int", "@s16;r{self};0;65535;"),
    ("signed char", "@s8;r{self};-128;127;"),
    ("unsigned char", "@s8;r{self};0;255;"),
    ("float", "r{int};4;0;"),
    ("double", "r{int};8;0;"),
    ("long double", "r{int};8;0;"),
    ("complex float", "R3;8;0;"),
    ("complex double", "R4;16;0;"),
    ("void", "{self}"),
]

PARAM_STABS = {"p": N_PSYM, "v": N_PSYM, "P": N_RSYM, "R": N_RSYM, "a": N_RSYM}
LOCAL_STABS = {"": N_LSYM, "r": N_RSYM, "V": N_STSYM}


class UnitEmitter:
    def __init__(self, unit, entries):
        self.unit = unit
        self.entries = entries  # (type, desc, value, strx relative to the unit) of the section
        self.first = len(entries)
        self.strings = {}
        self.table = bytearray(b"\0")
        self.pairs = unit.get("pairs", True)
        self.file_numbers = 1
        self.file = 0  # file number that new types are defined in
        self.next_index = {0: 1}
        self.names = {}  # typedef and base type names -> number text
        self.tags = {}
        self.cache = {}
        self.includes = {}  # (name, hash) -> (file number, names, tags, cache) at its end

    # ---- strings and entries ----
    def strx(self, text):
        if text is None:
            return 0
        if text not in self.strings:
            self.strings[text] = len(self.table)
            self.table += text.encode("latin-1") + b"\0"
        return self.strings[text]

    def stab(self, type_, desc, value, text):
        self.entries.append((type_, desc & 0xffff, value & 0xffffffff, self.strx(text)))

    # ---- type numbers ----
    def new_number(self):
        index = self.next_index.get(self.file, 1)
        self.next_index[self.file] = index + 1
        return f"({self.file},{index})" if self.pairs else str(index)

    def base_types(self):
        int_number = None
        for name, body in BASE_TYPES:
            number = self.new_number()
            if name == "int":
                int_number = number
            text = body.format(self=number, int=int_number)
            self.names[name] = number
            self.stab(N_LSYM, 0, 0, f"{name}:t{number}={text}")

    def type(self, t):
        """The stab text of a use of type t: a number, or a definition of a new one."""
        if isinstance(t, str):
            if t not in self.names:
                raise SystemExit(f"unknown type name {t!r}")
            return self.names[t]
        key = json.dumps(t, sort_keys=True)
        if "tagref" in t:
            tag = t["tagref"]
            if tag in self.tags:
                return self.tags[tag]
            if key in self.cache:
                return self.cache[key]
            number = self.new_number()
            self.cache[key] = number
            return f"{number}=x{t.get('kind', 's')}{tag}:"
        if key in self.cache:
            return self.cache[key]
        if "xref" in t:
            number = self.new_number()
            self.cache[key] = number
            return f"{number}=x{t['xref']}{t['name']}:"
        number = self.new_number()
        body = self.body(t, number)
        self.cache[key] = number
        return f"{number}={body}"

    def body(self, t, number, tag=None):
        if "ptr" in t:
            return "*" + self.type(t["ptr"])
        if "ref" in t:
            return "&" + self.type(t["ref"])
        if "const" in t:
            return "k" + self.type(t["const"])
        if "volatile" in t:
            return "B" + self.type(t["volatile"])
        if "func" in t:
            return "f" + self.type(t["func"])
        if "alias" in t:
            return self.type(t["alias"])
        if "raw" in t:
            return t["raw"].format(self=number)
        if "array" in t:
            lo = "T" if t.get("adjustable") else str(t["lo"])
            prefix = "@S;" if t.get("string") else ""
            return (f"{prefix}ar{self.type(t.get('index', 'int'))};{lo};{t['hi']};"
                    f"{self.type(t['array'])}")
        if "range" in t:
            return f"r{self.type(t['range'])};{t['lo']};{t['hi']};"
        if "set" in t:
            return ("@S;" if t.get("bitstring") else "") + "S" + self.type(t["set"])
        if "offset" in t:
            base, member = t["offset"]
            return f"@{self.type(base)},{self.type(member)}"
        if "method" in t:
            domain, ret, args, varargs = t["method"]
            if domain is None:
                return f"##{self.type(ret)};"
            text = f"#{self.type(domain)},{self.type(ret)}"
            for arg in args:
                text += "," + self.type(arg)
            if not varargs:
                text += "," + self.type("void")
            return text + ";"
        if "enum" in t:
            return "e" + "".join(f"{n}:{v}," for n, v in t["values"]) + ";"
        if "struct" in t or "union" in t:
            letter = "s" if "struct" in t else "u"
            return f"{letter}{t['size']}" + self.fields(t.get("fields", [])) + ";"
        if "class" in t:
            return self.class_body(t, number, tag)
        if "sun_int" in t:
            signed, size, bits = t["sun_int"]
            return f"b{'s' if signed else 'u'}{'c' if t.get('char') else ''}{size};0;{bits};"
        if "sun_float" in t:
            detail, size = t["sun_float"]
            return f"R{detail};{size};"
        if "bits" in t:
            return f"@s{t['bits']};" + self.body(t["type"], number, tag)
        if "stringattr" in t:
            return "@S;" + self.body(t["stringattr"], number, tag)
        raise SystemExit(f"unknown type {t!r}")

    def fields(self, fields):
        text = ""
        for field in fields:
            name, t, bitpos, bitsize = field[:4]
            vis = f"/{field[4]}" if len(field) > 4 else ""
            text += f"{name}:{vis}{self.type(t)},{bitpos},{bitsize};"
        return text

    def class_body(self, t, number, tag):
        text = ("u" if t.get("union") else "s") + str(t["size"])
        bases = t.get("bases", [])
        if bases:
            text += f"!{len(bases)},"
            for virtual, vis, bitpos, base in bases:
                text += f"{virtual}{vis}{bitpos},{self.type(base)};"
        if t.get("vfield"):
            text += f"$vf{number}:{self.type({'ptr': 'int'})},0;"
        if "vbfield" in t:
            base, bitpos = t["vbfield"]
            text += f"$vb{self.type(base)}:{self.type({'ptr': base})},{bitpos};"
        text += self.fields(t.get("fields", []))
        for name, ftype, physname, vis in t.get("statics", []):
            text += f"{name}:/{vis}{self.type(ftype)}:{physname};"
        for name, variants in t.get("methods", []):
            text += f"{name}::"
            for v in variants:
                if v.get("args") is None:
                    mtype = f"##{self.type(v['return'])};"
                else:
                    mtype = f"#{number},{self.type(v['return'])}"
                    for arg in v["args"]:
                        mtype += "," + self.type(arg)
                    if not v.get("varargs"):
                        mtype += "," + self.type("void")
                    mtype += ";"
                kind = v.get("kind", ".")
                text += f"{mtype}:{v['physname']};{v.get('vis', '2')}{v.get('qual', 'A')}{kind}"
                if kind == "*":
                    text += f"{v.get('voffset', 0)};"
                    if "context" in v:
                        text += self.type(v["context"]) + ";"
            text += ";"
        text += ";"
        vptr = t.get("vptr")
        if vptr is not None:
            text += "~" + t.get("tilde", "") + "%"
            text += (number if vptr == "self" else self.type(vptr)) + ";"
        return text

    # ---- items ----
    def items(self, items):
        for item in items:
            getattr(self, "item_" + item[0])(*item[1:])

    def item_typedef(self, name, t):
        text = self.type(t)
        self.stab(N_LSYM, 0, 0, f"{name}:t{text}")
        self.names[name] = text.split("=")[0]

    def define_tag(self, t, synonym):
        tag = next(t[k] for k in ("class", "struct", "union", "enum") if isinstance(t.get(k), str))
        number = self.new_number()
        self.tags[tag] = number
        self.stab(N_LSYM, 0, 0, f"{tag}:T{'t' if synonym else ''}{number}={self.body(t, number, tag)}")
        if synonym:
            self.names[tag] = number

    def item_tag(self, t):
        self.define_tag(t, False)

    def item_tagdef(self, t):
        self.define_tag(t, True)

    def item_var(self, letter, name, t, value):
        self.stab(N_GSYM if letter == "G" else N_STSYM, 0, value, f"{name}:{letter}{self.type(t)}")

    def item_const(self, name, form, *rest):
        if form == "e":
            t, value = rest
            self.stab(N_LSYM, 0, 0, f"{name}:c=e{self.type(t)},{value}")
        else:
            self.stab(N_LSYM, 0, 0, f"{name}:c={form}{rest[0]}")

    def item_include(self, name, hash_, items):
        saved = self.file
        number = self.file_numbers
        self.file_numbers += 1
        self.file = number
        self.stab(N_BINCL, 0, hash_, name)
        before_names, before_tags = dict(self.names), dict(self.tags)
        self.items(items)
        self.stab(N_EINCL, 0, 0, None)
        self.includes[(name, hash_)] = (
            number, {k: v for k, v in self.names.items() if before_names.get(k) != v},
            {k: v for k, v in self.tags.items() if before_tags.get(k) != v})
        self.file = saved

    def item_exclude(self, name, hash_):
        number = self.file_numbers
        self.file_numbers += 1
        self.stab(N_EXCL, 0, hash_, name)
        old, names, tags = self.includes[(name, hash_)]
        renumber = (lambda text: text.replace(f"({old},", f"({number},")) if self.pairs else str
        self.names.update({k: renumber(v) for k, v in names.items()})
        self.tags.update({k: renumber(v) for k, v in tags.items()})

    def item_sol(self, name):
        self.stab(N_SOL, 0, 0, name)

    def item_raw(self, type_, desc, value, text):
        self.stab(type_, desc, value, text)

    def item_rawx(self, type_, desc, value, strx):
        self.entries.append((type_, desc & 0xffff, value & 0xffffffff, strx))

    def item_cont(self, type_, desc, value, pieces):
        for piece in pieces:
            self.stab(type_, desc, value, piece)

    def item_function(self, f):
        address = f["address"]
        letter = "F" if f.get("global", True) else "f"
        self.stab(N_FUN, 0, address, f"{f['name']}:{letter}{self.type(f['return'])}")
        for name, kind, t, value in f.get("params", []):
            self.stab(PARAM_STABS[kind], 0, value, f"{name}:{kind}{self.type(t)}")
        lines = sorted(f.get("lines", []), key=lambda line: line[1])
        state = {"file": self.unit["name"], "lines": lines}
        if "body" in f:
            self.block(f["body"], address, state)
        self.lines_before(None, address, state)
        self.stab(N_FUN, 0, f["end"] - address, "")

    def lines_before(self, limit, address, state):
        lines = state["lines"]
        while lines and (limit is None or lines[0][1] < limit):
            line = lines.pop(0)
            file = line[2] if len(line) > 2 else self.unit["name"]
            if file != state["file"]:
                self.stab(N_SOL, 0, line[1], file)
                state["file"] = file
            self.stab(N_SLINE, line[0], line[1] - address, None)

    def block(self, b, address, state):
        for name, kind, t, value in b.get("locals", []):
            self.stab(LOCAL_STABS[kind], 0, value, f"{name}:{kind}{self.type(t)}")
        self.lines_before(b["start"], address, state)
        self.stab(N_LBRAC, 0, b["start"] - address, None)
        for child in b.get("blocks", []):
            self.lines_before(child["start"], address, state)
            self.block(child, address, state)
        self.lines_before(b["end"], address, state)
        self.stab(N_RBRAC, 0, b["end"] - address, None)

    def emit(self):
        unit = self.unit
        self.entries.append(None)  # the header, filled in below
        if "dir" in unit:
            self.stab(N_SO, 0, unit.get("address", 0), unit["dir"])
        self.stab(N_SO, 0, unit.get("address", 0), unit["name"])
        if "opt" in unit:
            self.stab(N_OPT, 0, 0, unit["opt"])
        if unit.get("base_types", True):
            self.base_types()
        self.items(unit.get("items", []))
        self.stab(N_SO, 0, unit.get("end", 0), "")
        count = len(self.entries) - self.first - 1
        self.entries[self.first] = (0, count & 0xffff, len(self.table), self.strx(unit["name"]))
        return bytes(self.table)


def generate(description, big_endian=True):
    """The ".stab" and ".stabstr" contents of a description."""
    entries = []
    strings = bytearray()
    bases = []
    for unit in description["units"]:
        start = len(entries)
        table = UnitEmitter(unit, entries).emit()
        bases.append((start, len(entries)))
        strings += table
    order = ">" if big_endian else "<"
    stab = bytearray()
    for type_, desc, value, strx in entries:
        stab += struct.pack(order + "IBBHI", strx, type_, 0, desc, value)
    return bytes(stab), bytes(strings)

#!/usr/bin/env python3
"""Writes ar archives for the tests from a JSON description, byte by byte.

Usage: make_archive.py DESCRIPTION.json OUTPUT

The description:
  {
    "magic": "!<arch>\\n",                  optional
    "index": {"form": "counted" | "paired" | "sym64", "date": 0,
              "symbols": [[name, member number], ...],
              "byte_order": "big" | "little"},  optional; paired words use byte_order
    "pad_char": "/",                          ends plain names (default "/")
    "long_name_limit": 15,                    longer names go to the "//" table
    "members": [
      {"name": "a.o", "data": "text", "hex": "0102",   data as text or hex
       "form": "plain" | "long" | "counted",  default: plain, or long when too long
       "date": 0, "uid": 0, "gid": 0, "mode": "644",  header numbers (mode in octal)
       "name_field": "text",                  replaces the name field as given
       "size_field": "text",                  replaces the size field as given
       "terminator": "xy"},                   replaces the two header end characters
      ...
    ],
    "truncate": N                             keep only the first N bytes of the file
  }
Member numbers count from 0. Offsets in an index are those of the member headers.
"""
import json
import struct
import sys


def field(text, width):
    text = str(text)
    return (text + " " * width)[:width].encode("latin-1")


def header(name_field, size_text, member=None):
    member = member or {}
    h = field(name_field, 16)
    h += field(member.get("date", 0), 12)
    h += field(member.get("uid", 0), 6)
    h += field(member.get("gid", 0), 6)
    h += field(member.get("mode", "644"), 8)
    h += field(member.get("size_field", size_text), 10)
    h += member.get("terminator", "`\n").encode("latin-1")
    assert len(h) == 60
    return h


def padded(data):
    return data + (b"\n" if len(data) % 2 else b"")


def member_data(member):
    if "hex" in member:
        return bytes.fromhex(member["hex"])
    return member.get("data", "").encode("latin-1")


def build(desc):
    pad = desc.get("pad_char", "/")
    limit = desc.get("long_name_limit", 15)
    members = desc.get("members", [])

    # Long-name table first: its size moves every member.
    table = bytearray()  # bytearrays: appends stay linear for archives of many members
    name_fields = []
    bodies = []
    for m in members:
        name = m["name"]
        form = m.get("form", "long" if len(name) > limit else "plain")
        data = member_data(m)
        if form == "long":
            name_fields.append("/%d" % len(table))
            table += name.encode("latin-1") + b"/\n"
        elif form == "counted":
            name_fields.append("#1/%d" % len(name))
            data = name.encode("latin-1") + data
        else:
            name_fields.append(name + pad)
        bodies.append(data)

    table_part = b""
    if table:
        blank = {"date": "", "uid": "", "gid": "", "mode": ""}
        table_part = header("//", len(padded(bytes(table))), blank) + padded(bytes(table))

    index = desc.get("index")
    index_size = 0
    symbols = index.get("symbols", []) if index else []
    names = b"".join(s[0].encode("latin-1") + b"\0" for s in symbols)
    if index:
        form = index["form"]
        if form == "counted":
            index_size = 4 + 4 * len(symbols) + len(names) + (len(names) % 2)
        elif form == "paired":
            strings = names + (b"\0" if len(names) % 2 else b"")
            index_size = 4 + 8 * len(symbols) + 4 + len(strings)
        else:
            index_size = 4
        index_size += index_size % 2

    # Header positions of the members.
    position = 8 + (60 + index_size if index else 0) + len(table_part)
    positions = []
    for body in bodies:
        positions.append(position)
        position += 60 + len(padded(body))

    out = bytearray(desc.get("magic", "!<arch>\n").encode("latin-1"))
    if index:
        form = index["form"]
        if form == "counted":
            data = struct.pack(">I", len(symbols))
            data += b"".join(struct.pack(">I", positions[s[1]]) for s in symbols)
            data += names + (b"\0" if len(names) % 2 else b"")
            out += header("/", len(data), {"date": index.get("date", 0), "mode": "0"}) + data
        elif form == "paired":
            order = ">" if index.get("byte_order", "big") == "big" else "<"
            strings = names + (b"\0" if len(names) % 2 else b"")
            data = bytearray(struct.pack(order + "I", 8 * len(symbols)))
            offset = 0
            for s in symbols:
                data += struct.pack(order + "II", offset, positions[s[1]])
                offset += len(s[0]) + 1
            data += struct.pack(order + "I", len(strings)) + strings
            out += header("__.SYMDEF", len(data)) + padded(bytes(data))
        else:
            out += header("/SYM64/", 4) + b"\0\0\0\0"
    out += table_part
    for m, name_field, body in zip(members, name_fields, bodies):
        out += header(m.get("name_field", name_field), len(body), m) + padded(body)
    if "truncate" in desc:
        out = out[: desc["truncate"]]
    return bytes(out)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1]) as f:
        desc = json.load(f)
    with open(sys.argv[2], "wb") as f:
        f.write(build(desc))
    return 0


if __name__ == "__main__":
    sys.exit(main())

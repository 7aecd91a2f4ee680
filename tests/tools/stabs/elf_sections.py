"""The sections of a 32-bit ELF file by name, read straight from the file's section headers
(the tests' own small reader, so that no tool under test judges its own output)."""

import struct


def read_sections(path):
    """({name: bytes}, big_endian) of an ELF32 file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1:
        raise ValueError(f"{path}: not a 32-bit ELF file")
    big_endian = data[5] == 2
    order = ">" if big_endian else "<"
    shoff, = struct.unpack_from(order + "I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 46)
    headers = []
    for i in range(shnum):
        name, type_, _flags, _addr, offset, size = struct.unpack_from(
            order + "IIIIII", data, shoff + i * shentsize)
        headers.append((name, type_, offset, size))
    names_offset = headers[shstrndx][2]
    sections = {}
    for name, type_, offset, size in headers:
        end = data.index(b"\0", names_offset + name)
        text = data[names_offset + name:end].decode("latin-1")
        sections[text] = data[offset:offset + size] if type_ != 8 else bytes(size)
    return sections, big_endian

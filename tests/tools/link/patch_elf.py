#!/usr/bin/env python3
"""Makes damaged or foreign-flavoured copies of a 32-bit ELF file for the link and copy tests.

Usage: patch_elf.py INPUT OUTPUT EDIT...
  type=VALUE                    e_type becomes VALUE
  flags=VALUE                   e_flags becomes VALUE
  reloc=SECTION:N:symbol=INDEX  the symbol index of relocation N of SECTION (e.g. .rel.text)
  reloc=SECTION:N:offset=VALUE  the offset of that relocation
  symbol=NAME:value=VALUE       the value of the first .symtab symbol of that name
  symbol=NAME:shndx=VALUE       its section index (16 bits)
  symbol=NAME:info=VALUE        its binding and type (st_info, 8 bits)
  section=NAME:FIELD=VALUE      a field of the header of the first section of that name:
                                type, flags, addr, offset, size, link, info, addralign, entsize
  section=#N:FIELD=VALUE        the same of section header N (from 0), whatever its name;
                                a VALUE that begins with "." is the index of the first
                                section of that name (for link and info)
  segment=N:FIELD=VALUE         a field of program header N (from 0): type, offset, vaddr,
                                paddr, filesz, memsz, flags, align
  truncate=N                    keep only the first N bytes
Offsets are found with pyelftools; the bytes are changed in place in the file's byte order.
"""
import struct
import sys

from elftools.elf.elffile import ELFFile


SECTION_FIELDS = ["name", "type", "flags", "addr", "offset", "size", "link", "info",
                  "addralign", "entsize"]
SEGMENT_FIELDS = ["type", "offset", "vaddr", "paddr", "filesz", "memsz", "flags", "align"]


def field_index(fields, name):
    if name not in fields:
        raise SystemExit("unknown field " + name)
    return fields.index(name)


def section_index(elf, name):
    return next(i for i, s in enumerate(elf.iter_sections()) if s.name == name)


def main():
    source, target, *edits = sys.argv[1:]
    with open(source, "rb") as f:
        data = bytearray(f.read())
    with open(source, "rb") as f:
        elf = ELFFile(f)
        order = ">" if elf.little_endian is False else "<"
        for edit in edits:
            key, _, value = edit.partition("=")
            if key == "type":
                struct.pack_into(order + "H", data, 16, int(value, 0))
            elif key == "flags":
                struct.pack_into(order + "I", data, 36, int(value, 0))
            elif key == "reloc":
                name, number, field = value.split(":", 2)
                field_name, _, field_value = field.partition("=")
                section = elf.get_section_by_name(name)
                place = section["sh_offset"] + int(number) * section["sh_entsize"]
                if field_name == "offset":
                    struct.pack_into(order + "I", data, place, int(field_value, 0))
                else:
                    info = struct.unpack_from(order + "I", data, place + 4)[0]
                    info = (int(field_value, 0) << 8) | (info & 0xff)
                    struct.pack_into(order + "I", data, place + 4, info)
            elif key == "symbol":
                name, _, field = value.partition(":")
                field_name, _, field_value = field.partition("=")
                if field_name not in ("value", "shndx", "info"):
                    raise SystemExit("unknown symbol field " + field_name)
                table = elf.get_section_by_name(".symtab")
                index = next(i for i, s in enumerate(table.iter_symbols()) if s.name == name)
                place = table["sh_offset"] + index * table["sh_entsize"]
                if field_name == "value":
                    struct.pack_into(order + "I", data, place + 4, int(field_value, 0))
                elif field_name == "info":
                    struct.pack_into("B", data, place + 12, int(field_value, 0))
                else:
                    struct.pack_into(order + "H", data, place + 14, int(field_value, 0))
            elif key == "section":
                name, _, field = value.partition(":")
                field_name, _, field_value = field.partition("=")
                if name.startswith("#"):
                    index = int(name[1:], 0)
                else:
                    index = section_index(elf, name)
                place = elf["e_shoff"] + index * elf["e_shentsize"] + 4 * field_index(
                    SECTION_FIELDS, field_name)
                if field_value.startswith("."):
                    number = section_index(elf, field_value)
                else:
                    number = int(field_value, 0)
                struct.pack_into(order + "I", data, place, number)
            elif key == "segment":
                number, _, field = value.partition(":")
                field_name, _, field_value = field.partition("=")
                place = elf["e_phoff"] + int(number) * elf["e_phentsize"] + 4 * field_index(
                    SEGMENT_FIELDS, field_name)
                struct.pack_into(order + "I", data, place, int(field_value, 0))
            elif key == "truncate":
                del data[int(value, 0):]
            else:
                raise SystemExit("unknown edit " + edit)
    with open(target, "wb") as f:
        f.write(data)


main()

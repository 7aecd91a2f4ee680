#!/usr/bin/env python3
"""Reads the arrays of start and exit functions of a linked program or shared object with the
independent ELF parser and names each entry by the function symbol at its address, so that a
test can see which functions an array holds and in which order.

For each section of an array type (or named ".preinit_array", ".init_array", ".fini_array"
or one of those followed by a dot and more) it prints "FILE: SECTION ENTRY...". For each
DT_PREINIT_ARRAY, DT_INIT_ARRAY and DT_FINI_ARRAY of ".dynamic" it prints "FILE: TAG ENTRY...",
the entries read from the load segments over the range the tag and its size tag give: what a
loader walks. An entry no function symbol names is printed as its address.

Usage: check_arrays.py FILE...

Exits 1 when a tag's range lies outside the file's load segments or lacks its size tag.
"""
import sys

from elftools.elf.elffile import ELFFile

ARRAY_TYPES = ("SHT_PREINIT_ARRAY", "SHT_INIT_ARRAY", "SHT_FINI_ARRAY")
ARRAY_NAMES = (".preinit_array", ".init_array", ".fini_array")
TAGS = (("DT_PREINIT_ARRAY", "DT_PREINIT_ARRAYSZ"), ("DT_INIT_ARRAY", "DT_INIT_ARRAYSZ"),
        ("DT_FINI_ARRAY", "DT_FINI_ARRAYSZ"))


class Fault(Exception):
    pass


def function_names(elf):
    names = {}
    symtab = elf.get_section_by_name(".symtab")
    if symtab is not None:
        for symbol in symtab.iter_symbols():
            if symbol["st_info"]["type"] == "STT_FUNC" and symbol.name:
                names.setdefault(symbol["st_value"], symbol.name)
    return names


def entries(elf, data, names):
    byte_order = "little" if elf.little_endian else "big"
    words = [int.from_bytes(data[i:i + 4], byte_order) for i in range(0, len(data) - 3, 4)]
    return [names.get(w, "0x%x" % w) for w in words]


def is_array(section):
    name = section.name
    return section["sh_type"] in ARRAY_TYPES or any(
        name == n or name.startswith(n + ".") for n in ARRAY_NAMES)


def read_memory(elf, address, size):
    """The bytes a loader maps at [address, address + size), from one load segment."""
    for segment in elf.iter_segments():
        if segment["p_type"] != "PT_LOAD":
            continue
        start, filesz = segment["p_vaddr"], segment["p_filesz"]
        if start <= address and address + size <= start + filesz:
            elf.stream.seek(segment["p_offset"] + address - start)
            return elf.stream.read(size)
    raise Fault("0x%x-0x%x lies in no load segment's file range" % (address, address + size))


def report(path):
    lines = []
    with open(path, "rb") as f:
        elf = ELFFile(f)
        names = function_names(elf)
        for section in elf.iter_sections():
            if is_array(section):
                lines.append(" ".join([path + ":", section.name] +
                                      entries(elf, section.data(), names)))
        dynamic = elf.get_section_by_name(".dynamic")
        if dynamic is not None:
            values = {tag.entry.d_tag: tag.entry.d_val for tag in dynamic.iter_tags()}
            for address_tag, size_tag in TAGS:
                if address_tag not in values:
                    continue
                if size_tag not in values:
                    raise Fault("%s without %s" % (address_tag, size_tag))
                data = read_memory(elf, values[address_tag], values[size_tag])
                lines.append(" ".join([path + ":", address_tag] + entries(elf, data, names)))
    return lines


def main(paths):
    if not paths:
        print("usage: check_arrays.py FILE...", file=sys.stderr)
        return 2
    for path in paths:
        try:
            for line in report(path):
                print(line)
        except Fault as e:
            print("check_arrays: %s: %s" % (path, e), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

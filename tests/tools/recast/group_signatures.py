#!/usr/bin/env python3
"""Prints the section groups of an ELF file as an independent parser reads them.

One line per SHT_GROUP section, in section order: the signature (the name of the symbol the
group's header names through its link and info; a section symbol, which has no name of its
own, shows as its section's name in brackets), "comdat" when the group's flag word says so,
and the names of its member sections. A group linker reads the signature this way, so a
copy must show the same signatures as its input.

With --flags each member is followed by its flags in brackets, in the letters of the
parser's own descriptions (".text.f[AXG]").

It then checks what a linker relies on, and fails naming what is wrong: a group section is
not allocated, writable or executable, every member word names a section of the file (not
section 0) that carries SHF_GROUP, and every section that carries SHF_GROUP is a member of
exactly one group.

Usage: group_signatures.py [--flags] FILE
"""

import struct
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile
from elftools.elf.descriptions import describe_sh_flags


SHF_WRITE = 0x1
SHF_ALLOC = 0x2
SHF_EXECINSTR = 0x4
SHF_GROUP = 0x200


def main(path, show_flags):
    faults = []
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        order = ">" if elf.little_endian is False else "<"
        count = elf.num_sections()
        listed = {}  # section index -> number of groups listing it
        for number, section in enumerate(elf.iter_sections()):
            if section["sh_type"] != "SHT_GROUP":
                continue
            table = elf.get_section(section["sh_link"])
            symbol = table.get_symbol(section["sh_info"])
            signature = symbol.name
            if symbol["st_info"]["type"] == "STT_SECTION":
                shndx = symbol["st_shndx"]
                named = elf.get_section(shndx).name if isinstance(shndx, int) else shndx
                signature = "[%s]" % named
            if section["sh_flags"] & (SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR):
                faults.append("group %s [%d] is flagged %s"
                              % (signature, number, describe_sh_flags(section["sh_flags"])))
            data = section.data()
            words = struct.unpack(order + "%dI" % (len(data) // 4), data)
            kind = "comdat" if words[0] & 1 else "plain"
            names = []
            for index in words[1:]:
                if index == 0 or index >= count:
                    faults.append("group %s lists section %d" % (signature, index))
                    names.append("[%d]" % index)
                    continue
                member = elf.get_section(index)
                flags = "[%s]" % describe_sh_flags(member["sh_flags"]) if show_flags else ""
                names.append(member.name + flags)
                listed[index] = listed.get(index, 0) + 1
                if not member["sh_flags"] & SHF_GROUP:
                    faults.append("group %s lists %s [%d], which is not flagged SHF_GROUP"
                                  % (signature, member.name, index))
            print("%s %s: %s" % (signature or "(no name)", kind, " ".join(names)))
        for index in range(1, count):
            section = elf.get_section(index)
            if section["sh_flags"] & SHF_GROUP and listed.get(index, 0) != 1:
                faults.append("%s [%d] is flagged SHF_GROUP and in %d groups"
                              % (section.name, index, listed.get(index, 0)))
    for fault in faults:
        print("%s: %s" % (path, fault), file=sys.stderr)
    if faults:
        sys.exit(1)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    show_flags = arguments[:1] == ["--flags"]
    if show_flags:
        arguments = arguments[1:]
    if len(arguments) != 1:
        sys.exit(__doc__)
    main(arguments[0], show_flags)

#!/usr/bin/env python3
"""Checks, with an independent ELF parser, that a copy of a program loads what the program
loads: the same bytes at the same virtual addresses, from the file or as zeros, and that each
allocated section lies at the physical address the copy was asked to give it.

The image of a file is what a loader makes of its PT_LOAD segments, a page of 4096 bytes at a
time: p_filesz bytes from the file at p_vaddr, then zeros up to p_memsz. Every address of an
allocated section of the program must hold the same byte in both images (the file and program
headers aside: a copy may need more program headers), and the copy's load segments must cover
no address the program's do not; the padding between sections need not stay covered.

A section's physical address is the p_paddr of the load segment that holds it in memory plus
its distance from the segment's start; each allocated section of the program must lie in a
load segment of the copy at its physical address in the program, moved by DELTA for a section
named SECTION=DELTA. A section without bytes in the file (SHT_NOBITS) has no image there: it
must lie in a load segment, at any physical address.

The thread-local template is what a loader copies into each thread's block: the copy must
have as many PT_TLS segments as the program, each with the same virtual address, sizes,
alignment and flags, and the same bytes behind it in the file.

Prints the number of load segments of the copy and, for each section moved, its name and the
distance moved. Fails naming each fault.

Usage: load_image.py PROGRAM COPY [SECTION=DELTA...]
"""

import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.elf.elffile import ELFFile


PAGE = 4096  # what a loader maps at a time


def loads(elf):
    return [s for s in elf.iter_segments() if s["p_type"] == "PT_LOAD"]


def header_range(elf):
    """The addresses at which the file's segments load its file and program headers."""
    end = max(elf.header["e_ehsize"],
              elf.header["e_phoff"] + elf.header["e_phnum"] * elf.header["e_phentsize"])
    ranges = []
    for segment in loads(elf):
        if segment["p_offset"] < end and segment["p_filesz"]:
            start = segment["p_vaddr"] - segment["p_offset"]
            ranges.append((start, start + end))
    return ranges


def image(elf, stream):
    """Address -> byte of what a loader puts in memory, page by page, and the addresses the
    load segments cover. A segment with file bytes maps the pages they lie in from the file;
    its zeroed part is cleared to the end of its last file page and mapped as fresh zeroed
    pages beyond; a segment without file bytes maps all its pages fresh and zeroed, whatever
    an earlier segment put there."""
    stream.seek(0, 2)
    size = stream.tell()
    memory, covered = {}, set()
    for segment in loads(elf):
        vaddr, offset = segment["p_vaddr"], segment["p_offset"]
        filesz, memsz = segment["p_filesz"], segment["p_memsz"]
        if offset + filesz > size:
            raise ValueError("a load segment reaches past the end of the file")
        covered.update(range(vaddr, vaddr + memsz))
        start = vaddr - vaddr % PAGE
        if filesz:
            end = -(-(vaddr + filesz) // PAGE) * PAGE
            stream.seek(offset - (vaddr - start))
            data = stream.read(end - start)
            for address in range(start, end):
                i = address - start
                memory[address] = data[i] if i < len(data) else 0
            if memsz > filesz:
                for address in range(vaddr + filesz, end):
                    memory[address] = 0
            start = end
        for address in range(start, -(-(vaddr + memsz) // PAGE) * PAGE):
            memory[address] = 0
    return memory, covered


def thread_local_templates(elf, stream):
    """Each PT_TLS segment's virtual address, sizes, alignment and flags, and its bytes."""
    templates = []
    for segment in elf.iter_segments():
        if segment["p_type"] != "PT_TLS":
            continue
        stream.seek(segment["p_offset"])
        templates.append(tuple(segment[name] for name in (
            "p_vaddr", "p_filesz", "p_memsz", "p_align", "p_flags")) +
            (stream.read(segment["p_filesz"]),))
    return templates


def physical_addresses(elf, faults, what):
    """Section name -> physical address, for every allocated section of a file that has
    bytes in it; every other allocated one must lie in a load segment all the same."""
    result = {}
    for section in elf.iter_sections():
        if not section["sh_flags"] & 2 or section["sh_size"] == 0:  # SHF_ALLOC
            continue
        if section["sh_flags"] & 0x400 and section["sh_type"] == "SHT_NOBITS":  # SHF_TLS
            continue  # zeroed thread-local data takes memory only in each thread's block
        start, size = section["sh_addr"], section["sh_size"]
        for segment in loads(elf):
            low, high = segment["p_vaddr"], segment["p_vaddr"] + segment["p_memsz"]
            if low <= start and start + size <= high:
                if section["sh_type"] != "SHT_NOBITS":
                    result[section.name] = segment["p_paddr"] + start - segment["p_vaddr"]
                break
        else:
            faults.append("%s: section %s lies in no load segment" % (what, section.name))
    return result


def main():
    program, copy = sys.argv[1], sys.argv[2]
    moves = {}
    for argument in sys.argv[3:]:
        name, delta = argument.split("=")
        moves[name] = int(delta, 0)
    faults = []
    with open(program, "rb") as a, open(copy, "rb") as b:
        elf_a, elf_b = ELFFile(a), ELFFile(b)
        (memory_a, covered_a), (memory_b, covered_b) = image(elf_a, a), image(elf_b, b)
        skipped = header_range(elf_a) + header_range(elf_b)
        held = set()
        for section in elf_a.iter_sections():
            if section["sh_flags"] & 2:  # SHF_ALLOC
                held.update(range(section["sh_addr"], section["sh_addr"] + section["sh_size"]))
        differing = [address for address in sorted(held)
                     if memory_a.get(address) != memory_b.get(address)
                     and not any(low <= address < high for low, high in skipped)]
        if differing:
            faults.append("%d addresses differ, the first at 0x%x (program %s, copy %s)" % (
                len(differing), differing[0], memory_a.get(differing[0]),
                memory_b.get(differing[0])))
        extra = sorted(covered_b - covered_a)
        if extra:
            faults.append("%d addresses the program leaves alone are loaded, the first 0x%x"
                          % (len(extra), extra[0]))
        templates_a = thread_local_templates(elf_a, a)
        templates_b = thread_local_templates(elf_b, b)
        if len(templates_a) != len(templates_b):
            faults.append("%d thread-local segments, not %d"
                          % (len(templates_b), len(templates_a)))
        elif templates_a != templates_b:
            faults.append("its thread-local template differs from the program's")
        before = physical_addresses(elf_a, faults, "program")
        after = physical_addresses(elf_b, faults, "copy")
        for name, address in before.items():
            wanted = (address + moves.get(name, 0)) & 0xffffffff
            if name in after and after[name] != wanted:
                faults.append("section %s lies at physical address 0x%x, not 0x%x" % (
                    name, after[name], wanted))
        count = len(loads(elf_b))
    for fault in faults:
        print("%s: %s" % (copy, fault), file=sys.stderr)
    if faults:
        return 1
    print("%s: %d load segment%s%s" % (copy, count, "" if count == 1 else "s", "".join(
        ", %s moved by %s" % (name, hex(delta) if delta >= 0 else "-" + hex(-delta))
        for name, delta in moves.items())))
    return 0


if __name__ == "__main__":
    sys.exit(main())

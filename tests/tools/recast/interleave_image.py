#!/usr/bin/env python3
"""Checks the outputs of one interleaved copy of a program against the image the test computes
itself from the program's sections, read with the independent ELF parser.

An interleaved copy keeps, of each section with bytes, the bytes at offsets BYTE, BYTE +
INTERLEAVE, BYTE + 2 x INTERLEAVE, ... and puts them at the section's load address divided by
INTERLEAVE (rounded down); the section's range there is its size divided by INTERLEAVE, rounded
up. With --gap-fill, every address between the lowest and the highest one of the image that
no kept byte takes holds the fill byte; with --pad-to, the addresses after the last section's
kept bytes up to the given one (an address of the divided image) hold the fill byte, 0 unless
--gap-fill gives one. A section without bytes in the file keeps its load address.

The outputs, each named KIND=FILE:
  binary  the raw image: the image's bytes from its lowest address, absent ones as zeros
  srec, ihex  the image, read with text_records.py's reader of the format
  elf     a copy in ELF: each section with bytes keeps its address, has its divided size (or
          more, grown by the fill) and lies in a load segment at its divided load address,
          holding the image's bytes there (zeros where the image has none)

Prints one line naming the request, the number of sections of the image and, for an ELF
output, its load segments; fails naming each fault.

Usage: interleave_image.py PROGRAM INTERLEAVE BYTE [--gap-fill N] [--pad-to N] KIND=FILE...
"""

import os
import sys

try:
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")  # the Debian package's location
    from elftools.common.exceptions import ELFError
    from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import text_records  # noqa: E402

SHF_ALLOC = 2


def loads(elf):
    return [p for p in elf.iter_segments() if p["p_type"] == "PT_LOAD"]


def load_address(elf, section):
    """Where the section lies in physical memory: by its bytes' place in the file for a
    section that has some, else by its address."""
    for p in loads(elf):
        if section["sh_type"] != "SHT_NOBITS":
            inside = p["p_offset"] <= section["sh_offset"] and \
                section["sh_offset"] + section["sh_size"] <= p["p_offset"] + p["p_filesz"]
            if inside:
                return p["p_paddr"] + section["sh_offset"] - p["p_offset"], p
        elif p["p_vaddr"] <= section["sh_addr"] < p["p_vaddr"] + p["p_memsz"]:
            return p["p_paddr"] + section["sh_addr"] - p["p_vaddr"], p
    return None, None


def program_sections(path):
    """(name, load address, address, size, bytes or None) of each allocated section."""
    with open(path, "rb") as f:
        elf = ELFFile(f)
        found = []
        for s in elf.iter_sections():
            if not s["sh_flags"] & SHF_ALLOC or s["sh_size"] == 0:
                continue
            lma, _ = load_address(elf, s)
            if lma is None:
                raise SystemExit(f"{path}: section {s.name} lies in no load segment")
            data = None if s["sh_type"] == "SHT_NOBITS" else s.data()
            found.append((s.name, lma, s["sh_addr"], s["sh_size"], data))
        return found


def expected_image(sections, interleave, byte, fill, pad_to):
    image = {}
    last_base = None
    for name, lma, _, _, data in sorted((s for s in sections if s[4] is not None),
                                        key=lambda s: s[1]):
        base = lma // interleave
        for k, value in enumerate(data[byte::interleave]):
            if base + k in image:
                raise SystemExit(f"the test's program puts two bytes at 0x{base + k:x}")
            image[base + k] = value
        last_base = base
    low, high = min(image), max(image)
    if fill is not None:
        for address in range(low, high):
            image.setdefault(address, fill)
    if pad_to is not None:
        for address in range(last_base, pad_to):
            image.setdefault(address, 0 if fill is None else fill)
    return image


def first_difference(got, want):
    for address in sorted(set(got) | set(want)):
        if got.get(address) != want.get(address):
            return address
    return None


def check_image(kind, got, want, faults):
    address = first_difference(got, want)
    if address is not None:
        faults.append(f"{kind}: at 0x{address:x} {got.get(address)}, not {want.get(address)}"
                      f" ({len(got)} bytes, not {len(want)})")


def check_binary(path, want, faults):
    low, high = min(want), max(want)
    expected = bytes(want.get(a, 0) for a in range(low, high + 1))
    with open(path, "rb") as f:
        got = f.read()
    if got != expected:
        at = next((k for k in range(min(len(got), len(expected))) if got[k] != expected[k]),
                  min(len(got), len(expected)))
        faults.append(f"binary: {len(got)} bytes, not {len(expected)}; first difference at "
                      f"0x{low + at:x}")


def check_elf(path, sections, interleave, byte, want, grown, faults):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        # Every section with bytes is interleaved, so that the parser cannot read the
        # copy's tables of other kinds (build attributes): the sections are found by name.
        by_name = {}
        for k in range(elf.num_sections()):
            try:
                section = elf.get_section(k)
            except ELFError:
                continue
            by_name.setdefault(section.name, section)
        for name, lma, vma, size, data in sections:
            if data is None:
                continue
            s = by_name.get(name)
            if s is None:
                faults.append(f"elf: no section {name}")
                continue
            divided = -(-size // interleave)
            if s["sh_addr"] != vma or not (s["sh_size"] >= divided if grown else
                                           s["sh_size"] == divided):
                faults.append(f"elf: section {name} at 0x{s['sh_addr']:x} size "
                              f"{s['sh_size']}, not 0x{vma:x} size {divided}")
                continue
            got, _ = load_address(elf, s)
            if got != lma // interleave:
                faults.append(f"elf: section {name} loads at "
                              f"{'nowhere' if got is None else hex(got)}, "
                              f"not 0x{lma // interleave:x}")
                continue
            # Its bytes are the image's; a byte the image lacks, at the end of a section
            # whose kept bytes are fewer than its size counts, is zero.
            for k, value in enumerate(s.data()):
                if want.get(got + k, 0) != value:
                    faults.append(f"elf: section {name} holds {value} at 0x{got + k:x}, not "
                                  f"{want.get(got + k, 0)}")
                    break
        return len(loads(elf))


def main():
    args = sys.argv[1:]
    if len(args) < 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    program, interleave, byte = args[0], int(args[1]), int(args[2])
    fill = pad_to = None
    outputs = []
    rest = args[3:]
    while rest:
        word = rest.pop(0)
        if word == "--gap-fill":
            fill = int(rest.pop(0), 0)
        elif word == "--pad-to":
            pad_to = int(rest.pop(0), 0)
        else:
            outputs.append(word.split("=", 1))
    sections = program_sections(program)
    want = expected_image(sections, interleave, byte, fill, pad_to)
    faults, segments = [], None
    for kind, path in outputs:
        try:
            if kind == "binary":
                check_binary(path, want, faults)
            elif kind in ("srec", "ihex"):
                read = text_records.read_srec if kind == "srec" else text_records.read_ihex
                check_image(kind, read(path)[0], want, faults)
            elif kind == "elf":
                segments = check_elf(path, sections, interleave, byte, want,
                                     fill is not None or pad_to is not None, faults)
            else:
                sys.exit(f"no kind of output {kind}")
        except text_records.Bad as fault:
            faults.append(f"{kind}: {fault}")
    for fault in faults:
        print(f"{program}: {fault}", file=sys.stderr)
    if faults:
        return 1
    request = f"-i {interleave} -b {byte}" + \
        ("" if fill is None else f" --gap-fill {fill:#x}") + \
        ("" if pad_to is None else f" --pad-to {pad_to:#x}")
    held = sum(1 for s in sections if s[4] is not None)
    print(f"{request}: {held} sections agree in {', '.join(k for k, _ in outputs)}" +
          ("" if segments is None else f" ({segments} load segments)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

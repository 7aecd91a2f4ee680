#!/usr/bin/env python3
"""Checks the words of src/thumb-address/words.s in a linked program or shared object against the ARM ELF
ABI's formulas, computed from the output's symbol table as pyelftools reads it: S is a
function's address with bit 0 clear, T that bit (set for Thumb functions), P the word's own
address, A the addend words.s holds in place, GOT_ORG the value of _GLOBAL_OFFSET_TABLE_.
A GOT word leads to the symbol's slot (GOT(S) - P, or GOT(S) - GOT_ORG), which must hold
S | T. In a shared object the absolute word and the GOT slot also need an R_ARM_RELATIVE
relocation at their place; no other word may have a dynamic relocation.

Usage: check_words.py OUTPUT    (one line per word: "NAME ok", or what is wrong)
"""
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.relocation import RelocationSection

from elf_image import Image

# (label, formula, symbol, addend)
WORDS = [
    ("rel32_f", "rel32", "f", 0),
    ("rel32_f_1", "rel32", "f", 1),
    ("rel32_g", "rel32", "g", 0),
    ("abs32_f_1", "abs32", "f", 1),
    ("gotoff_f", "gotoff", "f", 0),
    ("gotoff_f_1", "gotoff", "f", 1),
    ("prel31_f", "prel31", "f", 0),
    ("got_prel_f", "got_prel", "f", 0),
    ("got_brel_f", "got_brel", "f", 0),
]
MASK = 0xFFFFFFFF
R_ARM_RELATIVE = 23


def main(path):
    with open(path, "rb") as stream:
        elf = ELFFile(stream)
        image = Image(elf)
        symbols = {}
        for symbol in elf.get_section_by_name(".symtab").iter_symbols():
            symbols.setdefault(symbol.name, symbol)
        relocated = {}
        for section in elf.iter_sections():
            if isinstance(section, RelocationSection):
                for r in section.iter_relocations():
                    relocated[r["r_offset"]] = r["r_info_type"]
        shared = elf.header["e_type"] == "ET_DYN"
        got_origin = symbols["_GLOBAL_OFFSET_TABLE_"]["st_value"]
        wrong = False
        for label, formula, name, addend in WORDS:
            target = symbols[name]
            value = target["st_value"]
            thumb = value & 1 if target["st_info"]["type"] == "STT_FUNC" else 0
            address = ((value & ~1) + addend) | thumb  # (S + A) | T
            place = symbols[label]["st_value"]
            word = image.word(place)
            relocations = {place: None}
            problems = []
            if formula.startswith("got_"):
                slot = (word + (place if formula == "got_prel" else got_origin)) & MASK
                held = image.word(slot)
                if held != address:
                    problems.append("slot 0x%08x holds %s, expected 0x%08x"
                                    % (slot, "nothing" if held is None else "0x%08x" % held,
                                       address))
                relocations[slot] = R_ARM_RELATIVE if shared else None
            else:
                if formula == "abs32":
                    expected = address
                    relocations[place] = R_ARM_RELATIVE if shared else None
                elif formula == "rel32":
                    expected = (address - place) & MASK
                elif formula == "gotoff":
                    expected = (address - got_origin) & MASK
                else:  # prel31: the low 31 bits, bit 31 as words.s left it (clear)
                    expected = (address - place) & 0x7FFFFFFF
                if word != expected:
                    problems.append("holds 0x%08x, expected 0x%08x" % (word, expected))
            for at, wanted in relocations.items():
                if relocated.get(at) != wanted:
                    problems.append("dynamic relocation at 0x%08x: %s, expected %s"
                                    % (at, relocated.get(at), wanted))
            wrong |= bool(problems)
            print(label, "; ".join(problems) if problems else "ok")
        return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

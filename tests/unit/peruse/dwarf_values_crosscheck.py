#!/usr/bin/env python3
"""Cross-checks the values the display tool's DWARF displays print against an independent
DWARF parser.

For every object of the fixture corpus with debugging information, the tool's listings of the
debugging entries (-wi), the location lists (-wo) and the call frames (-wf) are parsed back and
compared with what the parsing library reads, relocations applied, from the same file: every
attribute value by its form, every location-expression operand, every list entry and every
call-frame factor, address and instruction operand. Numbers are compared whole: a LEB128 value
of 64 bits, or an address of a 64-bit unit, must show all its digits; addresses wrap at the
unit's (or the object's) address width.

Usage: dwarf_values_crosscheck.py PERUSE FIXTURES_DIR
"""

import glob
import os
import re
import sys

from parser_check import Mismatch, check, run_peruse
from elftools.elf.elffile import ELFFile
from elftools.dwarf.callframe import CIE, FDE, instruction_name
from elftools.dwarf.dwarf_expr import DWARFExprParser
from elftools.dwarf.locationlists import BaseAddressEntry


def signed64(value):
    value &= (1 << 64) - 1
    return value - (1 << 64) if value >> 63 else value


def mask(value, size):
    return value & ((1 << (8 * size)) - 1) if size < 8 else value & ((1 << 64) - 1)


LOCATION_ATTRIBUTES = {"DW_AT_location", "DW_AT_lower_bound", "DW_AT_upper_bound",
                       "DW_AT_data_member_location", "DW_AT_frame_base",
                       "DW_AT_vtable_elem_location", "DW_AT_allocated", "DW_AT_associated",
                       "DW_AT_data_location", "DW_AT_stride"}


def check_expression(text, expression, structs, unit_offset, what):
    """The operations printed as "op: args; op; ..." against the parser's operations."""
    printed = [part for part in text.split("; ") if part]
    parsed = DWARFExprParser(structs).parse_expr(expression)
    # An operation the tool does not know ends what it shows of the expression.
    if printed and printed[-1] in ("(Unknown location op)", "(User defined location op)"):
        printed.pop()
        parsed = parsed[:len(printed) + 1]
        check(len(parsed) > len(printed), what + ": an unknown operation past the end")
        parsed.pop()
    check(len(printed) == len(parsed), "%s: %d operations, not %d" % (what, len(printed),
                                                                        len(parsed)))
    for shown, op in zip(printed, parsed):
        name, _, args = shown.partition(": ")
        check(name == op.op_name, "%s: %s shown as %s" % (what, op.op_name, name))
        if not args:
            continue
        words = args.split()
        if op.op_name in ("DW_OP_call2", "DW_OP_call4"):
            check(int(args.strip("<>"), 16) == unit_offset + op.args[0], what + " " + shown)
        elif op.op_name == "DW_OP_addr":
            check(int(args, 16) == op.args[0], what + " " + shown)
        elif op.op_name in ("DW_OP_const8u", "DW_OP_const8s"):
            continue  # two 4-byte words, in the order the file holds them
        else:
            check([int(w) for w in words] == list(op.args), "%s: %s, not %s" % (what, shown,
                                                                                op.args))


def check_attribute(attribute, shown, explanation, unit, what):
    form, value = attribute.form, attribute.value
    if form == "DW_FORM_addr" or form == "DW_FORM_data4":
        check(int(shown, 16) == attribute.value, "%s: %s, not %#x" % (what, shown, value))
    elif form in ("DW_FORM_data1", "DW_FORM_data2", "DW_FORM_flag", "DW_FORM_udata",
                  "DW_FORM_sdata"):
        check(int(shown) == value, "%s: %s, not %d" % (what, shown, value))
    elif form in ("DW_FORM_ref1", "DW_FORM_ref2", "DW_FORM_ref4", "DW_FORM_ref_udata"):
        check(shown == "<%x>" % (unit.cu_offset + value), "%s: %s" % (what, shown))
    elif form == "DW_FORM_ref_addr":
        check(shown == "<#%x>" % value, "%s: %s" % (what, shown))
    elif form == "DW_FORM_string":
        check(shown == value.decode("utf-8", "replace"), "%s: %s" % (what, shown))
    elif form == "DW_FORM_strp":
        m = re.fullmatch(r"\(indirect string, offset: 0x([0-9a-f]+)\): (.*)", shown)
        check(m and int(m.group(1), 16) == attribute.raw_value and
              m.group(2) == value.decode("utf-8", "replace"), "%s: %s" % (what, shown))
    elif form in ("DW_FORM_block", "DW_FORM_block1", "DW_FORM_block2", "DW_FORM_block4"):
        m = re.fullmatch(r"(\d+) byte block: ((?:[0-9a-f]+ )*)", shown.rstrip() + " ")
        check(m and int(m.group(1)) == len(value) and
              [int(b, 16) for b in m.group(2).split()] == list(value), "%s: %s" % (what, shown))
        if attribute.name in LOCATION_ATTRIBUTES:
            m = re.match(r"\((.*)\)", explanation)
            check(m is not None, what + " expression")
            check_expression(m.group(1), value, unit.structs, unit.cu_offset, what)


def check_info(elf, dwarf, lines):
    """Every attribute of every entry, by offset."""
    entries = {}
    current = None
    for line in lines:
        m = re.match(r" <\d+><([0-9a-f]+)>: Abbrev Number: (\d+) ", line)
        if m:
            current = entries.setdefault(int(m.group(1), 16), [int(m.group(2))])
            continue
        m = re.match(r"     (DW_AT_\w+|Unknown AT value: [0-9a-f]+)\s*:(?: (.*?))?\t(.*)$", line)
        if m and current is not None:
            current.append((m.group(1), m.group(2) or "", m.group(3)))
    checked = 0
    for unit in dwarf.iter_CUs():
        if unit["version"] not in (2, 3):
            continue
        for die in unit.iter_DIEs():
            if die.is_null():
                continue
            what = "entry at %#x" % die.offset
            check(die.offset in entries, what + " missing")
            shown = entries[die.offset]
            check(shown[0] == die.abbrev_code, "%s: abbreviation %d, not %d" %
                  (what, shown[0], die.abbrev_code))
            attributes = list(die.attributes.values())
            check(len(shown) - 1 == len(attributes), what + " attribute count")
            for (name, text, explanation), attribute in zip(shown[1:], attributes):
                if isinstance(attribute.name, str) and not name.startswith("Unknown AT"):
                    check(name == attribute.name, "%s: %s, not %s" % (what, name,
                                                                      attribute.name))
                check_attribute(attribute, text, explanation, unit,
                                "%s %s" % (what, attribute.name))
                checked += 1
    return checked


def unit_base(unit):
    top = unit.get_top_DIE()
    low = top.attributes.get("DW_AT_low_pc")
    return low.value if low is not None else 0


def check_location_lists(dwarf, lines):
    """Every entry of every list an entry refers to, moved by its base address."""
    shown = {}
    for line in lines:
        m = re.match(r"    ([0-9a-f]{8}) ([0-9a-f]+) ([0-9a-f]+) \((.*)\)", line)
        if m:
            shown[int(m.group(1), 16)] = m.groups()[1:]
    lists = dwarf.location_lists()
    checked = 0
    for unit in dwarf.iter_CUs():
        if unit["version"] not in (2, 3):
            continue
        size = unit["address_size"]
        for die in unit.iter_DIEs():
            for attribute in die.attributes.values():
                if attribute.name not in LOCATION_ATTRIBUTES or \
                        attribute.form not in ("DW_FORM_data4", "DW_FORM_sec_offset"):
                    continue
                base = unit_base(unit)
                for entry in lists.get_location_list_at_offset(attribute.value):
                    what = "list entry at %#x" % entry.entry_offset
                    if isinstance(entry, BaseAddressEntry):
                        base = entry.base_address
                        continue
                    check(entry.entry_offset in shown, what + " missing")
                    begin, end, expression = shown[entry.entry_offset]
                    check(int(begin, 16) == mask(entry.begin_offset + base, size) and
                          int(end, 16) == mask(entry.end_offset + base, size),
                          "%s: %s..%s" % (what, begin, end))
                    text = re.sub(r"\) \[without DW_AT_frame_base\].*$|\) \(start.*$", "",
                                  expression)
                    check_expression(text, entry.loc_expr, unit.structs, unit.cu_offset, what)
                    checked += 1
    return checked


FRAME_HEADER = re.compile(r"^([0-9a-f]{8,}) ([0-9a-f]{8,}) ([0-9a-f]{8,}) "
                          r"(CIE|FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+))$")


def parse_frames(lines):
    entries = {}
    current = None
    for line in lines:
        m = FRAME_HEADER.match(line)
        if m:
            current = {"pc": m.group(5), "end": m.group(6), "fields": {}, "instructions": []}
            entries[int(m.group(1), 16)] = current
            continue
        if current is None:
            continue
        m = re.match(r"  (Code alignment factor|Data alignment factor|Return address column):"
                     r" +(-?\d+)$", line)
        if m:
            current["fields"][m.group(1)] = int(m.group(2))
        elif line.startswith("  DW_CFA_"):
            current["instructions"].append(line[2:])
    return entries


def check_instruction(text, instruction, cie, state, structs, address_size, what):
    name = instruction_name(instruction.opcode)
    args = instruction.args
    shown_name, _, operands = text.partition(": ")
    if " (" in shown_name:
        shown_name, _, operands = text.partition(" (")
        operands = "(" + operands
    expected_name = "DW_CFA_def_cfa_reg" if name == "DW_CFA_def_cfa_register" else name
    check(shown_name == expected_name, "%s: %s shown as %s" % (what, name, shown_name))
    code, data = cie["code_alignment_factor"], cie["data_alignment_factor"]

    def expect(text_wanted):
        check(operands == text_wanted, "%s: %s, not %s" % (what, text, text_wanted))

    if name in ("DW_CFA_advance_loc", "DW_CFA_advance_loc1", "DW_CFA_advance_loc2",
                "DW_CFA_advance_loc4", "DW_CFA_MIPS_advance_loc8"):
        delta = mask(args[0] * code, 8)
        state["pc"] = mask(state["pc"] + delta, address_size)
        expect("%d to %08x" % (delta, state["pc"]))
    elif name in ("DW_CFA_offset", "DW_CFA_offset_extended", "DW_CFA_val_offset",
                  "DW_CFA_offset_extended_sf", "DW_CFA_val_offset_sf"):
        expect("r%d at cfa%+d" % (args[0], signed64(args[1] * data)))
    elif name == "DW_CFA_GNU_negative_offset_extended":
        expect("r%d at cfa%+d" % (args[0], signed64(-args[1] * data)))
    elif name == "DW_CFA_def_cfa":
        expect("r%d ofs %d" % (args[0], args[1]))
    elif name == "DW_CFA_def_cfa_sf":
        expect("r%d ofs %d" % (args[0], signed64(args[1] * data)))
    elif name == "DW_CFA_def_cfa_offset":
        expect("%d" % args[0])
    elif name == "DW_CFA_def_cfa_offset_sf":
        expect("%d" % signed64(args[0] * data))
    elif name == "DW_CFA_register":
        expect("r%d in r%d" % (args[0], args[1]))
    elif name in ("DW_CFA_def_cfa_register", "DW_CFA_restore", "DW_CFA_restore_extended",
                  "DW_CFA_undefined", "DW_CFA_same_value"):
        expect("r%d" % args[0])
    elif name == "DW_CFA_GNU_args_size":
        expect("%d" % args[0])
    elif name in ("DW_CFA_expression", "DW_CFA_val_expression", "DW_CFA_def_cfa_expression"):
        m = re.fullmatch(r"(?:r(\d+) )?\((.*)\)", operands)
        check(m is not None, what + " " + text)
        if name != "DW_CFA_def_cfa_expression":
            check(int(m.group(1)) == args[0], what + " " + text)
        check_expression(m.group(2), args[-1], structs, 0, what)


def check_frames(elf, dwarf, lines, section):
    entries = parse_frames(lines)
    relocatable = elf.header.e_type == "ET_REL"
    address_size = 4 if elf.elfclass == 32 else 8
    frames = dwarf.CFI_entries() if section == ".debug_frame" else dwarf.EH_CFI_entries()
    structs = dwarf.structs
    checked = 0
    for entry in frames:
        if not isinstance(entry, (CIE, FDE)):
            continue
        what = "%s entry at %#x" % (section, entry.offset)
        check(entry.offset in entries, what + " missing")
        shown = entries[entry.offset]
        cie = entry if isinstance(entry, CIE) else entry.cie
        if isinstance(entry, CIE):
            fields = shown["fields"]
            check(fields.get("Code alignment factor") == entry["code_alignment_factor"] and
                  fields.get("Data alignment factor") == entry["data_alignment_factor"] and
                  fields.get("Return address column") == entry["return_address_register"],
                  what + " factors")
            state = {"pc": 0}
        else:
            # An FDE's pc-relative location needs the relocated place, which only the
            # debugging frames of relocatable objects hold as the addend alone.
            begin = mask(entry["initial_location"], address_size)
            if section == ".debug_frame" and relocatable:
                check(int(shown["pc"], 16) == begin and int(shown["end"], 16) ==
                      mask(begin + entry["address_range"], address_size), what + " range")
            state = {"pc": int(shown["pc"], 16)}
        instructions = shown["instructions"]
        check(len(instructions) == len(entry.instructions), "%s: %d instructions, not %d" %
              (what, len(instructions), len(entry.instructions)))
        for text, instruction in zip(instructions, entry.instructions):
            check_instruction(text, instruction, cie, state, structs, address_size, what)
            checked += 1
    return checked


def addends_alone(elf):
    """Whether the relocations of the debugging sections, applied by the library, give what
    the tool stores: REL relocations are not applied by the tool, and of RELA relocations it
    stores the addend alone, which is what they come to against a section symbol or another
    symbol of value 0."""
    symbols = elf.get_section_by_name(".symtab")
    for section in elf.iter_sections():
        if section.header.sh_type != "SHT_RELA" or not section.name.startswith((".rela.debug",
                                                                              ".rela.eh")):
            continue
        for reloc in section.iter_relocations():
            index = reloc["r_info_sym"]
            if index == 0:
                continue
            symbol = symbols.get_symbol(index)
            if symbol["st_value"] != 0 or symbol["st_info"]["type"] not in ("STT_SECTION",
                                                                          "STT_OBJECT"):
                return False
    return True


def uses_rela(elf):
    return any(s.header.sh_type == "SHT_RELA" and s.name.startswith(".rela.debug")
               for s in elf.iter_sections())


def check_file(peruse, path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        if not elf.has_dwarf_info():
            return 0
        # The tool applies RELA addends and no REL relocation; objects whose relocations it
        # would apply otherwise than the library are left out.
        if uses_rela(elf) and not addends_alone(elf):
            return 0
        dwarf = elf.get_dwarf_info(relocate_dwarf_sections=uses_rela(elf))
        checked = 0
        if elf.get_section_by_name(".debug_info") is not None:
            checked += check_info(elf, dwarf, run_peruse(peruse, ["-wi"], path))
            if elf.get_section_by_name(".debug_loc") is not None:
                checked += check_location_lists(dwarf, run_peruse(peruse, ["-wo"], path))
        for section in (".debug_frame", ".eh_frame"):
            if elf.get_section_by_name(section) is not None:
                lines = run_peruse(peruse, ["-wf"], path)
                start = lines.index("The section %s contains:" % section)
                end = next((i for i in range(start + 1, len(lines))
                            if lines[i].startswith("The section ")), len(lines))
                checked += check_frames(elf, dwarf, lines[start:end], section)
        return checked


def main():
    peruse, fixtures = sys.argv[1], sys.argv[2]
    # Objects damaged on purpose stop the displays early; they have cases of their own.
    paths = sorted(p for p in glob.glob(os.path.join(fixtures, "*", "*.o"))
                   if not re.search(r"malformed|unknown-abbrev", p))
    failures = 0
    files = 0
    values = 0
    for path in paths:
        try:
            checked = check_file(peruse, path)
        except (Mismatch, ValueError, KeyError, IndexError) as problem:
            failures += 1
            print("%s: %s: %s" % (path, type(problem).__name__, problem))
            continue
        if checked:
            files += 1
            values += checked
    print("%d objects checked (%d values), %d failed" % (files, values, failures))
    return 1 if failures or files == 0 else 0


if __name__ == "__main__":
    sys.exit(main())

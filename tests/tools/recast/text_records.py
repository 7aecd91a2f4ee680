#!/usr/bin/env python3
"""An independent reader of the three address-image text formats, written from their record
layouts: Motorola S-records, Intel hex and Tektronix extended hex. It checks every record it
reads (layout, digits, length, checksum) and fails naming the line of the first bad one;
addresses are plain integers, so data that would pass 0xffffffff shows as such instead of
wrapping.

It prints the memory image the file describes, as runs of contiguous bytes, one per line:
"0x%08x SIZE HEX-BYTES" in address order (the form of elf_load_image.py), then "start 0x%x"
when the file gives a start address. For Tektronix hex the image is the bytes of the section
ranges (bytes no data record gives read as 0); its section and symbol records are printed
too with --records.

Usage: text_records.py srec|ihex|tekhex FILE [--records]
"""

import sys


class Bad(Exception):
    pass


def lines_of(path):
    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    lines = text.split("\n")
    if lines[-1] != "":
        raise Bad(f"line {len(lines)}: no newline at the end of the file")
    lines.pop()
    return [(n, line[:-1] if line.endswith("\r") else line) for n, line in enumerate(lines, 1)]


def hex_bytes(n, digits):
    if len(digits) % 2 or any(c not in "0123456789ABCDEFabcdef" for c in digits):
        raise Bad(f"line {n}: not hexadecimal byte pairs: {digits!r}")
    return bytes.fromhex(digits)


def put(memory, n, address, data):
    for i, byte in enumerate(data):
        if address + i in memory:
            raise Bad(f"line {n}: address 0x{address + i:x} given twice")
        memory[address + i] = byte


def read_srec(path):
    """S<type><count><address><data><checksum>; count = address + data + checksum bytes,
    checksum = ones' complement of the low byte of the sum of count, address and data."""
    address_size = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "7": 4, "8": 3, "9": 2}
    memory, start, data_types, ended = {}, None, set(), False
    for n, line in lines_of(path):
        if ended:
            raise Bad(f"line {n}: a record after the end record")
        if len(line) < 4 or line[0] != "S" or line[1] not in address_size:
            raise Bad(f"line {n}: not an S-record: {line!r}")
        raw = hex_bytes(n, line[2:])
        count = raw[0]
        if count != len(raw) - 1:
            raise Bad(f"line {n}: count {count} but {len(raw) - 1} bytes follow")
        if (~sum(raw[:-1])) & 0xFF != raw[-1]:
            raise Bad(f"line {n}: bad checksum")
        width = address_size[line[1]]
        if count < width + 1:
            raise Bad(f"line {n}: no room for the address")
        address = int.from_bytes(raw[1:1 + width], "big")
        data = raw[1 + width:-1]
        kind = line[1]
        if kind in "123":
            data_types.add(kind)
            put(memory, n, address, data)
        elif kind in "789":
            if data:
                raise Bad(f"line {n}: data in an end record")
            if data_types and {"7": "3", "8": "2", "9": "1"}[kind] < max(data_types):
                raise Bad(f"line {n}: the end record is narrower than the data records")
            start, ended = address, True
    return memory, start


def read_ihex(path):
    """:<count><address><type><data><checksum>; checksum = two's complement of the low byte
    of the sum of all the other bytes. Data lie at base + address, where a type 2 record
    gives the segment base (value x 16) and a type 4 record the linear base (value x 65536);
    a data record stays inside its 64 KiB window."""
    memory, start, segment, linear, ended = {}, None, 0, 0, False
    for n, line in lines_of(path):
        if ended:
            raise Bad(f"line {n}: a record after the end record")
        if not line.startswith(":"):
            raise Bad(f"line {n}: not an Intel hex record: {line!r}")
        raw = hex_bytes(n, line[1:])
        if len(raw) < 5 or raw[0] != len(raw) - 5:
            raise Bad(f"line {n}: the count does not match the record")
        if sum(raw) & 0xFF:
            raise Bad(f"line {n}: bad checksum")
        count, offset, kind, data = raw[0], int.from_bytes(raw[1:3], "big"), raw[3], raw[4:-1]
        value = int.from_bytes(data, "big")
        if kind == 0:
            if offset + count > 0x10000:
                raise Bad(f"line {n}: the record crosses its 64 KiB window")
            put(memory, n, segment + linear + offset, data)
        elif kind == 1:
            if count or offset:
                raise Bad(f"line {n}: the end record carries something")
            ended = True
        elif kind in (2, 4) and count == 2 and offset == 0:
            if kind == 2:
                segment = value * 16
            else:
                linear = value * 65536
        elif kind == 3 and count == 4:
            start = (value >> 16) * 16 + (value & 0xFFFF)
        elif kind == 5 and count == 4:
            start = value
        else:
            raise Bad(f"line {n}: record type {kind} with {count} bytes")
    if not ended:
        raise Bad("no end record")
    return memory, start


TEK_VALUES = {c: i for i, c in enumerate("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ$%._")}
TEK_VALUES.update({c: 40 + i for i, c in enumerate("abcdefghijklmnopqrstuvwxyz")})


class Fields:
    """The data characters of one Tektronix record: numbers and names behind a length digit
    (0 meaning 16)."""

    def __init__(self, n, text):
        self.n, self.text, self.at = n, text, 0

    def more(self):
        return self.at < len(self.text)

    def take(self, size):
        if self.at + size > len(self.text):
            raise Bad(f"line {self.n}: the record ends inside a field")
        piece = self.text[self.at:self.at + size]
        self.at += size
        return piece

    def length(self):
        digit = self.take(1)
        if digit not in "0123456789ABCDEF":
            raise Bad(f"line {self.n}: {digit!r} is no length digit")
        return int(digit, 16) or 16

    def number(self):
        digits = self.take(self.length())
        if any(c not in "0123456789ABCDEF" for c in digits):
            raise Bad(f"line {self.n}: {digits!r} is no number")
        return int(digits, 16)

    def name(self):
        return self.take(self.length())


def read_tekhex(path, records):
    """%<length><type><checksum><data>; length = characters after the '%' up to the end of
    the data, checksum = low byte of the sum of the character values of the length, type
    and data characters. Type 6: address, then bytes; type 3: a section name, then entries
    ('1' start end: the section's range; a symbol type digit, name, value); type 8: the end
    record with the start address."""
    given, sections, start = {}, [], None
    for n, line in lines_of(path):
        if start is not None:
            raise Bad(f"line {n}: a record after the end record")
        if len(line) < 6 or line[0] != "%":
            raise Bad(f"line {n}: not a Tektronix record: {line!r}")
        head, kind, check, data = line[1:3], line[3], line[4:6], line[6:]
        if int(head, 16) != len(line) - 1:
            raise Bad(f"line {n}: length {head} but {len(line) - 1} characters")
        if sum(TEK_VALUES.get(c, 0) for c in head + kind + data) & 0xFF != int(check, 16):
            raise Bad(f"line {n}: bad checksum")
        fields = Fields(n, data)
        if kind == "6":
            address = fields.number()
            put(given, n, address, hex_bytes(n, fields.take(len(data) - fields.at)))
        elif kind == "3":
            section = fields.name()
            while fields.more():
                entry = fields.take(1)
                if entry == "1":
                    low, high = fields.number(), fields.number()
                    if high < low:
                        raise Bad(f"line {n}: the range of {section} ends before it starts")
                    sections.append((section, low, high))
                    if records:
                        print(f"section {section} 0x{low:x} 0x{high:x}")
                elif entry in "02346789":
                    symbol, value = fields.name(), fields.number()
                    if records:
                        print(f"symbol {section} {entry} {symbol} 0x{value:x}")
                else:
                    raise Bad(f"line {n}: {entry!r} is no kind of entry")
        elif kind == "8":
            start = fields.number()
            if fields.more():
                raise Bad(f"line {n}: characters after the start address")
        else:
            raise Bad(f"line {n}: record type {kind!r}")
    if start is None:
        raise Bad("no end record")
    memory = {}
    for _, low, high in sections:
        for address in range(low, high):
            memory[address] = given.get(address, 0)
    # Data records carry whole blocks: bytes outside every range must be the zero padding.
    lost = sorted(a for a in set(given) - set(memory) if given[a])
    if lost:
        raise Bad(f"the byte at 0x{lost[0]:x} lies in no section")
    return memory, start


def print_image(memory, start):
    run_start, run = None, bytearray()
    for address in sorted(memory):
        if run_start is not None and address == run_start + len(run):
            run.append(memory[address])
            continue
        if run_start is not None:
            print(f"0x{run_start:08x} {len(run)} {run.hex()}")
        run_start, run = address, bytearray([memory[address]])
    if run_start is not None:
        print(f"0x{run_start:08x} {len(run)} {run.hex()}")
    if start is not None:
        print(f"start 0x{start:x}")


def main():
    args = sys.argv[1:]
    records = "--records" in args
    args = [a for a in args if a != "--records"]
    if len(args) != 2 or args[0] not in ("srec", "ihex", "tekhex"):
        sys.exit(__doc__.strip().splitlines()[-1])
    kind, path = args
    try:
        if kind == "srec":
            image = read_srec(path)
        elif kind == "ihex":
            image = read_ihex(path)
        else:
            image = read_tekhex(path, records)
    except Bad as fault:
        sys.exit(f"{path}: {fault}")
    print_image(*image)


if __name__ == "__main__":
    main()

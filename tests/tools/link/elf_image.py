"""The words a linked big-endian ARM file holds at its addresses, read with the independent ELF
parser from the contents of its allocated sections."""


class Image:
    def __init__(self, elf):
        self.sections = [(s["sh_addr"], s.data()) for s in elf.iter_sections()
                         if s["sh_flags"] & 2 and s["sh_type"] != "SHT_NOBITS"]

    def word(self, address):
        """The 32-bit word at `address`, or None when no section holds all four bytes."""
        for start, contents in self.sections:
            if start <= address and address + 4 <= start + len(contents):
                return int.from_bytes(contents[address - start:address - start + 4], "big")
        return None

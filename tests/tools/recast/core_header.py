"""The file header of the big-endian ARM core files the core generators write (ELF32, ET_CORE,
no entry): program headers right after it, section headers where the caller puts them."""
import struct

ELF_HEADER_SIZE = 52
PROGRAM_HEADER_SIZE = 32
SECTION_HEADER_SIZE = 40


def file_header(program_header_count, section_header_offset=0, section_header_count=0):
    """The 52 bytes; the counts as the file header holds them."""
    ident = b"\x7fELF" + bytes([1, 2, 1]) + bytes(9)  # ELFCLASS32, big-endian, version 1
    return ident + struct.pack(">HHIIIIIHHHHHH",
                               4,        # e_type ET_CORE
                               40,       # e_machine EM_ARM
                               1,        # e_version
                               0,        # e_entry
                               ELF_HEADER_SIZE,  # e_phoff
                               section_header_offset,
                               0,        # e_flags
                               ELF_HEADER_SIZE, PROGRAM_HEADER_SIZE, program_header_count,
                               SECTION_HEADER_SIZE, section_header_count,
                               0)        # e_shstrndx: no section names

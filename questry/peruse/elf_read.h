// The reading layer: the per-object state, byte-order access, block reads relative to the
// current archive member, and the class-independent forms of headers, symbols and
// relocations.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

struct elf_file_header {
  unsigned char ident[16];
  uint64_t entry;
  uint64_t phoff;
  uint64_t shoff;
  uint32_t version;
  uint32_t flags;
  uint16_t type;
  uint16_t machine;
  uint32_t ehsize, phentsize, phnum, shentsize, shstrndx;
  uint64_t shnum;  // a count kept in section header 0 can exceed 16 bits
};

struct elf_section_header {
  uint32_t name;
  uint32_t type;
  uint64_t flags;
  uint64_t addr;
  uint64_t size;
  uint64_t entsize;
  uint32_t link;
  uint32_t info;
  uint64_t offset;
  uint32_t addralign;
};

struct elf_program_header {
  uint32_t type;
  uint32_t flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

struct elf_symbol {
  uint64_t value;
  uint64_t size;
  uint32_t name;
  uint8_t info;
  uint8_t other;
  uint32_t shndx;
  bool extended_index;  // shndx came from the extended table: a plain section number
};

struct elf_relocation {
  uint64_t offset;
  uint64_t info;
  uint64_t addend;
};

struct free_deleter {
  void operator()(void* block) const { free(block); }
};
// A block read from the file; it always carries one extra zero byte at its end.
using file_block = std::unique_ptr<unsigned char[], free_deleter>;

// Machine numbers the displays test by name.
enum : uint16_t {
  EM_SPARC = 2, EM_386 = 3, EM_MIPS = 8, EM_MIPS_RS3_LE = 10, EM_PARISC = 15, EM_SPARC32PLUS = 18,
  EM_PPC = 20, EM_PPC64 = 21, EM_S390 = 22, EM_ARM = 40, EM_OLD_ALPHA = 41, EM_SPARCV9 = 43,
  EM_IA_64 = 50, EM_X86_64 = 62, EM_AARCH64 = 183, EM_ALPHA = 0x9026, EM_S390_OLD = 0xa390,
};

// Section types and flags the displays test.
enum : uint32_t {
  SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_RELA = 4, SHT_DYNAMIC = 6, SHT_NOTE = 7, SHT_NOBITS = 8,
  SHT_REL = 9, SHT_DYNSYM = 11, SHT_GROUP = 17, SHT_SYMTAB_SHNDX = 18,
  SHT_GNU_LIBLIST = 0x6ffffff7, SHT_GNU_VERDEF = 0x6ffffffd, SHT_GNU_VERNEED = 0x6ffffffe,
  SHT_GNU_VERSYM = 0x6fffffff,
  PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_TLS = 7,
};
inline constexpr uint64_t SHF_ALLOC = 0x2;
inline constexpr uint64_t SHF_TLS = 0x400;

// Per-object state; `free_object_state` releases it between objects.
extern elf_file_header elf_header;
extern bool is_32bit_elf;
extern bool is_relocatable;
extern bool have_section_zero;            // section header 0 was read with the file header
extern elf_section_header section_zero;
extern std::vector<elf_section_header> section_headers;  // empty: none read
extern bool have_section_headers;
extern file_block string_table;           // section-name string table
extern uint64_t string_table_length;
extern std::vector<elf_program_header> program_headers;
extern bool have_program_headers;
extern std::vector<elf_symbol> dynamic_symbols;
extern uint64_t num_dynamic_syms;
extern file_block dynamic_strings;
extern uint64_t dynamic_strings_length;
extern int symtab_shndx_position;         // -1 when the object has none
extern unsigned eh_address_size;
extern uint64_t object_file_size;         // size of the whole stream, bounds every read

// The input as failures of its system calls name it: the file, or "archive(member)" while a
// member is shown.
extern const char* input_name;

// A read, seek or size query of the input that the system refused. The file cannot be shown
// as it is, so its display ends where the failure is found and the file counts as failed;
// the file walk catches it. A seek past the file's end is not one: the offset is the file's
// own damage, which a system may refuse to reach, and the displays report it as such.
struct input_failure {};
// Throws input_failure; first reports the system's reason (errno) naming the input, unless
// a message of the failure was given already.
[[noreturn]] void input_failed(bool reported = false);

// Byte-order access chosen per object.
extern uint64_t (*fetch_value)(const unsigned char* bytes, int size);
extern void (*store_value)(unsigned char* bytes, uint64_t value, int size);
uint64_t fetch_be_value(const unsigned char* bytes, int size);
uint64_t fetch_le_value(const unsigned char* bytes, int size);
void store_be_value(unsigned char* bytes, uint64_t value, int size);
void store_le_value(unsigned char* bytes, uint64_t value, int size);

// Low 32 bits, as the original host's "long" held them.
inline uint32_t lo32(uint64_t value) { return static_cast<uint32_t>(value); }

// Reads count elements of size bytes at offset (relative to the member) into buffer, or into
// a new block when buffer is null. Null on failure; `what` null reads silently.
unsigned char* read_file_block(unsigned char* buffer, FILE* file, uint64_t offset, uint64_t size,
                               uint64_t count, const char* what);
file_block read_block(FILE* file, uint64_t offset, uint64_t size, uint64_t count,
                      const char* what);

bool read_file_header(FILE* file);
bool read_section_headers(FILE* file, uint64_t count);
bool read_program_headers(FILE* file);
// Symbols of a symbol-table section; false when the read failed. The count is size / entsize.
bool read_symbols(FILE* file, const elf_section_header& section, std::vector<elf_symbol>* out);
bool read_rela_entries(FILE* file, uint64_t offset, uint64_t size,
                       std::vector<elf_relocation>* out);
// Little-endian 64-bit MIPS keeps the symbol index in the low word and the three types
// byte-reversed in the high word; this puts the info word in the order of every other
// machine (symbol high, types low).
uint64_t mips64_le_info(uint64_t info);
uint64_t file_offset_of_address(FILE* file, uint64_t address, uint64_t size);
// The same mapping without messages: false where file_offset_of_address would warn (or when
// the program headers have not been read).
bool locate_address(uint64_t address, uint64_t size, uint64_t* offset);

// Section numbers are positions in the header array: sh_link, sh_info, group members and
// extended table entries hold them as they are. Position when `index` names a section
// header of this object, else -1.
int64_t section_at(uint64_t index);

// True when a symbol's index is a reserved value (0xff00 to 0xffff, such as 0xfff1 for an
// absolute symbol) of its 16-bit field rather than a section number.
inline bool symbol_index_reserved(const elf_symbol& symbol) {
  return !symbol.extended_index && symbol.shndx >= 0xff00 && symbol.shndx <= 0xffff;
}
// Position of the section a symbol lies in, or -1 for a reserved index or no such section.
inline int64_t symbol_section(const elf_symbol& symbol) {
  return symbol_index_reserved(symbol) ? -1 : section_at(symbol.shndx);
}

const char* section_name(const elf_section_header& section);
const char* section_name_at(uint64_t position);
const elf_section_header* section_by_name(const char* name);
// Forgets the name index; call after the section-name string table changes.
void reset_section_name_index();

// String from a table of the given length, or null when the offset is out of range.
inline const char* string_at(const file_block& table, uint64_t length, uint64_t offset) {
  if (table == nullptr || offset >= length) return nullptr;
  return reinterpret_cast<const char*>(table.get()) + offset;
}

void free_object_state();

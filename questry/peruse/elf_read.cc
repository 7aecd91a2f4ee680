// The reading layer: every value taken from the file passes through here with its bounds
// checked against the stream's size before anything is allocated for it.
#include "questry/peruse/elf_read.h"

#include <cerrno>
#include <cstring>

#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "support/alloc.h"

// Holds the state of the object being shown and decodes its headers, symbols and relocations into
// one form for both ELF classes and byte orders. read_file_header must come first: it sets
// is_32bit_elf and fetch_value, which the other decoders rely on. They get their bytes through
// read_file_block, which adds the member's offset and checks the range, and then copy fields out
// by position. Damaged data gives a null or false result, while a read the system refuses throws
// input_failure. free_object_state drops the tables before the next object.
elf_file_header elf_header;
bool is_32bit_elf;
bool is_relocatable;
bool have_section_zero;
elf_section_header section_zero;
std::vector<elf_section_header> section_headers;
bool have_section_headers;
file_block string_table;
uint64_t string_table_length;
std::vector<elf_program_header> program_headers;
bool have_program_headers;
std::vector<elf_symbol> dynamic_symbols;
uint64_t num_dynamic_syms;
file_block dynamic_strings;
uint64_t dynamic_strings_length;
// A position in section_headers; read_symbols looks for extended section numbers only when it is
// not negative.
int symtab_shndx_position = -1;
unsigned eh_address_size;
uint64_t object_file_size;
const char* input_name = "";

// Little-endian until read_file_header has seen the object's own byte order; both pointers are
// always switched together.
uint64_t (*fetch_value)(const unsigned char* bytes, int size) = fetch_le_value;
void (*store_value)(unsigned char* bytes, uint64_t value, int size) = store_le_value;

// The keys are views into string_table, not copies, and the values are positions in
// section_headers. A change to either table makes the index stale, so it has to be reset then.
static std::unordered_map<std::string_view, size_t> section_name_index;
static bool section_name_index_built;

// Ends the program, since a width that cannot be decoded leaves no value the caller could go on
// with.
[[noreturn]] static void unhandled_length(int size) {
  error("Unhandled data length: %d\n", size);
  exit_with_hook(1);
}

void input_failed(bool reported) {
  if (!reported) {
    // Saved first, because later calls may change errno.
    const int reason = errno;
    error("%s: %s\n", input_name, strerror(reason));
  }
  throw input_failure();
}

// Starts at the last byte, the most significant one: bytes 34 12 give 0x12, then 0x1234. The
// result is zero-extended, so a negative field narrower than 8 bytes does not come out negative.
uint64_t fetch_le_value(const unsigned char* bytes, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8) unhandled_length(size);
  uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The first byte is the most significant, so bytes 12 34 give 0x1234.
uint64_t fetch_be_value(const unsigned char* bytes, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8) unhandled_length(size);
  uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Writes the lowest byte first and drops what does not fit: 0x1234 in 4 bytes becomes 34 12 00 00.
void store_le_value(unsigned char* bytes, uint64_t value, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8) unhandled_length(size);
  for (int i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

// Fills from the last byte backwards, so 0x1234 in 4 bytes becomes 00 00 12 34.
void store_be_value(unsigned char* bytes, uint64_t value, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8) unhandled_length(size);
  for (int i = size - 1; i >= 0; --i) {
    bytes[i] = static_cast<unsigned char>(value);
    value >>= 8;
  }
}

// Checks the range, seeks and reads. A block allocated here belongs to the caller, who must
// release it with free; a caller's own buffer gets no extra zero byte. An empty request returns
// null without a message, so null does not always mean damage.
unsigned char* read_file_block(unsigned char* buffer, FILE* file, uint64_t offset, uint64_t size,
                               uint64_t count, const char* what) {
  if (size == 0 || count == 0) return nullptr;
  uint64_t position = offset + member_offset;
  // A sum smaller than one of its parts has wrapped around, and a position above INT64_MAX would
  // turn negative as an off_t.
  const bool valid = position >= offset && position <= INT64_MAX;
  if (!valid || fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) {
    if (what) error("Unable to seek to 0x%x for %s\n", lo32(position), what);
    // A refused seek within the stream is a failure of the input and throws; one beyond its end is
    // a bad offset in the file and only gives null.
    if (valid && position <= object_file_size) input_failed(what != nullptr);
    return nullptr;
  }
  // Dividing instead of multiplying keeps the test itself from overflowing. It holds new blocks
  // below 4 GiB: with elements of 0x40 bytes, a count of 0x3ffffff or more is refused.
  if (count >= 0xfffffffeu / size) {
    if (buffer == nullptr) {
      if (what) error("Out of memory allocating 0x%x bytes for %s\n", lo32(size * count), what);
      return nullptr;
    }
  }
  uint64_t total = size * count;
  // A range past the end of the stream would be a short read: say so before allocating.
  if (position > object_file_size || total > object_file_size - position) {
    if (what) error("Unable to read in 0x%x bytes of %s\n", lo32(total), what);
    return nullptr;
  }
  unsigned char* block = buffer;
  if (block == nullptr) {
    // The extra byte, set to zero below, ends a string that runs up to the end of the block.
    block = static_cast<unsigned char*>(malloc(total + 1));
    if (block == nullptr) {
      if (what) error("Out of memory allocating 0x%x bytes for %s\n", lo32(total), what);
      return nullptr;
    }
    block[total] = 0;
  }
  if (fread(block, 1, total, file) != total) {
    // Only a block allocated here is released; a caller's buffer stays with the caller.
    if (block != buffer) free(block);
    const bool refused = ferror(file) != 0;
    const int reason = errno;
    if (what) error("Unable to read in 0x%x bytes of %s\n", lo32(total), what);
    errno = reason;
    // Only an error on the stream throws; a read that merely came up short gives null like any
    // other damage.
    if (refused) input_failed(what != nullptr);
    return nullptr;
  }
  return block;
}

file_block read_block(FILE* file, uint64_t offset, uint64_t size, uint64_t count,
                      const char* what) {
  return file_block(read_file_block(nullptr, file, offset, size, count, what));
}

// Needs 40 readable bytes in the 32-bit class and 64 in the other, which callers ensure through
// section_entry_minimum. The order of the fields is the same in both classes, but six of them grow
// to 8 bytes, so the offsets differ from flags onwards.
static void decode_section_header(const unsigned char* e, elf_section_header* out) {
  if (is_32bit_elf) {
    out->name = fetch_value(e, 4);
    out->type = fetch_value(e + 4, 4);
    out->flags = fetch_value(e + 8, 4);
    out->addr = fetch_value(e + 12, 4);
    out->offset = fetch_value(e + 16, 4);
    out->size = fetch_value(e + 20, 4);
    out->link = fetch_value(e + 24, 4);
    out->info = fetch_value(e + 28, 4);
    out->addralign = fetch_value(e + 32, 4);
    out->entsize = fetch_value(e + 36, 4);
  } else {
    out->name = fetch_value(e, 4);
    out->type = fetch_value(e + 4, 4);
    out->flags = fetch_value(e + 8, 8);
    out->addr = fetch_value(e + 16, 8);
    out->offset = fetch_value(e + 24, 8);
    out->size = fetch_value(e + 32, 8);
    out->link = fetch_value(e + 40, 4);
    out->info = fetch_value(e + 44, 4);
    out->addralign = static_cast<uint32_t>(fetch_value(e + 48, 8));
    out->entsize = fetch_value(e + 56, 8);
  }
}

// The end of the last field decoded: 36 + 4 for the 32-bit class and 56 + 8 for the 64-bit one.
// Larger entries are accepted, since the readers step by the size the file states.
static unsigned section_entry_minimum() { return is_32bit_elf ? 40 : 64; }
// Likewise 28 + 4 and 48 + 8, the end of the align field.
static unsigned program_entry_minimum() { return is_32bit_elf ? 32 : 56; }

// Reads from the stream's current position, so the caller must have placed it at the start of the
// object. The 16 identification bytes come first because they decide the width and byte order of
// all that follows.
bool read_file_header(FILE* file) {
  unsigned char ident[16];
  if (fread(ident, 16, 1, file) != 1) return false;
  memcpy(elf_header.ident, ident, 16);
  // Any class byte other than 2 is taken as 32-bit, and below any data byte other than 2 as
  // little-endian, so odd values do not stop the read.
  is_32bit_elf = ident[4] != 2;
  if (ident[5] == 2) {
    fetch_value = fetch_be_value;
    store_value = store_be_value;
  } else {
    fetch_value = fetch_le_value;
    store_value = store_le_value;
  }
  unsigned char rest[48];
  // With the 16 bytes already read this makes a header of 52 or 64 bytes.
  size_t rest_size = is_32bit_elf ? 36 : 48;
  if (fread(rest, rest_size, 1, file) != 1) return false;
  elf_header.type = fetch_value(rest, 2);
  elf_header.machine = fetch_value(rest + 2, 2);
  elf_header.version = fetch_value(rest + 4, 4);
  // The six 16-bit fields at the end have the same layout in both classes, so only their starting
  // point differs: 24 or 36.
  const unsigned char* halves;
  if (is_32bit_elf) {
    elf_header.entry = fetch_value(rest + 8, 4);
    elf_header.phoff = fetch_value(rest + 12, 4);
    elf_header.shoff = fetch_value(rest + 16, 4);
    elf_header.flags = fetch_value(rest + 20, 4);
    halves = rest + 24;
  } else {
    elf_header.entry = fetch_value(rest + 8, 8);
    elf_header.phoff = fetch_value(rest + 16, 8);
    elf_header.shoff = fetch_value(rest + 24, 8);
    elf_header.flags = fetch_value(rest + 32, 4);
    halves = rest + 36;
  }
  elf_header.ehsize = fetch_value(halves, 2);
  elf_header.phentsize = fetch_value(halves + 2, 2);
  elf_header.phnum = fetch_value(halves + 4, 2);
  elf_header.shentsize = fetch_value(halves + 6, 2);
  elf_header.shnum = fetch_value(halves + 8, 2);
  elf_header.shstrndx = fetch_value(halves + 10, 2);
  have_section_zero = false;
  // No table, or entries too small to decode, is not an error here: the header is still accepted
  // and have_section_zero stays false.
  if (elf_header.shoff != 0 && elf_header.shentsize >= section_entry_minimum()) {
    unsigned char entry[64];
    // Reads the minimum size, not shentsize, because a larger stated entry would overrun the
    // 64-byte buffer. If this read fails, the whole file header counts as unread.
    if (read_file_block(entry, file, elf_header.shoff, section_entry_minimum(), 1,
                        "section headers") == nullptr)
      return false;
    decode_section_header(entry, &section_zero);
    have_section_zero = true;
  }
  is_relocatable = elf_header.type == 1;
  return true;
}

// The caller passes the count, as the real one may come from section header 0 instead of the file
// header. On failure, which includes a count of 0, headers read earlier are left as they were.
bool read_section_headers(FILE* file, uint64_t count) {
  if (elf_header.shentsize < section_entry_minimum()) {
    error("Section header entries of %u bytes are too small\n", elf_header.shentsize);
    return false;
  }
  file_block data = read_block(file, elf_header.shoff, elf_header.shentsize, count,
                               "section headers");
  if (data == nullptr) return false;
  section_headers.assign(count, elf_section_header{});
  // Steps by the size the file states and decodes just the known part: with entries of 72 bytes,
  // header 2 starts at byte 144.
  for (uint64_t i = 0; i < count; ++i)
    decode_section_header(data.get() + static_cast<uint64_t>(i) * elf_header.shentsize,
                          &section_headers[i]);
  have_section_headers = true;
  // The old positions may name other sections in the new array.
  section_name_index.clear();
  section_name_index_built = false;
  return true;
}

// Reads once per object; later calls return at once. A failure is not remembered, so the next call
// tries again, and an object with no program headers gives false without a message from here.
bool read_program_headers(FILE* file) {
  if (have_program_headers) return true;
  if (elf_header.phentsize < program_entry_minimum()) {
    error("Program header entries of %u bytes are too small\n", elf_header.phentsize);
    return false;
  }
  file_block data = read_block(file, elf_header.phoff, elf_header.phentsize, elf_header.phnum,
                               "program headers");
  if (data == nullptr) return false;
  program_headers.assign(elf_header.phnum, elf_program_header{});
  for (uint32_t i = 0; i < elf_header.phnum; ++i) {
    const unsigned char* e = data.get() + static_cast<uint64_t>(i) * elf_header.phentsize;
    elf_program_header& p = program_headers[i];
    if (is_32bit_elf) {
      p.type = fetch_value(e, 4);
      p.offset = fetch_value(e + 4, 4);
      p.vaddr = fetch_value(e + 8, 4);
      p.paddr = fetch_value(e + 12, 4);
      p.filesz = fetch_value(e + 16, 4);
      p.memsz = fetch_value(e + 20, 4);
      p.flags = fetch_value(e + 24, 4);
      p.align = fetch_value(e + 28, 4);
    } else {
      p.type = fetch_value(e, 4);
      // The 64-bit layout has flags right after type, while the 32-bit one has it near the end, so
      // the two branches cannot share offsets.
      p.flags = fetch_value(e + 4, 4);
      p.offset = fetch_value(e + 8, 8);
      p.vaddr = fetch_value(e + 16, 8);
      p.paddr = fetch_value(e + 24, 8);
      p.filesz = fetch_value(e + 32, 8);
      p.memsz = fetch_value(e + 40, 8);
      p.align = fetch_value(e + 48, 8);
    }
  }
  have_program_headers = true;
  return true;
}

// Replaces the contents of out, but leaves them alone when it returns false. Section numbers too
// large for their 16-bit field are taken from the extended index table when one is linked to this
// very section.
bool read_symbols(FILE* file, const elf_section_header& section, std::vector<elf_symbol>* out) {
  file_block data = read_block(file, section.offset, section.size, 1, "symbols");
  if (data == nullptr) return false;
  file_block shndx;
  uint64_t shndx_count = 0;
  bool have_shndx_table = false;
  if (symtab_shndx_position >= 0 &&
      static_cast<size_t>(symtab_shndx_position) < section_headers.size()) {
    const elf_section_header& table = section_headers[symtab_shndx_position];
    int64_t linked = section_at(table.link);
    // Compares addresses, not contents, so the section must be the element of section_headers
    // itself; a copy, or a header made up by the caller, never matches.
    if (linked >= 0 && &section_headers[linked] == &section) {
      have_shndx_table = true;
      shndx = read_block(file, table.offset, table.size, 1, "symtab shndx");
      // Without a table that is known to exist the section numbers would be wrong, so the symbols
      // are not delivered at all.
      if (shndx == nullptr) return false;
      shndx_count = table.size / 4;
    }
  }
  uint64_t count = section.entsize ? section.size / section.entsize : 0;
  unsigned entry_size = is_32bit_elf ? 16 : 24;
  // The count follows the entry size the file states, while this is how many real entries the
  // bytes can hold. With 240 bytes and a stated size of 12 in a 64-bit object, count is 20 but
  // only 10 are decoded; the rest stay zero. A stated size of 0 gives no symbols.
  uint64_t present = section.size / entry_size;
  out->assign(count, elf_symbol{});
  bool unresolved_reported = false;
  for (uint64_t i = 0; i < count && i < present; ++i) {
    const unsigned char* e = data.get() + i * entry_size;
    elf_symbol& s = (*out)[i];
    if (is_32bit_elf) {
      s.name = fetch_value(e, 4);
      s.value = fetch_value(e + 4, 4);
      s.size = fetch_value(e + 8, 4);
      s.info = e[12];
      s.other = e[13];
      s.shndx = fetch_value(e + 14, 2);
    } else {
      s.name = fetch_value(e, 4);
      s.info = e[4];
      s.other = e[5];
      s.shndx = fetch_value(e + 6, 2);
      s.value = fetch_value(e + 8, 8);
      s.size = fetch_value(e + 16, 8);
    }
    // 0xffff says that the real number did not fit and stands in the extended table.
    if (s.shndx != 0xffff) continue;
    if (i < shndx_count) {
      s.shndx = fetch_value(shndx.get() + i * 4, 4);
      // Marks the number as a real section, since one such as 0xff05 would otherwise pass for a
      // reserved index.
      s.extended_index = true;
    } else if (!unresolved_reported) {
      // The symbol keeps the escape value; say once per table why its section is unknown.
      if (have_shndx_table)
        warn("Symbol %u has an extended section index past the end of its extended section "
             "index table\n", lo32(i));
      else
        warn("Symbol %u has an extended section index but its symbol table has no extended "
             "section index table\n", lo32(i));
      unresolved_reported = true;
    }
  }
  return true;
}

// Each entry has three fields of the class's width, so 12 or 24 bytes, and a partial one at the
// end is ignored. The info word is left as stored, and a 32-bit addend is not sign-extended: -4
// arrives as 0xfffffffc.
bool read_rela_entries(FILE* file, uint64_t offset, uint64_t size,
                       std::vector<elf_relocation>* out) {
  file_block data = read_block(file, offset, size, 1, "relocs");
  if (data == nullptr) return false;
  unsigned field = is_32bit_elf ? 4 : 8;
  uint64_t count = size / (3 * field);
  out->assign(count, elf_relocation{});
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned char* e = data.get() + i * 3 * field;
    (*out)[i].offset = fetch_value(e, field);
    (*out)[i].info = fetch_value(e + field, field);
    (*out)[i].addend = fetch_value(e + 2 * field, field);
  }
  return true;
}

// Reverses the four bytes of the high word and swaps the two words: 0x0300000000000005, symbol 5
// with type 3, becomes 0x0000000500000003.
uint64_t mips64_le_info(uint64_t info) {
  uint64_t high = info >> 32;
  uint64_t reversed = ((high & 0xff) << 24) | ((high & 0xff00) << 8) | ((high >> 8) & 0xff00) |
                      ((high >> 24) & 0xff);
  return (info << 32) | reversed;
}

// Reads the program headers on demand. When no segment matches it warns and returns the address
// itself as the offset, so callers cannot tell a failure from the result.
uint64_t file_offset_of_address(FILE* file, uint64_t address, uint64_t size) {
  if (!read_program_headers(file)) {
    warn("Cannot interpret virtual addresses without program headers.\n");
    return address;
  }
  for (const elf_program_header& p : program_headers) {
    if (p.type != PT_LOAD) continue;
    // The lower bound is rounded down to the segment's alignment, the upper one ends with the
    // bytes present in the file. With vaddr 0x401234, offset 0x1234 and alignment 0x1000, address
    // 0x401200 is accepted: the subtraction wraps, but adding the offset brings it back to 0x1200.
    if (address >= (p.vaddr & -p.align) && address + size <= p.vaddr + p.filesz)
      return address - p.vaddr + p.offset;
  }
  warn("Virtual address 0x%x not located in any PT_LOAD segment.\n", lo32(address));
  return address;
}

// Leaves *offset untouched when it returns false.
bool locate_address(uint64_t address, uint64_t size, uint64_t* offset) {
  // There is no stream to read them from here, so the headers must have been loaded before.
  if (!have_program_headers) return false;
  for (const elf_program_header& p : program_headers) {
    if (p.type != PT_LOAD) continue;
    if (address >= (p.vaddr & -p.align) && address + size <= p.vaddr + p.filesz) {
      *offset = address - p.vaddr + p.offset;
      return true;
    }
  }
  return false;
}

// The comparison is unsigned and comes before the cast, so a huge index from a damaged file gives
// -1 as well.
int64_t section_at(uint64_t index) {
  return index < section_headers.size() ? static_cast<int64_t>(index) : -1;
}

// Never returns null, so the result can be printed or used as a key directly. A real name points
// into string_table and lasts only as long as that table.
const char* section_name(const elf_section_header& section) {
  if (section_headers.empty()) return "<none>";
  if (section.name >= string_table_length || string_table == nullptr) return "<corrupt>";
  return reinterpret_cast<const char*>(string_table.get()) + section.name;
}

const char* section_name_at(uint64_t position) {
  if (position >= section_headers.size()) return "<corrupt>";
  return section_name(section_headers[position]);
}

// Builds the index at the first lookup, so the string table must be loaded by then. The pointer
// returned is into section_headers and ends with the next read or release of them.
const elf_section_header* section_by_name(const char* name) {
  if (section_headers.empty()) return nullptr;
  if (!section_name_index_built) {
    section_name_index.clear();
    section_name_index.reserve(section_headers.size());
    // emplace keeps an existing key, so among sections of the same name the first one is found.
    for (size_t i = 0; i < section_headers.size(); ++i)
      section_name_index.emplace(section_name(section_headers[i]), i);
    section_name_index_built = true;
  }
  auto found = section_name_index.find(name);
  if (found == section_name_index.end()) return nullptr;
  return &section_headers[found->second];
}

// The name index depends on the string table, which is read after the headers.
void reset_section_name_index() {
  // Emptied right away and not at the next build, as its keys may point into a table that is gone.
  section_name_index.clear();
  section_name_index_built = false;
}

void free_object_state() {
  section_headers.clear();
  section_headers.shrink_to_fit();
  have_section_headers = false;
  string_table.reset();
  string_table_length = 0;
  program_headers.clear();
  // Without this, read_program_headers would return early and the next object would be shown
  // without its segments.
  have_program_headers = false;
  dynamic_symbols.clear();
  dynamic_symbols.shrink_to_fit();
  // process_dynamic_section looks for symbols only when this is 0 and the vector is empty, so both
  // are reset together.
  num_dynamic_syms = 0;
  dynamic_strings.reset();
  dynamic_strings_length = 0;
  symtab_shndx_position = -1;
  have_section_zero = false;
  reset_section_name_index();
}

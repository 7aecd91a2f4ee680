// Tektronix extended hex files: '%' records carrying data blocks, section ranges and
// symbols. Reading walks every record once and keeps the data bytes in a sparse store
// addressed by 8 KiB chunk and 32-byte block; writing puts out the store as 32-byte data
// records, then the sections, the symbols and the end record. Defines the `tekhex` target
// vector.

#include <cstdio>
#include <cstring>
#include <string>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/formats/address_top.h"
#include "mox/formats/simple_vector.h"
#include "mox/state.h"
#include "mox/symbol.h"
#include "mox/targets.h"
#include "mox/formats/text_reader.h"
#include "support/char_class.h"

namespace {

constexpr mox_vma chunk_size = 8192;
constexpr mox_vma block_size = 32;
constexpr int blocks_per_chunk = chunk_size / block_size;

// Values of characters in the record checksum.
constexpr std::array<uint8_t, 256> make_char_values() {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  t['$'] = 36;
  t['%'] = 37;
  t['.'] = 38;
  t['_'] = 39;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 40);
  return t;
}
constexpr std::array<uint8_t, 256> tekhex_char_values = make_char_values();

// 32 bytes of the store and which of them were given.
struct tekhex_block {
  uint8_t bytes[block_size];
  uint32_t present;
};

// An 8 KiB stretch of addresses: the unit whose creation order fixes the output order.
struct tekhex_chunk {
  mox_vma base;
  tekhex_chunk* next;
  uint32_t blocks[blocks_per_chunk / 32];  // which blocks hold a given byte
};

// Open-addressing map from a 32-bit key to a pool record, itself in the descriptor's pool.
struct tekhex_slot {
  uint32_t key;
  void* value;
};
struct tekhex_map {
  tekhex_slot* slots;
  uint32_t mask;
  uint32_t used;
};

struct tekhex_symbol_record {
  mox_symbol symbol;
  tekhex_symbol_record* previous;
};

struct tekhex_format_data {
  void* unused_list;
  int type;
  tekhex_symbol_record* newest_symbol;
  tekhex_chunk* newest_chunk;
  tekhex_map chunks;  // by base / 8192
  tekhex_map blocks;  // by address / 32
};

tekhex_format_data* data_of(mox_descriptor& d) {
  return static_cast<tekhex_format_data*>(d.private_data);
}

uint32_t slot_of(uint32_t key, uint32_t mask) { return (key * 2654435761u) & mask; }

void* map_find(const tekhex_map& map, uint32_t key) {
  if (map.slots == nullptr) return nullptr;
  for (uint32_t i = slot_of(key, map.mask);; i = (i + 1) & map.mask) {
    if (map.slots[i].value == nullptr) return nullptr;
    if (map.slots[i].key == key) return map.slots[i].value;
  }
}

bool map_insert(mox_descriptor& d, tekhex_map& map, uint32_t key, void* value) {
  if (map.slots == nullptr || 2 * (map.used + 1) > map.mask + 1) {
    uint32_t size = map.slots == nullptr ? 64 : 2 * (map.mask + 1);
    auto* slots = static_cast<tekhex_slot*>(mox_alloc_zeroed_array(&d, size, sizeof(tekhex_slot)));
    if (slots == nullptr) return false;
    // The old array stays in the pool: growth by doubling keeps that below the live size.
    for (uint32_t i = 0; map.slots != nullptr && i <= map.mask; ++i) {
      if (map.slots[i].value == nullptr) continue;
      uint32_t j = slot_of(map.slots[i].key, size - 1);
      while (slots[j].value != nullptr) j = (j + 1) & (size - 1);
      slots[j] = map.slots[i];
    }
    map.slots = slots;
    map.mask = size - 1;
  }
  uint32_t i = slot_of(key, map.mask);
  while (map.slots[i].value != nullptr) i = (i + 1) & map.mask;
  map.slots[i] = {key, value};
  ++map.used;
  return true;
}

tekhex_chunk* tekhex_chunk_for(mox_descriptor& d, mox_vma address) {
  tekhex_format_data* fd = data_of(d);
  mox_vma base = address & ~(chunk_size - 1);
  if (auto* chunk = static_cast<tekhex_chunk*>(map_find(fd->chunks, base / chunk_size))) {
    return chunk;
  }
  auto* chunk = mox_alloc_object<tekhex_chunk>(&d);
  if (chunk == nullptr || !map_insert(d, fd->chunks, base / chunk_size, chunk)) return nullptr;
  chunk->base = base;
  chunk->next = fd->newest_chunk;
  fd->newest_chunk = chunk;
  return chunk;
}

bool insert_byte(mox_descriptor& d, mox_vma address, uint8_t value) {
  tekhex_format_data* fd = data_of(d);
  auto* block = static_cast<tekhex_block*>(map_find(fd->blocks, address / block_size));
  if (block == nullptr) {
    tekhex_chunk* chunk = tekhex_chunk_for(d, address);
    block = mox_alloc_object<tekhex_block>(&d);
    if (chunk == nullptr || block == nullptr ||
        !map_insert(d, fd->blocks, address / block_size, block)) {
      return false;
    }
    unsigned index = (address % chunk_size) / block_size;
    chunk->blocks[index / 32] |= 1u << (index % 32);
  }
  unsigned offset = address % block_size;
  block->bytes[offset] = value;
  block->present |= 1u << offset;
  return true;
}

uint8_t stored_byte(mox_descriptor& d, mox_vma address) {
  auto* block = static_cast<tekhex_block*>(map_find(data_of(d)->blocks, address / block_size));
  if (block == nullptr) return 0;
  unsigned offset = address % block_size;
  return (block->present >> offset) & 1 ? block->bytes[offset] : 0;
}

bool is_hex(int c) { return c >= 0 && char_has_class(c, CHAR_XDIGIT); }

// A cursor over the data characters of one record.
struct field_cursor {
  const char* p;
  const char* end;
};

// A length or digit count: one hexadecimal digit, 0 meaning 16.
bool tekhex_get_length(field_cursor& c, unsigned* length) {
  if (c.p >= c.end || !is_hex(static_cast<unsigned char>(*c.p))) return false;
  *length = hex_digit_values[static_cast<unsigned char>(*c.p++)];
  if (*length == 0) *length = 16;
  return true;
}

// A number as written, up to 16 digits.
bool tekhex_get_wide_value(field_cursor& c, uint64_t* value) {
  unsigned digits;
  if (!tekhex_get_length(c, &digits)) return false;
  if (static_cast<size_t>(c.end - c.p) < digits) return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < digits; ++i) {
    int ch = static_cast<unsigned char>(*c.p++);
    if (!is_hex(ch)) return false;
    v = (v << 4) | hex_digit_values[ch];
  }
  *value = v;
  return true;
}

// A number taken as an address: its low 32 bits.
bool tekhex_get_value(field_cursor& c, mox_vma* value) {
  uint64_t v;
  if (!tekhex_get_wide_value(c, &v)) return false;
  *value = static_cast<mox_vma>(v);
  return true;
}

bool tekhex_get_name(field_cursor& c, std::string* name) {
  unsigned length;
  if (!tekhex_get_length(c, &length)) return false;
  if (static_cast<size_t>(c.end - c.p) < length) return false;
  name->assign(c.p, length);
  c.p += length;
  return true;
}

char* pool_copy(mox_descriptor& d, const std::string& text) {
  auto* copy = static_cast<char*>(mox_alloc(&d, text.size() + 1));
  if (copy != nullptr) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool section_record(mox_descriptor& d, field_cursor& c) {
  std::string name;
  if (!tekhex_get_name(c, &name)) return false;
  mox_section* s = mox_get_section_by_name(&d, name.c_str());
  if (s == nullptr) {
    // The standard sections' names (absolute symbols are written under "*ABS*") give the
    // shared standard sections.
    char* copy = pool_copy(d, name);
    if (copy == nullptr) return false;
    s = mox_get_or_make_section(&d, copy);
    if (s == nullptr) return false;
  }
  const bool shared = s->owner != &d;
  while (c.p < c.end) {
    char kind = *c.p++;
    switch (kind) {
      case '1': {
        // The end of a section that reaches the top is 0x100000000, which needs all its
        // bits; a range beyond the top is no section of a 32-bit address space.
        uint64_t start, end;
        if (!tekhex_get_wide_value(c, &start) || !tekhex_get_wide_value(c, &end) ||
            end < start || end > mox_address_space_end || start >= mox_address_space_end) {
          return false;
        }
        if (shared) break;  // a standard section's range is not the file's to set
        s->vma = static_cast<mox_vma>(start);
        s->lma = static_cast<mox_vma>(start);
        s->size = static_cast<mox_size>(end - start);
        s->flags = SEC_CONTENTS | SEC_LOAD | SEC_ALLOC;
        break;
      }
      case '0': case '2': case '3': case '4': case '6': case '7': case '8': {
        std::string symbol_name;
        mox_vma address;
        if (!tekhex_get_name(c, &symbol_name) || !tekhex_get_value(c, &address)) return false;
        auto* record = mox_alloc_object<tekhex_symbol_record>(&d);
        char* copy = pool_copy(d, symbol_name);
        if (record == nullptr || copy == nullptr) return false;
        record->symbol.owner = &d;
        record->symbol.name = copy;
        record->symbol.section = s;
        record->symbol.flags = kind <= '4' ? SYM_GLOBAL : SYM_LOCAL;
        record->symbol.value = address - s->vma;
        tekhex_format_data* fd = data_of(d);
        record->previous = fd->newest_symbol;
        fd->newest_symbol = record;
        ++d.symbol_count;
        d.flags |= FILE_HAS_SYMBOLS;
        break;
      }
      default:
        // No kind of entry: the rest of the record cannot be read.
        c.p = c.end;
        break;
    }
  }
  return true;
}

bool first_phase(mox_descriptor& d, char type, field_cursor& c) {
  if (type == '6') {
    // Data past the top of the 32-bit address space would wrap to address 0 in the store:
    // such a record is no data of this file.
    uint64_t address;
    if (!tekhex_get_wide_value(c, &address)) return false;
    while (c.end - c.p >= 2 && is_hex(static_cast<unsigned char>(c.p[0])) &&
           is_hex(static_cast<unsigned char>(c.p[1]))) {
      if (address >= mox_address_space_end) return false;
      uint8_t byte = static_cast<uint8_t>(hex_digit_values[static_cast<unsigned char>(c.p[0])] * 16 +
                                          hex_digit_values[static_cast<unsigned char>(c.p[1])]);
      if (!insert_byte(d, static_cast<mox_vma>(address), byte)) return false;
      ++address;
      c.p += 2;
    }
    return true;
  }
  if (type == '3') return section_record(d, c);
  return true;
}

bool pass_over(mox_descriptor& d) {
  mox_text_reader r;
  mox_text_reader_start(&r, &d, 0);
  char head[5];
  char data[256];
  for (;;) {
    int c;
    do c = mox_text_reader_get(&r);
    while (c != '%' && c != mox_text_end);
    if (c == mox_text_end) return !r.failed;
    if (mox_text_reader_read(&r, head, 5) != 5) break;
    if (!is_hex(static_cast<unsigned char>(head[0])) ||
        !is_hex(static_cast<unsigned char>(head[1]))) {
      return true;
    }
    unsigned length = hex_digit_values[static_cast<unsigned char>(head[0])] * 16u +
                      hex_digit_values[static_cast<unsigned char>(head[1])];
    if (length < 5) break;
    if (mox_text_reader_read(&r, data, length - 5) != length - 5) break;
    field_cursor cursor = {data, data + (length - 5)};
    if (!first_phase(d, head[2], cursor)) break;
  }
  // A failed read keeps its reason; anything else is a file of another format.
  if (r.failed) return false;
  if (mox_get_error() != MOX_ERROR_MEMORY_EXHAUSTED) mox_set_error(MOX_ERROR_WRONG_FORMAT);
  return false;
}

// ---- writing ----

constexpr char upper_digits[] = "0123456789ABCDEF";

// Addresses take at most 8 digits; the end of a section that reaches the top takes 9.
void tekhex_put_number(std::string& out, uint64_t value) {
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  out.push_back(upper_digits[digits & 15]);
  for (int i = digits - 1; i >= 0; --i) out.push_back(upper_digits[(value >> (4 * i)) & 15]);
}

void tekhex_put_name(std::string& out, const char* name) {
  size_t length = name != nullptr ? strlen(name) : 0;
  if (length == 0) {
    out += "1$";
    return;
  }
  if (length > 16) length = 16;
  out.push_back(upper_digits[length & 15]);
  out.append(name, length);
}

bool out(mox_descriptor& d, char type, const std::string& data) {
  // Two length digits count the data and the five characters before it.
  if (data.size() > 255 - 5) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  std::string line = "%";
  unsigned length = static_cast<unsigned>(data.size() + 5);
  line.push_back(upper_digits[(length >> 4) & 15]);
  line.push_back(upper_digits[length & 15]);
  line.push_back(type);
  unsigned sum = 0;
  for (size_t i = 1; i < line.size(); ++i) sum += tekhex_char_values[static_cast<unsigned char>(line[i])];
  for (char c : data) sum += tekhex_char_values[static_cast<unsigned char>(c)];
  line.push_back(upper_digits[(sum >> 4) & 15]);
  line.push_back(upper_digits[sum & 15]);
  line += data;
  line.push_back('\n');
  return mox_write(line.data(), static_cast<int64_t>(line.size()), &d) ==
         static_cast<int64_t>(line.size());
}

char symbol_type_char(char letter) {
  switch (letter) {
    case 'A': return '2';
    case 'a': return '6';
    case 'T': return '3';
    case 't': return '7';
    case 'D': case 'B': case 'O': return '4';
    case 'd': case 'b': case 'o': return '8';
    default: return 0;
  }
}

// Whether the format has a record for the symbol: none for common or undefined ones.
bool symbol_writable(mox_symbol* symbol) {
  char letter = mox_symbol_class_letter(symbol);
  return letter != 'C' && letter != 'U';
}

// Creates, in the order the format has always made them, the chunks that cover the loadable
// sections, so the data records come out in that order.
bool make_section_chunks(mox_descriptor& d) {
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_LOAD)) continue;
    uint64_t end = static_cast<uint64_t>(s->vma) + s->size;
    for (uint64_t a = s->vma & ~static_cast<uint64_t>(chunk_size - 1); a < end;
         a += chunk_size - 1) {
      if (tekhex_chunk_for(d, static_cast<mox_vma>(a)) == nullptr) return false;
    }
  }
  return true;
}

// A section that is neither loaded nor allocated (comments, attributes, debugging data)
// has no place among the addresses the format describes: its bytes and its range are left
// out, as the other address-image formats leave such sections out.
bool occupies_addresses(const mox_section& s) { return (s.flags & (SEC_LOAD | SEC_ALLOC)) != 0; }

bool copy_section_bytes(mox_descriptor& d, mox_section& s, uint8_t* buffer,
                        mox_file_offset offset, mox_size count, bool get) {
  mox_vma address = s.vma + static_cast<mox_vma>(offset);
  for (mox_size i = 0; i < count; ++i, ++address) {
    if (get) {
      buffer[i] = stored_byte(d, address);
    } else if (buffer[i] != 0 && !insert_byte(d, address, buffer[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool tekhex_init_object(mox_descriptor& d) {
  auto* fd = mox_alloc_object<tekhex_format_data>(&d);
  if (fd == nullptr) return false;
  fd->type = 1;
  d.private_data = fd;
  return true;
}

const mox_target_vector* tekhex_recognize(mox_descriptor& d) {
  char first[4];
  if (!mox_text_read_leading_bytes(d, first, 4)) return nullptr;
  if (first[0] != '%' ||
      !is_hex(static_cast<unsigned char>(first[1])) ||
      !is_hex(static_cast<unsigned char>(first[2])) ||
      !is_hex(static_cast<unsigned char>(first[3]))) {
    return nullptr;
  }
  mox_saved_state saved{};
  if (!mox_state_save(&d, &saved)) return nullptr;
  saved.marker = mox_alloc(&d, 1);
  uint32_t old_symbol_count = d.symbol_count;
  d.symbol_count = 0;
  if (saved.marker == nullptr || !tekhex_init_object(d) || !pass_over(d)) {
    mox_state_restore(&d, &saved);
    d.symbol_count = old_symbol_count;
    return nullptr;
  }
  mox_state_discard(&d, &saved);
  return d.target;
}

bool tekhex_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                                 mox_file_offset offset, mox_size count) {
  if (!occupies_addresses(s) || data_of(d) == nullptr) return false;
  return copy_section_bytes(d, s, static_cast<uint8_t*>(destination), offset, count, true);
}

bool tekhex_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                 mox_file_offset offset, mox_size count) {
  if (!occupies_addresses(s)) return true;
  if (data_of(d) == nullptr) return false;
  if (!d.output_started && !make_section_chunks(d)) return false;
  return copy_section_bytes(d, s, static_cast<uint8_t*>(const_cast<void*>(data)), offset,
                            count, false);
}

bool tekhex_write_object_contents(mox_descriptor& d) {
  tekhex_format_data* fd = data_of(d);
  if (fd == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // Every range is checked before the first record, sections without contents too; bytes
  // of a section that passes the top went to wrapped addresses of the store, never written.
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (occupies_addresses(*s) && !mox_output_fits_address_space(d, *s, s->vma, s->size)) {
      return false;
    }
  }
  // So is every symbol: the format has no record for a common or undefined one, and an
  // output refused after its first records would be half written.
  for (uint32_t i = 0; d.output_symbols != nullptr && i < d.symbol_count; ++i) {
    mox_symbol* symbol = d.output_symbols[i];
    if (symbol != nullptr && !symbol_writable(symbol)) {
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      return false;
    }
  }
  std::string record;
  for (tekhex_chunk* chunk = fd->newest_chunk; chunk != nullptr; chunk = chunk->next) {
    for (int index = 0; index < blocks_per_chunk; ++index) {
      if (!((chunk->blocks[index / 32] >> (index % 32)) & 1)) continue;
      mox_vma address = chunk->base + index * block_size;
      auto* block = static_cast<tekhex_block*>(map_find(fd->blocks, address / block_size));
      if (block == nullptr || block->present == 0) continue;
      record.clear();
      tekhex_put_number(record, address);
      for (mox_vma i = 0; i < block_size; ++i) {
        uint8_t byte = (block->present >> i) & 1 ? block->bytes[i] : 0;
        record.push_back(upper_digits[byte >> 4]);
        record.push_back(upper_digits[byte & 15]);
      }
      if (!out(d, '6', record)) return false;
    }
  }
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if (!occupies_addresses(*s)) continue;
    record.clear();
    tekhex_put_name(record, s->name);
    record.push_back('1');
    tekhex_put_number(record, s->vma);
    tekhex_put_number(record, uint64_t{s->vma} + s->size);
    if (!out(d, '3', record)) return false;
  }
  for (uint32_t i = 0; d.output_symbols != nullptr && i < d.symbol_count; ++i) {
    mox_symbol* symbol = d.output_symbols[i];
    if (symbol == nullptr) continue;
    char letter = mox_symbol_class_letter(symbol);
    if (letter == '?') continue;
    char type = symbol_type_char(letter);
    if (type == 0) continue;  // a class the format has no code for
    record.clear();
    // A copied symbol still points at its input section: name and address come from the
    // section it went to, so that symbols move with their section's data.
    mox_section* s = symbol->section;
    mox_vma offset = 0;
    if (s != nullptr && s->output_section != nullptr) {
      offset = s->output_offset;
      s = s->output_section;
    }
    tekhex_put_name(record, s != nullptr ? s->name : nullptr);
    record.push_back(type);
    tekhex_put_name(record, symbol->name);
    tekhex_put_number(record, symbol->value + offset + (s != nullptr ? s->vma : 0));
    if (!out(d, '3', record)) return false;
  }
  static const char end_record[] = "%0781010\n";
  return mox_write(end_record, sizeof end_record - 1, &d) ==
         static_cast<int64_t>(sizeof end_record - 1);
}

int32_t tekhex_header_size(mox_descriptor&, bool) { return 0; }

int64_t tekhex_symbol_table_bound(mox_descriptor& d) {
  return (static_cast<int64_t>(d.symbol_count) + 1) * static_cast<int64_t>(sizeof(mox_symbol*));
}

int32_t tekhex_read_symbol_table(mox_descriptor& d, mox_symbol** array) {
  tekhex_format_data* fd = data_of(d);
  uint32_t count = d.symbol_count;
  uint32_t i = count;
  for (tekhex_symbol_record* r = fd != nullptr ? fd->newest_symbol : nullptr;
       r != nullptr && i > 0; r = r->previous) {
    array[--i] = &r->symbol;
  }
  // Fewer records than counted: close the gap at the front.
  if (i > 0) {
    memmove(array, array + i, (count - i) * sizeof *array);
    count -= i;
  }
  array[count] = nullptr;
  return static_cast<int32_t>(count);
}

mox_symbol* tekhex_new_symbol(mox_descriptor& d) {
  auto* record = mox_alloc_object<tekhex_symbol_record>(&d);
  if (record == nullptr) return nullptr;
  record->symbol.owner = &d;
  return &record->symbol;
}

void tekhex_symbol_info(mox_descriptor&, mox_symbol* symbol, mox_symbol_info* info) {
  mox_fill_symbol_info(symbol, info);
}

void tekhex_print_symbol(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                         mox_print_symbol_kind kind) {
  switch (kind) {
    case MOX_PRINT_SYMBOL_NAME:
      fprintf(stream, "%s", symbol->name);
      break;
    case MOX_PRINT_SYMBOL_MORE:
      break;
    case MOX_PRINT_SYMBOL_ALL:
      mox_print_symbol_value_and_flags(&d, stream, symbol);
      fprintf(stream, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "",
              symbol->name);
      break;
  }
}

namespace {

constexpr mox_target_vector make_tekhex_vector() {
  mox_target_vector v = mox_make_simple_vector("tekhex", MOX_FLAVOUR_TEKHEX, 0x1bf, 0x177);
  v.recognize.object = tekhex_recognize;
  v.init_format.object = tekhex_init_object;
  v.write_contents.object = tekhex_write_object_contents;
  v.get_section_contents = tekhex_get_section_contents;
  v.symbol_table_bound = tekhex_symbol_table_bound;
  v.read_symbol_table = tekhex_read_symbol_table;
  v.new_symbol = tekhex_new_symbol;
  v.print_symbol = tekhex_print_symbol;
  v.symbol_info = tekhex_symbol_info;
  v.set_architecture = mox_default_set_architecture;
  v.set_section_contents = tekhex_set_section_contents;
  v.header_size = tekhex_header_size;
  v.reloc_table_bound = mox_fail_minus_one;
  v.read_relocs = mox_fail_minus_one;
  return v;
}

}  // namespace

constinit const mox_target_vector tekhex_vec = make_tekhex_vector();

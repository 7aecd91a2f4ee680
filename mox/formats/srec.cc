// Motorola S-record files: reading every run of contiguous data records into one section
// (with the symbol lines of the symbol variant), and writing loadable sections as data
// records in address order. Defines the `srec` and `symbolsrec` target vectors.

#include "mox/formats/srec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Reads in two passes and writes in two steps. Recognition walks the file once and notes each
// run's address, size and file position; the bytes are decoded when a section's contents are first
// requested, then cached in the section's private data. For output, `srec_set_section_contents`
// copies data into a chunk list and widens the record type as needed, and the write-contents call
// sorts the chunks and emits the records. Both directions share the `srec_format_data` held in the
// descriptor's private data, so `srec_init_object` has to run first.
unsigned int mox_srec_record_length = 16;
// Looked at when contents are stored, not when the file is written, so it must be set before the
// first `srec_set_section_contents` call to affect the output.
int mox_srec_force_s3 = 0;

namespace {

// One stored piece of output: a private copy of the bytes passed to a single
// `srec_set_section_contents` call, linked in call order.
struct srec_chunk {
  srec_chunk* next;
  uint8_t* data;
  // Load address of the first byte, taken from the section's `lma` and not its `vma`.
  mox_vma address;
  mox_size size;
};

// A symbol as found in the file. `srec_read_symbol_table` later turns the list into `mox_symbol`
// objects.
struct srec_listed_symbol {
  srec_listed_symbol* next;
  const char* name;
  mox_vma value;
};

// Per-descriptor state: the chunk list and `data_type` serve writing, the symbol list and
// `symbols` serve reading. Both lists keep a tail pointer so that appending preserves order
// without a walk.
struct srec_format_data {
  srec_chunk* first_chunk;
  srec_chunk* last_chunk;
  // Starts at 1 and only grows, because all data records of a file are written with the same type.
  int data_type;  // 1, 2 or 3
  srec_listed_symbol* first_symbol;
  srec_listed_symbol* last_symbol;
  // Null until the symbol table is first read, then kept so that later calls hand out the same
  // objects.
  mox_symbol* symbols;
};

// Null if no S-record state was set up, which the write and symbol table paths check for.
srec_format_data* data_of(mox_descriptor& d) { return static_cast<srec_format_data*>(d.private_data); }

// The sign test keeps negative values, which are not characters, away from the class lookup.
bool is_hex(int c) { return c >= 0 && char_has_class(c, CHAR_XDIGIT); }

// Both characters must already be known to be hexadecimal digits. "1F" gives 1 * 16 + 15 = 31.
unsigned hex_byte(const char* p) {
  return hex_digit_values[static_cast<unsigned char>(p[0])] * 16u +
         hex_digit_values[static_cast<unsigned char>(p[1])];
}

// Address bytes of a record type, or 0 for types without an address of interest.
int address_bytes(int type) {
  // End records 9, 8 and 7 have the same address widths as data records 1, 2 and 3.
  switch (type) {
    case '1': case '9': return 2;
    case '2': case '8': return 3;
    case '3': case '7': return 4;
    default: return 0;
  }
}

// Reports an unexpected character, or the end of input where a character was needed.
void srec_report_char(mox_descriptor& d, unsigned line, int c, bool error_flag) {
  if (c == mox_text_end) {
    // After a failed read the error code already holds the real reason, so truncation is set only
    // for a plain end of input.
    if (!error_flag) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return;
  }
  char image[8];
  mox_text_char_image(c, image);
  mox_error_handler("%B:%d: Unexpected character `%s' in S-record file\n", &d,
                    static_cast<int>(line), image);
  mox_set_error(MOX_ERROR_BAD_VALUE);
}

// Checks that `count` characters are hexadecimal digits; reports the first that is not.
bool all_hex(mox_descriptor& d, unsigned line, const char* p, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!is_hex(static_cast<unsigned char>(p[i]))) {
      srec_report_char(d, line, static_cast<unsigned char>(p[i]), false);
      return false;
    }
  }
  return true;
}

// The most significant byte comes first: "1234" with two bytes gives (0x12 << 8) | 0x34 = 0x1234.
// The digits must have been checked beforehand.
mox_vma read_address(const char* p, int bytes) {
  mox_vma value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | hex_byte(p + 2 * i);
  return value;
}

// Line ends are left out on purpose, so that skipping blanks cannot run on into the next line.
bool is_blank(int c) { return c == ' ' || c == '\t'; }

// One symbol line (after its leading space): one or more definitions.
bool read_symbol_line(mox_descriptor& d, mox_text_reader& r, unsigned* line) {
  srec_format_data* fd = data_of(d);
  for (;;) {
    int c = mox_text_reader_get(&r);
    while (is_blank(c)) c = mox_text_reader_get(&r);
    if (c == '\n') {
      ++*line;
      return true;
    }
    // The line is not counted here: the '\n' after the '\r' is left to `srec_walk_file`, which
    // counts it.
    if (c == '\r') return true;
    if (c == mox_text_end) {
      srec_report_char(d, *line, c, r.failed);
      return false;
    }
    std::string name;
    // Any white space ends the name, including a line end; a name with nothing after it is
    // recorded with value 0.
    while (c != mox_text_end && !char_has_class(c, CHAR_SPACE)) {
      name.push_back(static_cast<char>(c));
      c = mox_text_reader_get(&r);
    }
    if (c == mox_text_end) {
      srec_report_char(d, *line, c, r.failed);
      return false;
    }
    // The name is copied into the descriptor's storage because `name` is gone after this pass of
    // the loop.
    auto* copy = static_cast<char*>(mox_alloc(&d, name.size() + 1));
    auto* symbol = mox_alloc_object<srec_listed_symbol>(&d);
    if (copy == nullptr || symbol == nullptr) return false;
    memcpy(copy, name.c_str(), name.size() + 1);
    while (is_blank(c)) c = mox_text_reader_get(&r);
    // The '$' before the value is optional.
    if (c == '$') c = mox_text_reader_get(&r);
    mox_vma value = 0;
    // Digits accumulate from the left: "1f" gives 1, then (1 << 4) + 15 = 31.
    while (is_hex(c)) {
      value = (value << 4) + hex_digit_values[c];
      c = mox_text_reader_get(&r);
    }
    symbol->name = copy;
    symbol->value = value;
    if (fd->last_symbol != nullptr) fd->last_symbol->next = symbol;
    else fd->first_symbol = symbol;
    fd->last_symbol = symbol;
    ++d.symbol_count;

    // A blank after the value means another definition may follow on the same line.
    if (is_blank(c)) continue;
    if (c == '\n') {
      ++*line;
      return true;
    }
    if (c == '\r') return true;
    srec_report_char(d, *line, c, r.failed);
    return false;
  }
}

// Builds sections and the symbol list without keeping any data bytes. `current` is the section
// that the next data record may extend; it is null when no run is open.
bool srec_walk_file(mox_descriptor& d) {
  mox_text_reader r;
  mox_text_reader_start(&r, &d, 0);
  unsigned line = 1;
  mox_section* current = nullptr;
  // The count byte is at most 255, so the type, the two count digits and 2 * 255 body digits
  // always fit.
  char record[3 + 2 * 255];
  for (;;) {
    int c = mox_text_reader_get(&r);
    if (c == mox_text_end) break;
    // Symbol and '$' lines end the open run, so `decoded_section` meets neither of them between
    // the records of one section.
    if (c != 'S' && c != '\r' && c != '\n') current = nullptr;
    switch (c) {
      case '\n':
        ++line;
        break;
      case '\r':
        break;
      case '$':
        // The rest of a '$' line is skipped unread, which covers both the opening line with the
        // file name and the closing one.
        do c = mox_text_reader_get(&r);
        while (c != '\n' && c != mox_text_end);
        if (c == mox_text_end) {
          srec_report_char(d, line, c, r.failed);
          return false;
        }
        ++line;
        break;
      case ' ':
        if (!read_symbol_line(d, r, &line)) return false;
        break;
      case 'S': {
        // The 'S' has already been consumed, so one is subtracted to make the position point at
        // the record's start, where decoding begins again.
        mox_file_offset position = mox_text_reader_tell(&r) - 1;
        if (mox_text_reader_read(&r, record, 3) != 3) return false;
        if (!all_hex(d, line, record + 1, 2)) return false;
        unsigned count = hex_byte(record + 1);
        char* body = record + 3;
        // The count covers everything after itself, and each byte takes two digits.
        if (mox_text_reader_read(&r, body, 2 * count) != 2 * count) return false;
        int type = record[0];
        int bytes = address_bytes(type);
        // These types break the run: data after them starts a new section even if its address
        // follows on.
        if (type == '0' || type == '5') {
          current = nullptr;
          break;
        }
        // The run stays open here, and `decoded_section` passes over the same records so that both
        // passes agree.
        if (bytes == 0) break;  // records of other types are ignored
        if (count < static_cast<unsigned>(bytes) + 1) {
          // No room for the address and the checksum.
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        if (!all_hex(d, line, body, 2 * (count - 1))) return false;
        mox_vma address = read_address(body, bytes);
        // An end record supplies the start address and finishes the walk; nothing after it is
        // read.
        if (type >= '7') {
          d.start_address = address;
          return true;
        }
        // Address and checksum are taken off the count: an S1 record with count 0x13 holds 19 - 1
        // - 2 = 16 data bytes.
        mox_size size = count - 1 - bytes;
        // The sum is made in 64 bits so that it cannot wrap around to a small address and pass the
        // test.
        if (static_cast<uint64_t>(address) + size > mox_address_space_end) {
          mox_error_handler("%B:%d: data record runs past address 0xffffffff in S-record file",
                            &d, static_cast<int>(line));
          mox_set_error(MOX_ERROR_BAD_VALUE);
          return false;
        }
        // Compared without wrapping: a record at 0 does not continue a section that ends at
        // the top.
        if (current != nullptr &&
            address == static_cast<uint64_t>(current->vma) + current->size) {
          current->size += size;
          break;
        }
        char name[24];
        // Numbering starts from the current section count, so the first section is ".sec1".
        snprintf(name, sizeof name, ".sec%u", d.section_count + 1);
        auto* pooled = static_cast<char*>(mox_alloc(&d, strlen(name) + 1));
        if (pooled == nullptr) return false;
        memcpy(pooled, name, strlen(name) + 1);
        mox_section* s = mox_make_section_with_flags(&d, pooled, SEC_ALLOC | SEC_LOAD | SEC_CONTENTS);
        if (s == nullptr) return false;
        s->vma = address;
        s->lma = address;
        s->size = size;
        // `decoded_section` starts reading here, at the first record of the run.
        s->file_position = position;
        current = s;
        break;
      }
      default:
        srec_report_char(d, line, c, r.failed);
        return false;
    }
  }
  // Reaching the end of input without an end record is accepted, unless the reader stopped because
  // of a failure.
  return !r.failed;
}

// Tries the format on the descriptor and undoes the attempt if it fails, so that another target
// can be tried. The symbol count and start address are saved separately because the walk changes
// both.
const mox_target_vector* recognize_with_walk(mox_descriptor& d) {
  mox_saved_state saved{};
  if (!mox_state_save(&d, &saved)) return nullptr;
  saved.marker = mox_alloc(&d, 1);
  uint32_t old_symbol_count = d.symbol_count;
  mox_vma old_start = d.start_address;
  d.symbol_count = 0;
  // The format data must exist before the walk, since symbol lines are appended to it.
  if (saved.marker == nullptr || !srec_init_object(d) || !srec_walk_file(d)) {
    mox_state_restore(&d, &saved);
    d.symbol_count = old_symbol_count;
    d.start_address = old_start;
    return nullptr;
  }
  mox_state_discard(&d, &saved);
  if (d.symbol_count > 0) d.flags |= FILE_HAS_SYMBOLS;
  return d.target;
}

// Decodes a section's records into one buffer, once.
uint8_t* decoded_section(mox_descriptor& d, mox_section& s) {
  // The section's private data doubles as the cache; it is set only after a complete decode, so a
  // failed attempt is repeated on the next call.
  if (s.private_data != nullptr) return static_cast<uint8_t*>(s.private_data);
  // An empty section still gets one byte, because a null result means failure to the callers.
  auto* buffer = static_cast<uint8_t*>(mox_alloc_zeroed(&d, s.size == 0 ? 1 : s.size));
  if (buffer == nullptr) return nullptr;
  mox_text_reader r;
  mox_text_reader_start(&r, &d, s.file_position);
  char record[3 + 2 * 255];
  mox_size done = 0;
  while (done < s.size) {
    int c = mox_text_reader_get(&r);
    if (c == '\r' || c == '\n') continue;
    if (c != 'S') break;  // the file no longer holds what was scanned: stop here
    if (mox_text_reader_read(&r, record, 3) != 3) break;
    if (!is_hex(static_cast<unsigned char>(record[1])) ||
        !is_hex(static_cast<unsigned char>(record[2]))) {
      break;
    }
    unsigned count = hex_byte(record + 1);
    if (mox_text_reader_read(&r, record + 3, 2 * count) != 2 * count) break;
    int bytes = address_bytes(record[0]);
    if (bytes == 0) continue;  // a record of a type the scan passed over, inside the run
    if (record[0] < '1' || record[0] > '3' || count < static_cast<unsigned>(bytes) + 1) break;
    // Each record must start exactly where the decoded bytes end, as it did when the section was
    // built.
    if (read_address(record + 3, bytes) != s.vma + done) break;
    mox_size size = count - 1 - bytes;
    // If the file has changed, a record may be longer than the space left; the cut keeps the copy
    // inside the buffer.
    if (size > s.size - done) size = s.size - done;
    for (mox_size i = 0; i < size; ++i) {
      buffer[done + i] = static_cast<uint8_t>(hex_byte(record + 3 + 2 * (bytes + i)));
    }
    done += size;
  }
  // Nothing is made up for bytes that could not be read: a read that failed keeps its reason
  // in the error code; records that end before the section does, or no longer follow it, are
  // a file that changed since it was scanned.
  if (r.failed || done != s.size) {
    if (!r.failed) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    mox_release(&d, buffer);
    return nullptr;
  }
  s.private_data = buffer;
  return buffer;
}

// Chunks in address order; chunks at equal addresses keep the order they were given in.
std::vector<srec_chunk*> chunks_in_order(srec_format_data* fd) {
  std::vector<srec_chunk*> chunks;
  for (srec_chunk* c = fd->first_chunk; c != nullptr; c = c->next) chunks.push_back(c);
  // Only this vector of pointers is sorted; the linked list keeps its call order.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const srec_chunk* a, const srec_chunk* b) { return a->address < b->address; });
  return chunks;
}

// A short write counts as failure.
bool write_text(mox_descriptor& d, const std::string& text) {
  return mox_write(text.data(), static_cast<int64_t>(text.size()), &d) ==
         static_cast<int64_t>(text.size());
}

// Formats one record in a local buffer and writes it in a single call. `type` is a number here,
// not a digit character; the address width follows from it.
bool srec_put_record(mox_descriptor& d, int type, mox_vma address, const uint8_t* data,
                     size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  int bytes = 0;
  switch (type) {
    case 0: case 1: case 9: bytes = 2; break;
    case 2: case 8: bytes = 3; break;
    case 3: case 7: bytes = 4; break;
  }
  // The count byte counts the address, the data and the checksum: a record holds no more.
  if (size > 255u - 1u - static_cast<unsigned>(bytes)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  char line[4 + 2 * 255 + 2];
  char* p = line;
  *p++ = 'S';
  *p++ = static_cast<char>('0' + type);
  // The count digits are filled in at `line[2]` and `line[3]` once the length is known.
  p += 2;  // the count goes here
  unsigned sum = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    unsigned byte = (address >> (8 * i)) & 0xff;
    sum += byte;
    *p++ = digits[byte >> 4];
    *p++ = digits[byte & 15];
  }
  for (size_t i = 0; i < size; ++i) {
    sum += data[i];
    *p++ = digits[data[i] >> 4];
    *p++ = digits[data[i] & 15];
  }
  unsigned count = static_cast<unsigned>(bytes + size + 1);
  sum += count;
  line[2] = digits[(count >> 4) & 15];
  line[3] = digits[count & 15];
  // The checksum is the complement of the low byte of the sum of count, address and data. An S9
  // record for address 0 has count 3 and sum 3, so it ends in FC: "S9030000FC".
  unsigned check = ~sum & 0xff;
  *p++ = digits[check >> 4];
  *p++ = digits[check & 15];
  *p++ = '\r';
  *p++ = '\n';
  int64_t length = p - line;
  return mox_write(line, length, &d) == length;
}

// Writes one "  name $value" line per symbol between two "$$" lines, a form `srec_walk_file` reads
// back. Local labels, debugging symbols and entries without a name are left out.
bool write_symbol_block(mox_descriptor& d) {
  const char* file_name = d.file_name != nullptr ? d.file_name : "";
  if (!write_text(d, std::string("$$ ") + file_name + "\r\n")) return false;
  for (uint32_t i = 0; i < d.symbol_count; ++i) {
    mox_symbol* symbol = d.output_symbols != nullptr ? d.output_symbols[i] : nullptr;
    if (symbol == nullptr || symbol->name == nullptr) continue;
    if (mox_is_local_label(&d, symbol) || (symbol->flags & SYM_DEBUGGING)) continue;
    mox_vma value = symbol->value;
    if (mox_section* s = symbol->section) {
      mox_section* out = s->output_section != nullptr ? s->output_section : s;
      // Symbol values are relative to their section, so the output section's load address and the
      // offset within it are added: value 4, offset 0x20 and `lma` 0x1000 give 0x1024.
      value += out->lma + s->output_offset;
    }
    char hex[16];
    snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
    if (!write_text(d, std::string("  ") + symbol->name + " $" + hex + "\r\n")) return false;
  }
  return write_text(d, "$$ \r\n");
}

bool srec_put_file(mox_descriptor& d, bool with_symbols) {
  srec_format_data* fd = data_of(d);
  if (fd == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // The block has to come first, as `symbolsrec_recognize` looks for "$$" at the start. With no
  // symbols the output is the same as for plain `srec`.
  if (with_symbols && d.symbol_count > 0 && !write_symbol_block(d)) return false;

  const char* file_name = d.file_name != nullptr ? d.file_name : "";
  size_t name_length = strlen(file_name);
  // The header record carries at most the first 40 characters of the file name.
  if (name_length > 40) name_length = 40;
  if (!srec_put_record(d, 0, 0, reinterpret_cast<const uint8_t*>(file_name), name_length)) {
    return false;
  }

  uint32_t octets = mox_octets_per_byte(&d);
  if (octets == 0) octets = 1;
  for (srec_chunk* chunk : chunks_in_order(fd)) {
    if (mox_srec_record_length == 0) mox_srec_record_length = 1;
    // This is the room left by the count byte: type 1 allows 252 data bytes and type 3 allows 250,
    // the same limits `srec_put_record` enforces.
    unsigned longest = 253u - static_cast<unsigned>(fd->data_type);
    if (mox_srec_record_length > longest) mox_srec_record_length = longest;
    mox_size written = 0;
    // Splits the chunk into records: 40 bytes at 0x1000 with length 16 become 16, 16 and 8 bytes
    // at 0x1000, 0x1010 and 0x1020, given one octet per byte.
    while (written < chunk->size) {
      mox_size take = chunk->size - written;
      if (take > mox_srec_record_length) take = mox_srec_record_length;
      // `written` counts octets while addresses count target bytes: with two octets per byte, 16
      // written octets advance the address by 8.
      mox_vma address = chunk->address + written / octets;
      if (!srec_put_record(d, fd->data_type, address, chunk->data + written, take)) return false;
      written += take;
    }
  }

  // The end record carries the start address: it grows beyond what the data needs when the
  // start address does not fit.
  int end_type = fd->data_type;
  if (d.start_address > 0xffffff) end_type = 3;
  else if (d.start_address > 0xffff && end_type < 2) end_type = 2;
  // Data types 1, 2 and 3 pair with end types 9, 8 and 7. A start address of 0x12345 with type 1
  // data raises `end_type` to 2 and gives an S8 record.
  return srec_put_record(d, 10 - end_type, d.start_address, nullptr, 0);
}

}  // namespace

bool srec_init_object(mox_descriptor& d) {
  auto* fd = mox_alloc_object<srec_format_data>(&d);
  if (fd == nullptr) return false;
  // Begin with the narrowest type; stored data can only widen it. The list code expects the other
  // fields to start as null.
  fd->data_type = 1;
  d.private_data = fd;
  return true;
}

const mox_target_vector* srec_recognize(mox_descriptor& d) {
  char first[4];
  if (!mox_text_read_leading_bytes(d, first, 4)) return nullptr;
  // An 'S' alone could begin ordinary text, so the type and both count digits are checked as well
  // before the full walk.
  if (first[0] != 'S' || !is_hex(static_cast<unsigned char>(first[1])) ||
      !is_hex(static_cast<unsigned char>(first[2])) ||
      !is_hex(static_cast<unsigned char>(first[3]))) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  return recognize_with_walk(d);
}

const mox_target_vector* symbolsrec_recognize(mox_descriptor& d) {
  char first[2];
  if (!mox_text_read_leading_bytes(d, first, 2)) return nullptr;
  if (first[0] != '$' || first[1] != '$') {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  return recognize_with_walk(d);
}

bool srec_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                               mox_file_offset offset, mox_size count) {
  // Decoding comes before the other checks, so even a request for zero bytes fails if the section
  // cannot be read.
  uint8_t* buffer = decoded_section(d, s);
  if (buffer == nullptr) return false;
  if (count == 0) return true;
  // Subtracting `count` from the size, once it is known to fit, avoids an overflow that `offset +
  // count` could have.
  if (offset < 0 || count > s.size || offset > static_cast<mox_file_offset>(s.size - count)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  memcpy(destination, buffer + offset, count);
  return true;
}

bool srec_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                               mox_file_offset offset, mox_size count) {
  srec_format_data* fd = data_of(d);
  // Sections that are not both allocated and loaded have no place in the output; their data is
  // dropped and success is reported.
  if (count == 0 || (s.flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD)) return true;
  if (fd == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  uint64_t start = static_cast<uint64_t>(s.lma) + static_cast<uint64_t>(offset);
  if (!mox_output_fits_address_space(d, s, start, count)) return false;
  auto* chunk = mox_alloc_object<srec_chunk>(&d);
  auto* copy = static_cast<uint8_t*>(mox_alloc(&d, count));
  if (chunk == nullptr || copy == nullptr) return false;
  // The caller's buffer may be reused after the call, while the records are written much later, so
  // the bytes are copied.
  memcpy(copy, data, count);
  chunk->data = copy;
  chunk->address = static_cast<mox_vma>(start);
  chunk->size = count;
  // The address of the last byte decides the type: two bytes at 0xffff end at 0x10000 and need
  // type 2. `count` is not zero here, so the subtraction cannot wrap.
  uint64_t last = start + count - 1;
  if (mox_srec_force_s3) {
    fd->data_type = 3;
  } else if (last <= 0xffff) {
    // the type stays
  } else if (last <= 0xffffff && fd->data_type != 3) {
    fd->data_type = 2;
  } else {
    fd->data_type = 3;
  }
  if (fd->last_chunk != nullptr) fd->last_chunk->next = chunk;
  else fd->first_chunk = chunk;
  fd->last_chunk = chunk;
  return true;
}

bool srec_write_object_contents(mox_descriptor& d) { return srec_put_file(d, false); }
bool symbolsrec_write_object_contents(mox_descriptor& d) { return srec_put_file(d, true); }

bool srec_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code) {
  // An unknown architecture is accepted here because the records have no place to store one.
  if (arch_code == MOX_ARCH_UNKNOWN) {
    mox_set_architecture_record(&d, &mox_unknown_architecture);
    return true;
  }
  return mox_default_set_architecture(d, arch_code, machine_code);
}

int32_t srec_header_size(mox_descriptor&, bool) { return 0; }

int64_t srec_symbol_table_bound(mox_descriptor& d) {
  // One extra entry is reserved for the null pointer that ends the array.
  return (static_cast<int64_t>(d.symbol_count) + 1) * static_cast<int64_t>(sizeof(mox_symbol*));
}

int32_t srec_read_symbol_table(mox_descriptor& d, mox_symbol** array) {
  srec_format_data* fd = data_of(d);
  uint32_t count = d.symbol_count;
  if (fd == nullptr) {
    array[0] = nullptr;
    return 0;
  }
  if (fd->symbols == nullptr && count > 0) {
    auto* symbols =
        static_cast<mox_symbol*>(mox_alloc_zeroed_array(&d, count, sizeof(mox_symbol)));
    if (symbols == nullptr) return -1;
    uint32_t i = 0;
    for (srec_listed_symbol* l = fd->first_symbol; l != nullptr && i < count; l = l->next, ++i) {
      // The file gives plain addresses with no section, so symbols are made global and placed in
      // the absolute section.
      symbols[i] = {&d, l->name, l->value, SYM_GLOBAL, mox_absolute_section(), {nullptr}};
    }
    count = i;
    fd->symbols = symbols;
  }
  // The array receives pointers into the cached block, which belongs to the descriptor, so the
  // caller must not free the symbols.
  for (uint32_t i = 0; i < count; ++i) array[i] = &fd->symbols[i];
  array[count] = nullptr;
  return static_cast<int32_t>(count);
}

void srec_symbol_info(mox_descriptor&, mox_symbol* symbol, mox_symbol_info* info) {
  mox_fill_symbol_info(symbol, info);
}

void srec_print_symbol(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                       mox_print_symbol_kind kind) {
  if (kind == MOX_PRINT_SYMBOL_NAME) {
    fprintf(stream, "%s", symbol->name);
    return;
  }
  mox_print_symbol_value_and_flags(&d, stream, symbol);
  fprintf(stream, " %-5s %s", symbol->section != nullptr ? symbol->section->name : "",
          symbol->name);
}

namespace {

// Fills the slots marked "own" in the common table. The two S-record targets differ just in name,
// recognizer and writer, which are therefore parameters.
constexpr mox_target_vector make_srec_vector(const char* name, mox_recognize_fn recognize,
                                             mox_descriptor_bool_fn write) {
  mox_target_vector v = mox_make_simple_vector(name, MOX_FLAVOUR_SREC, 0x1bf, 0x177);
  v.recognize.object = recognize;
  v.init_format.object = srec_init_object;
  v.write_contents.object = write;
  v.get_section_contents = srec_get_section_contents;
  v.symbol_table_bound = srec_symbol_table_bound;
  v.read_symbol_table = srec_read_symbol_table;
  v.print_symbol = srec_print_symbol;
  v.symbol_info = srec_symbol_info;
  v.set_architecture = srec_set_architecture;
  v.set_section_contents = srec_set_section_contents;
  v.header_size = srec_header_size;
  return v;
}

}  // namespace

// `constinit` makes the compiler reject the table if it cannot be built at compile time, so it is
// ready before any run-time initialization.
constinit const mox_target_vector srec_vec =
    make_srec_vector("srec", srec_recognize, srec_write_object_contents);
constinit const mox_target_vector symbolsrec_vec =
    make_srec_vector("symbolsrec", symbolsrec_recognize, symbolsrec_write_object_contents);

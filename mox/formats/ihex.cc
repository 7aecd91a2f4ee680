// Intel hex files: reading (with checksums, segment and linear base records) every run of
// contiguous data records into one section, and writing loadable sections as data records
// of at most 16 bytes with the base records their addresses need. Defines the `ihex` target
// vector.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/formats/address_top.h"
#include "mox/formats/simple_vector.h"
#include "mox/state.h"
#include "mox/targets.h"
#include "mox/formats/text_reader.h"
#include "support/char_class.h"

namespace {

// Converts between Intel hex text and sections in memory. On reading, ihex_recognize checks the
// first nine characters, then ihex_walk_file verifies every record up to the end record and
// creates sections that hold only an address, a size and a file position;
// ihex_get_section_contents decodes the bytes on the first request and keeps them in the section.
// On writing, ihex_set_section_contents only queues copies as chunks in the descriptor's private
// data, and ihex_write_object_contents later sorts them and puts out all the records.
// ihex_init_object must therefore have run before either writing step.
struct ihex_chunk {
  ihex_chunk* next;
  uint8_t* data;
  mox_vma address;
  mox_size size;
};

// Head and tail of the chunk list. Both are null until the first chunk is queued, and the tail
// makes each append constant time.
struct ihex_format_data {
  ihex_chunk* first_chunk;
  ihex_chunk* last_chunk;
};

ihex_format_data* data_of(mox_descriptor& d) { return static_cast<ihex_format_data*>(d.private_data); }

// Negative values are refused before the class lookup. Callers holding a plain char cast it to
// unsigned char first, so that a byte of 0x80 or more does not arrive as a negative number.
bool is_hex(int c) { return c >= 0 && char_has_class(c, CHAR_XDIGIT); }

// Joins two digits, high one first: "3A" gives 3 * 16 + 10 = 58. The digits are not checked here.
unsigned hex_byte(const char* p) {
  return hex_digit_values[static_cast<unsigned char>(p[0])] * 16u +
         hex_digit_values[static_cast<unsigned char>(p[1])];
}

void ihex_report_char(mox_descriptor& d, unsigned line, int c, bool error_flag) {
  if (c == mox_text_end) {
    if (!error_flag) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
    return;
  }
  char image[8];
  mox_text_char_image(c, image);
  mox_error_handler("%B:%d: unexpected character `%s' in Intel Hex file", &d,
                    static_cast<int>(line), image);
  mox_set_error(MOX_ERROR_BAD_VALUE);
}

// Stops at the first character that is not a hex digit and reports that one, so the message names
// the exact culprit. The bad value error is already set when this returns false.
bool all_hex(mox_descriptor& d, unsigned line, const char* p, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!is_hex(static_cast<unsigned char>(p[i]))) {
      ihex_report_char(d, line, static_cast<unsigned char>(p[i]), false);
      return false;
    }
  }
  return true;
}

// Returns false in every case so that a caller can report and fail in one statement. The format
// must take the descriptor and then an unsigned line number, in that order.
bool bad_value(const char* format, mox_descriptor& d, unsigned line) {
  mox_error_handler(format, &d, line);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// Scans the records once, checking each in full before acting on it. Sections made before a bad
// record are left in place on failure; ihex_recognize restores the saved state.
bool ihex_walk_file(mox_descriptor& d) {
  mox_text_reader r;
  mox_text_reader_start(&r, &d, 0);
  mox_vma start = 0;
  mox_vma segment_base = 0;
  mox_vma linear_base = 0;
  mox_section* current = nullptr;
  unsigned line = 1;
  char head[8];
  // Sized for the largest count a record can state: 255 data bytes as digit pairs, plus the two
  // checksum digits.
  char body[2 * 255 + 2];
  uint8_t bytes[256];
  for (;;) {
    int c = mox_text_reader_get(&r);
    if (c == mox_text_end) break;
    if (c == '\r') continue;
    // Only the line feed advances the line number, so a CR LF pair counts as one line.
    if (c == '\n') {
      ++line;
      continue;
    }
    if (c != ':') {
      ihex_report_char(d, line, c, r.failed);
      return false;
    }
    // The colon has already been consumed, so one is subtracted. ihex_read_section starts at this
    // position and expects to meet the colon again.
    mox_file_offset position = mox_text_reader_tell(&r) - 1;
    if (mox_text_reader_read(&r, head, 8) != 8) return false;
    if (!all_hex(d, line, head, 8)) return false;
    unsigned count = hex_byte(head);
    unsigned address = hex_byte(head + 2) << 8 | hex_byte(head + 4);
    unsigned type = hex_byte(head + 6);
    size_t body_size = 2 * count + 2;
    if (mox_text_reader_read(&r, body, body_size) != body_size) return false;
    if (!all_hex(d, line, body, body_size)) return false;
    unsigned sum = count + (address >> 8) + (address & 0xff) + type;
    for (unsigned i = 0; i < count; ++i) {
      bytes[i] = static_cast<uint8_t>(hex_byte(body + 2 * i));
      sum += bytes[i];
    }
    unsigned stored = hex_byte(body + 2 * count);
    // The checksum is the two's complement of the low byte of the sum. For :0300300002337A1E the
    // bytes before it add up to 0xE2, and 0x100 - 0xE2 = 0x1E. The outer mask turns 0x100 into 0
    // when the sum's low byte is 0.
    unsigned computed = (0x100 - (sum & 0xff)) & 0xff;
    if (computed != stored) {
      mox_error_handler("%B:%u: bad checksum in Intel Hex file (expected %u, found %u)", &d,
                        line, computed, stored);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }

    switch (type) {
      case 0: {
        // Without wrapping: the bases and the record address together can pass the top.
        uint64_t at = uint64_t{segment_base} + linear_base + address;
        if (count > 0 && at + count > mox_address_space_end) {
          return bad_value("%B:%u: data record runs past address 0xffffffff in Intel Hex file",
                           d, line);
        }
        // A record that starts exactly where the current section ends extends it: with vma 0x100
        // and size 16, a record at 0x110 joins. Any other address opens a new section, unless the
        // record is empty.
        if (current != nullptr && uint64_t{current->vma} + current->size == at) {
          current->size += count;
        } else if (count > 0) {
          char name[24];
          snprintf(name, sizeof name, ".sec%u", d.section_count + 1);
          // The name is built in a local buffer, so the section is given a copy allocated from the
          // descriptor.
          auto* pooled = static_cast<char*>(mox_alloc(&d, strlen(name) + 1));
          if (pooled == nullptr) return false;
          memcpy(pooled, name, strlen(name) + 1);
          mox_section* s =
              mox_make_section_with_flags(&d, pooled, SEC_CONTENTS | SEC_LOAD | SEC_ALLOC);
          if (s == nullptr) return false;
          s->vma = static_cast<mox_vma>(at);
          s->lma = static_cast<mox_vma>(at);
          s->size = count;
          s->file_position = position;
          current = s;
        }
        break;
      }
      case 1:
        // The end record's own address serves as the start address only when no earlier record
        // gave a nonzero one. Scanning stops here, so whatever follows in the file is not looked
        // at.
        if (start == 0) start = address;
        d.start_address = start;
        return true;
      case 2:
        if (count != 2) {
          return bad_value("%B:%u: bad extended address record length in Intel Hex file", d,
                           line);
        }
        // The two bytes are a paragraph number: 10 00 gives 0x1000 << 4 = 0x10000. The linear base
        // is not cleared, as both bases are added to each record address.
        segment_base = (static_cast<mox_vma>(bytes[0]) << 8 | bytes[1]) << 4;
        // Ending the section here, even if the next data continues at the same address, keeps each
        // section a run of data records alone. ihex_read_section fails on any other record type it
        // meets before the section is full.
        current = nullptr;
        break;
      case 3:
        if (count != 4) {
          return bad_value("%B:%u: bad extended start address length in Intel Hex file", d,
                           line);
        }
        // Segment and offset combine as in real mode: 10 00 23 45 gives 0x10000 + 0x2345 =
        // 0x12345.
        start += ((static_cast<mox_vma>(bytes[0]) << 8 | bytes[1]) << 4) +
                 (static_cast<mox_vma>(bytes[2]) << 8 | bytes[3]);
        current = nullptr;
        break;
      case 4:
        if (count != 2) {
          return bad_value("%B:%u: bad extended linear address record length in Intel Hex file",
                           d, line);
        }
        // The two bytes are the upper half of the address: 08 00 gives 0x08000000.
        linear_base = (static_cast<mox_vma>(bytes[0]) << 8 | bytes[1]) << 16;
        current = nullptr;
        break;
      case 5:
        if (count == 2) {
          start += (static_cast<mox_vma>(bytes[0]) << 8 | bytes[1]) << 16;
        } else if (count == 4) {
          // Four bytes hold a complete address, so this replaces an earlier start value, where the
          // two-byte form adds to it.
          start = static_cast<mox_vma>(bytes[0]) << 24 | static_cast<mox_vma>(bytes[1]) << 16 |
                  static_cast<mox_vma>(bytes[2]) << 8 | bytes[3];
        } else {
          return bad_value("%B:%u: bad extended linear start address length in Intel Hex file",
                           d, line);
        }
        current = nullptr;
        break;
      default:
        mox_error_handler("%B:%u: unrecognized ihex type %u in Intel Hex file", &d, line, type);
        mox_set_error(MOX_ERROR_BAD_VALUE);
        return false;
    }
  }
  // Input without an end record is accepted as long as no read failed. The start address is stored
  // before that test, which is one reason ihex_recognize puts the old one back on failure.
  d.start_address = start;
  return !r.failed;
}

// Decodes a section from its first record until s.size bytes are filled; the buffer must hold that
// many. Checksums are skipped over, not compared, because ihex_walk_file verified them.
bool ihex_read_section(mox_descriptor& d, mox_section& s, uint8_t* buffer) {
  mox_text_reader r;
  mox_text_reader_start(&r, &d, s.file_position);
  char head[8];
  char body[2 * 255];
  mox_size done = 0;
  for (;;) {
    int c = mox_text_reader_get(&r);
    if (c == '\r' || c == '\n') continue;
    if (c != ':') break;  // the end of input, or the file no longer holds what was scanned
    if (mox_text_reader_read(&r, head, 8) != 8) break;
    if (!std::all_of(head, head + 8, [](char h) { return is_hex(static_cast<unsigned char>(h)); })) {
      break;
    }
    unsigned count = hex_byte(head);
    // The scan closes a section at every base or start record, so a type other than data cannot
    // belong to this one.
    if (hex_byte(head + 6) != 0) {
      mox_error_handler("%B: internal error in ihex_read_section", &d);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    if (mox_text_reader_read(&r, body, 2 * count) != 2 * count) break;
    // Clamped to the room left so that a record longer than expected cannot write past the buffer.
    // done never exceeds s.size, so the subtraction does not wrap.
    mox_size take = count < s.size - done ? count : s.size - done;
    for (mox_size i = 0; i < take; ++i) buffer[done + i] = static_cast<uint8_t>(hex_byte(body + 2 * i));
    done += take;
    if (done == s.size) return true;
    char checksum[2];
    if (mox_text_reader_read(&r, checksum, 2) != 2) break;
  }
  // A read that failed keeps its own reason: the file's contents are not at fault.
  if (r.failed) return false;
  mox_error_handler("%B: bad section length in ihex_read_section", &d);
  mox_set_error(MOX_ERROR_BAD_VALUE);
  return false;
}

// Formats one complete line, checksum included, and writes it with a single call; a short write
// counts as failure. data may be null when count is 0.
bool ihex_put_record(mox_descriptor& d, unsigned count, unsigned address, unsigned type,
                     const uint8_t* data) {
  static const char digits[] = "0123456789ABCDEF";
  // The count is one byte and the address two: a record holds no more.
  if (count > 255 || address > 0xffff) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // Room for the colon, eight header digits, 255 data bytes as digit pairs, two checksum digits
  // and CR LF.
  char line[1 + 8 + 2 * 255 + 4];
  char* p = line;
  *p++ = ':';
  // Emits only the low eight bits of its argument, which is why the address can be passed unmasked
  // for its low byte.
  auto put = [&](unsigned byte) {
    *p++ = digits[(byte >> 4) & 15];
    *p++ = digits[byte & 15];
  };
  unsigned sum = count + ((address >> 8) & 0xff) + (address & 0xff) + type;
  put(count);
  put(address >> 8);
  put(address);
  put(type);
  for (unsigned i = 0; i < count; ++i) {
    put(data[i]);
    sum += data[i];
  }
  put((0x100 - (sum & 0xff)) & 0xff);
  *p++ = '\r';
  *p++ = '\n';
  int64_t length = p - line;
  return mox_write(line, length, &d) == length;
}

}  // namespace

bool ihex_init_object(mox_descriptor& d) {
  auto* fd = mox_alloc_object<ihex_format_data>(&d);
  if (fd == nullptr) return false;
  d.private_data = fd;
  return true;
}

// Claims a file only if all its records up to the end record parse. The cheap look at the leading
// characters comes first, so most other files are turned away before any state is saved.
const mox_target_vector* ihex_recognize(mox_descriptor& d) {
  char first[9];
  if (!mox_text_read_leading_bytes(d, first, 9)) return nullptr;
  // A colon, then count, address and type as eight digits; the type pair starts at index 7 and
  // must be 0 to 5.
  if (first[0] != ':' ||
      !std::all_of(first + 1, first + 9,
                   [](char c) { return is_hex(static_cast<unsigned char>(c)); }) ||
      hex_byte(first + 7) > 5) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  mox_saved_state saved{};
  if (!mox_state_save(&d, &saved)) return nullptr;
  saved.marker = mox_alloc(&d, 1);
  mox_vma old_start = d.start_address;
  if (saved.marker == nullptr || !ihex_init_object(d) || !ihex_walk_file(d)) {
    mox_state_restore(&d, &saved);
    d.start_address = old_start;
    return nullptr;
  }
  mox_state_discard(&d, &saved);
  return d.target;
}

bool ihex_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                               mox_file_offset offset, mox_size count) {
  // The whole section is decoded once, whatever range is asked for, and later calls copy from that
  // buffer. On failure the buffer is released and the field stays null, so a later call tries
  // again.
  if (s.private_data == nullptr) {
    auto* buffer = static_cast<uint8_t*>(mox_alloc_zeroed(&d, s.size == 0 ? 1 : s.size));
    if (buffer == nullptr) return false;
    if (!ihex_read_section(d, s, buffer)) {
      mox_release(&d, buffer);
      return false;
    }
    s.private_data = buffer;
  }
  if (count == 0) return true;
  // Testing count against the size first keeps s.size - count from wrapping. With size 16 and
  // count 4, the highest offset allowed is 12.
  if (offset < 0 || count > s.size || offset > static_cast<mox_file_offset>(s.size - count)) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  memcpy(destination, static_cast<uint8_t*>(s.private_data) + offset, count);
  return true;
}

bool ihex_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                               mox_file_offset offset, mox_size count) {
  // Only sections that are both allocated and loaded reach the output; for others the call
  // succeeds and queues nothing.
  if (count == 0 || (s.flags & (SEC_ALLOC | SEC_LOAD)) != (SEC_ALLOC | SEC_LOAD)) return true;
  ihex_format_data* fd = data_of(d);
  if (fd == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  // Added in 64 bits, so a sum past the 32-bit top is seen by the check that follows instead of
  // wrapping to a low address.
  uint64_t start = static_cast<uint64_t>(s.lma) + static_cast<uint64_t>(offset);
  if (!mox_output_fits_address_space(d, s, start, count)) return false;
  auto* chunk = mox_alloc_object<ihex_chunk>(&d);
  auto* copy = static_cast<uint8_t*>(mox_alloc(&d, count));
  if (chunk == nullptr || copy == nullptr) return false;
  // The bytes are written out only in ihex_write_object_contents, so the chunk needs its own copy
  // rather than the caller's pointer.
  memcpy(copy, data, count);
  chunk->data = copy;
  chunk->address = static_cast<mox_vma>(start);
  chunk->size = count;
  // Kept in the order given; the writer sorts them by address.
  if (fd->last_chunk != nullptr) fd->last_chunk->next = chunk;
  else fd->first_chunk = chunk;
  fd->last_chunk = chunk;
  return true;
}

bool ihex_write_object_contents(mox_descriptor& d) {
  ihex_format_data* fd = data_of(d);
  if (fd == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  std::vector<ihex_chunk*> chunks;
  for (ihex_chunk* c = fd->first_chunk; c != nullptr; c = c->next) chunks.push_back(c);
  // Equal addresses keep their order: a later chunk goes after the earlier ones.
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const ihex_chunk* a, const ihex_chunk* b) { return a->address < b->address; });

  // These mirror the bases a reader holds at this point. At most one of them is nonzero, and while
  // both are 0, addresses up to 0xffff need no base record.
  uint64_t segment_base = 0;
  uint64_t linear_base = 0;
  for (const ihex_chunk* chunk : chunks) {
    uint64_t address = chunk->address;
    const uint8_t* p = chunk->data;
    mox_size left = chunk->size;
    // Chunks that pass the top were refused when they were given; a base record could not
    // reach their last bytes.
    if (address + left > mox_address_space_end) {
      mox_set_error(MOX_ERROR_NONREPRESENTABLE_SECTION);
      return false;
    }
    while (left > 0) {
      unsigned n = left < 16 ? left : 16;
      // Chunks in address order may still overlap, so a chunk can start below the base an
      // earlier one left behind: that needs a new base as much as an address above it.
      uint64_t base = segment_base + linear_base;
      // A data record carries a 16-bit offset, so the current base reaches only from base to base
      // + 0xffff.
      if (address < base || address > base + 0xffff) {
        if (address <= 0xfffff) {
          // A reader adds both bases together, so the linear one must be reset to 0 before a
          // segment base takes over.
          if (linear_base != 0) {
            uint8_t zero[2] = {0, 0};
            if (!ihex_put_record(d, 2, 0, 4, zero)) return false;
            linear_base = 0;
          }
          // Addresses up to 0xfffff use a segment base: 0x12345 gives base 0x10000, written as
          // bytes 10 00, and the data record then carries 0x2345.
          segment_base = address & 0xf0000;
          uint8_t base[2] = {static_cast<uint8_t>((address & 0xf0000) >> 12), 0};
          if (!ihex_put_record(d, 2, 0, 2, base)) return false;
        } else {
          if (segment_base != 0) {
            uint8_t zero[2] = {0, 0};
            if (!ihex_put_record(d, 2, 0, 2, zero)) return false;
            segment_base = 0;
          }
          // Higher addresses use a linear base made of the upper 16 bits: 0x08001234 gives bytes
          // 08 00 and record address 0x1234.
          linear_base = address & ~uint64_t{0xffff};
          uint8_t base[2] = {static_cast<uint8_t>(address >> 24),
                             static_cast<uint8_t>(address >> 16)};
          if (!ihex_put_record(d, 2, 0, 4, base)) return false;
        }
      }
      uint64_t record_address = address - segment_base - linear_base;
      // Cuts the record at the end of the 64 KiB window, since its offsets must not pass 0xffff.
      // At record address 0xfff8 only 8 of 16 bytes go out, and the next pass finds the address
      // above the window and writes a new base.
      if (record_address + n > 0x10000) n = static_cast<unsigned>(0x10000 - record_address);
      if (!ihex_put_record(d, n, static_cast<unsigned>(record_address), 0, p)) return false;
      address += n;
      p += n;
      left -= n;
    }
  }

  mox_vma start = d.start_address;
  // A start address of 0 is written as no record at all; reading such output back gives 0 again
  // through the end record's zero address.
  if (start != 0) {
    if (start <= 0xfffff) {
      // Mirrors the reader's type 3 case: 0x12345 becomes 10 00 23 45, with the top four bits in
      // the segment and the rest in the offset.
      uint8_t record[4] = {static_cast<uint8_t>((start & 0xf0000) >> 12), 0,
                           static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
      if (!ihex_put_record(d, 4, 0, 3, record)) return false;
    } else {
      uint8_t record[4] = {static_cast<uint8_t>(start >> 24), static_cast<uint8_t>(start >> 16),
                           static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start)};
      if (!ihex_put_record(d, 4, 0, 5, record)) return false;
    }
  }
  // The end record has no data, and its line is :00000001FF. It must come last, because
  // ihex_walk_file stops there.
  return ihex_put_record(d, 0, 0, 1, nullptr);
}

// An unknown architecture is accepted even when the default handler refuses it, as the records
// have no field that would name one.
bool ihex_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code) {
  if (mox_default_set_architecture(d, arch_code, machine_code)) return true;
  return arch_code == MOX_ARCH_UNKNOWN;
}

int32_t ihex_header_size(mox_descriptor&, bool) { return 0; }

namespace {

constexpr mox_target_vector make_ihex_vector() {
  mox_target_vector v = mox_make_simple_vector("ihex", MOX_FLAVOUR_IHEX, 0, 0x103);
  v.recognize.object = ihex_recognize;
  // The same routine gives a new output its empty chunk list and is called by ihex_recognize for
  // input.
  v.init_format.object = ihex_init_object;
  v.write_contents.object = ihex_write_object_contents;
  v.get_section_contents = ihex_get_section_contents;
  // The format carries no symbols, so both the table bound and the symbol count are zero.
  v.symbol_table_bound = mox_return_zero_long;
  v.read_symbol_table = mox_return_zero_long;
  v.print_symbol = mox_do_nothing;
  v.symbol_info = mox_do_nothing;
  v.is_local_label = mox_fail_invalid_operation;
  v.read_compact_symbols = mox_fail_minus_one;
  v.compact_to_symbol = mox_null_invalid_operation;
  v.set_architecture = ihex_set_architecture;
  v.set_section_contents = ihex_set_section_contents;
  v.header_size = ihex_header_size;
  return v;
}

}  // namespace

// constinit makes the compiler reject any initializer that would have to run at startup, so the
// table is complete before dynamic initialization begins.
constinit const mox_target_vector ihex_vec = make_ihex_vector();

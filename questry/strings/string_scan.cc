// The character scanner. Streams are read through a buffer of our own, so that scanning a
// large file costs little more than reading it.
#include "questry/strings/string_scan.h"

#include <cinttypes>
#include <cstdlib>
#include <vector>

#include "support/char_class.h"

int min_string_length = -1;
char char_encoding = 's';
int char_width = 1;
int print_file_names = 0;
int print_offsets = 0;
int offset_radix = 8;

namespace {

struct char_source {
  const uint8_t* bytes;
  size_t count;
  FILE* stream;
  std::vector<uint8_t> buffer;
  size_t position = 0;
  size_t filled = 0;
  int64_t offset;
};

// Next byte of memory, then of the stream; -1 at the end.
inline int next_byte(char_source& source) {
  if (source.count != 0) {
    source.count--;
    source.offset++;
    return *source.bytes++;
  }
  if (source.stream == nullptr) return -1;
  if (source.position == source.filled) {
    source.filled = std::fread(source.buffer.data(), 1, source.buffer.size(), source.stream);
    source.position = 0;
    if (source.filled == 0) return -1;
  }
  source.offset++;
  return source.buffer[source.position++];
}

// The next character, or -1 at the end. A 32-bit value of all ones reads as 0 so that it is
// never taken for the end.
int64_t read_encoded_char(char_source& source) {
  uint8_t b[4];
  for (int i = 0; i < char_width; i++) {
    int c = next_byte(source);
    if (c < 0) return -1;
    b[i] = static_cast<uint8_t>(c);
  }
  uint32_t value;
  switch (char_encoding) {
    case 'b':
      value = uint32_t{b[0]} << 8 | b[1];
      break;
    case 'l':
      value = uint32_t{b[1]} << 8 | b[0];
      break;
    case 'B':
      value = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      break;
    case 'L':
      value = uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
      break;
    default:
      value = b[0];
      break;
  }
  if (value == 0xffffffffu) value = 0;
  return value;
}

// Values are compared unsigned, so a 32-bit character with its top bit set is never taken
// for a small one.
inline bool is_printable(int64_t c) {
  if (c < 0 || c >= 256) return false;
  if (c == '\t') return true;
  if (char_class_table[static_cast<size_t>(c)] & CHAR_PRINT) return true;
  return char_encoding == 'S' && c >= 128;
}

void print_offset(int64_t start) {
  switch (offset_radix) {
    case 10:
      std::printf("%7" PRId64 " ", start);
      break;
    case 16:
      std::printf("%7" PRIx64 " ", start);
      break;
    default:
      std::printf("%7" PRIo64 " ", start);
      break;
  }
}

}  // namespace

void print_printable_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                             size_t count, const uint8_t* bytes) {
  char_source source{bytes, count, stream, {}, 0, 0, offset};
  if (stream != nullptr) source.buffer.resize(size_t{1} << 16);
  const size_t wanted = static_cast<size_t>(min_string_length);
  std::vector<char> collected(wanted + 1);

  for (;;) {
    if (stop != 0 && source.offset >= stop) return;
    int64_t start = source.offset;
    size_t have = 0;
    while (have < wanted) {
      int64_t c = read_encoded_char(source);
      if (c < 0) return;
      if (!is_printable(c)) {
        have = 0;
        start = source.offset;
        continue;
      }
      collected[have++] = static_cast<char>(c);
    }

    if (print_file_names) std::printf("%s: ", name);
    if (print_offsets) print_offset(start);
    std::fwrite(collected.data(), 1, have, stdout);
    bool at_end = false;
    for (;;) {
      int64_t c = read_encoded_char(source);
      if (c < 0) {
        at_end = true;
        break;
      }
      if (!is_printable(c)) break;
      std::putchar(static_cast<int>(c));
    }
    std::putchar('\n');
    // With a minimum of 0 a string needs no characters, so the end must stop the scan here
    // or empty lines would follow without end.
    if (at_end) return;
  }
}

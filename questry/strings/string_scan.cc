// The character scanner for every encoding, and the choice of the fast one-byte scanner where
// it gives the same strings. Streams are read through a buffer of our own.
#include "questry/strings/string_scan.h"

#include <string>
#include <vector>

#include "questry/strings/byte_runs.h"
#include "questry/strings/stream_block.h"
#include "questry/strings/string_output.h"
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
  int read_error = 0;  // errno of a failed read, which ends the stream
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
    source.filled = read_stream_block(source.stream, source.buffer.data(), source.buffer.size(),
                                      &source.read_error);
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

}  // namespace

int print_printable_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                            size_t count, const uint8_t* bytes) {
  if (char_width == 1 && min_string_length > 0 && stop == 0) {
    return scan_byte_strings(print_file_names ? name : nullptr, print_offsets ? offset_radix : 0,
                             char_encoding == 'S', static_cast<size_t>(min_string_length),
                             stream, offset, count, bytes, stdout, byte_read_size);
  }
  return scan_encoded_strings(name, stream, offset, stop, count, bytes, stdout);
}

int scan_encoded_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                         size_t count, const uint8_t* bytes, FILE* out_stream) {
  char_source source{bytes, count, stream, {}, 0, 0, offset};
  if (stream != nullptr) source.buffer.resize(size_t{1} << 16);
  const size_t wanted = static_cast<size_t>(min_string_length);
  // Grown as characters come rather than sized to the minimum up front: a large minimum
  // then costs memory only for input that has such long runs.
  std::string collected;
  string_output out(out_stream, print_file_names ? name : nullptr,
                    print_offsets ? offset_radix : 0);

  for (;;) {
    if (stop != 0 && source.offset >= stop) return source.read_error;
    int64_t start = source.offset;
    collected.clear();
    int64_t first = -2;  // with a minimum of 0: the character read to see that one follows
    if (wanted == 0) {
      // A string of no characters at the very end is not printed: without this check the
      // end would give empty lines without end.
      first = read_encoded_char(source);
      if (first < 0) return source.read_error;
    }
    while (collected.size() < wanted) {
      int64_t c = read_encoded_char(source);
      if (c < 0) return source.read_error;
      if (!is_printable(c)) {
        collected.clear();
        start = source.offset;
        continue;
      }
      collected += static_cast<char>(c);
    }

    out.head(start);
    out.append(collected.data(), collected.size());
    for (;;) {
      int64_t c = first != -2 ? first : read_encoded_char(source);
      first = -2;
      if (c < 0 || !is_printable(c)) break;
      out.put(static_cast<char>(c));
    }
    out.put('\n');
  }
}

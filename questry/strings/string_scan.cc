// The character scanner. Streams are read through a buffer of our own, so that scanning a
// large file costs little more than reading it.
#include "questry/strings/string_scan.h"

#include <cinttypes>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/char_class.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

}  // namespace

namespace {

// Output of the scanners, collected and written in large pieces.
struct output_buffer {
  std::string text;
  output_buffer() { text.reserve(size_t{1} << 20); }
  ~output_buffer() { flush(); }
  void flush() {
    std::fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
  }
  void maybe_flush() {
    if (text.size() >= (size_t{1} << 19)) flush();
  }
};

void append_offset(std::string& out, int64_t value) {
  char digits[32];
  int length = 0;
  uint64_t v = static_cast<uint64_t>(value);
  const unsigned radix = offset_radix == 10 ? 10 : offset_radix == 16 ? 16 : 8;
  do {
    digits[length++] = "0123456789abcdef"[v % radix];
    v /= radix;
  } while (v != 0);
  for (int i = length; i < 7; i++) out += ' ';
  while (length > 0) out += digits[--length];
  out += ' ';
}

void append_header(std::string& out, const char* name, int64_t start) {
  if (print_file_names) {
    out += name;
    out += ": ";
  }
  if (print_offsets) append_offset(out, start);
}

// Where the next byte of bytes[i, n) whose printability is `want` lies (n when none). Sixteen
// bytes at a time where the host has SSE2; the table decides the rest.
size_t find_next(const bool* printable, bool eight_bit, const uint8_t* bytes, size_t i, size_t n,
                 bool want) {
#ifdef __SSE2__
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i tab = _mm_set1_epi8(0x09);
  const __m128i minus_one = _mm_set1_epi8(-1);
  while (i + 16 <= n) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // As signed bytes: below 0x20 are the control bytes and, unless 8-bit bytes count as
    // printable, every byte of 128 and above.
    __m128i low = _mm_cmpgt_epi8(space, b);
    if (eight_bit) low = _mm_and_si128(low, _mm_cmpgt_epi8(b, minus_one));
    __m128i bad = _mm_andnot_si128(_mm_cmpeq_epi8(b, tab), _mm_or_si128(low, _mm_cmpeq_epi8(b, del)));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(bad));
    if (want) mask = ~mask & 0xffffu;
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#else
  (void)eight_bit;
#endif
  while (i < n && printable[bytes[i]] != want) i++;
  return i;
}

// One-byte characters with a minimum of at least 1: a string is a run of printable bytes at
// least that long, and the byte that ends it is consumed. The scan works on whole blocks,
// carrying a run that is still too short, or already being printed, across block ends.
struct block_scanner {
  const char* name;
  bool printable[256];
  bool eight_bit;
  size_t wanted;
  output_buffer out;
  std::string pending;  // a run shorter than wanted
  int64_t run_start = 0;
  bool printing = false;

  void scan(const uint8_t* bytes, size_t n, int64_t base) {
    size_t i = 0;
    while (i < n) {
      // Between runs, nothing is collected: skip to the next printable byte.
      if (!printing && pending.empty()) {
        i = find_next(printable, eight_bit, bytes, i, n, true);
        if (i == n) break;
      }
      size_t j = find_next(printable, eight_bit, bytes, i, n, false);
      const char* run = reinterpret_cast<const char*>(bytes + i);
      if (printing) {
        out.text.append(run, j - i);
      } else {
        if (pending.empty()) run_start = base + static_cast<int64_t>(i);
        if (pending.size() + (j - i) >= wanted) {
          append_header(out.text, name, run_start);
          out.text += pending;
          out.text.append(run, j - i);
          pending.clear();
          printing = true;
        } else {
          pending.append(run, j - i);
        }
      }
      if (j == n) break;
      // bytes[j] is not printable: it ends the run and is consumed.
      if (printing) {
        out.text += '\n';
        out.maybe_flush();
      }
      printing = false;
      pending.clear();
      i = j + 1;
    }
    out.maybe_flush();
  }

  void finish() {
    if (printing) out.text += '\n';
    out.flush();
  }
};

void scan_bytes_in_blocks(const char* name, FILE* stream, int64_t offset, size_t count,
                          const uint8_t* bytes) {
  block_scanner scanner;
  scanner.name = name;
  scanner.wanted = static_cast<size_t>(min_string_length);
  for (int c = 0; c < 256; c++) scanner.printable[c] = is_printable(c);
  scanner.eight_bit = char_encoding == 'S';
  scanner.scan(bytes, count, offset);
  offset += static_cast<int64_t>(count);
  if (stream != nullptr) {
    std::vector<uint8_t> block(size_t{1} << 20);
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), stream)) != 0) {
      scanner.scan(block.data(), got, offset);
      offset += static_cast<int64_t>(got);
    }
  }
  scanner.finish();
}

}  // namespace

void print_printable_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                             size_t count, const uint8_t* bytes) {
  if (char_width == 1 && min_string_length > 0 && stop == 0) {
    scan_bytes_in_blocks(name, stream, offset, count, bytes);
    return;
  }
  char_source source{bytes, count, stream, {}, 0, 0, offset};
  if (stream != nullptr) source.buffer.resize(size_t{1} << 16);
  const size_t wanted = static_cast<size_t>(min_string_length);
  std::vector<char> collected(wanted + 1);
  output_buffer out;

  for (;;) {
    if (stop != 0 && source.offset >= stop) return;
    int64_t start = source.offset;
    size_t have = 0;
    int64_t first = -2;  // with a minimum of 0: the character read to see that one follows
    if (wanted == 0) {
      // A string of no characters at the very end is not printed: without this check the
      // end would give empty lines without end.
      first = read_encoded_char(source);
      if (first < 0) return;
    }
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

    append_header(out.text, name, start);
    out.text.append(collected.data(), have);
    for (;;) {
      int64_t c = first != -2 ? first : read_encoded_char(source);
      first = -2;
      if (c < 0 || !is_printable(c)) break;
      out.text += static_cast<char>(c);
    }
    out.text += '\n';
    out.maybe_flush();
  }
}

// The output of the scanners: a buffer of our own written in large pieces, and the line head
// (file name, offset) formatted without the C library, since a large file can give tens of
// millions of strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

// An offset as "%7llo ", "%7lld " or "%7llx " would print it, into `text` (at least 32 bytes);
// gives the length. Inline, since it runs once per string.
inline size_t format_offset(char* text, int64_t value, int radix) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (radix == 16 && static_cast<uint64_t>(value) <= 0xffffffffu) {
    // Eight hex digits at once: each nibble spread into a byte of its own, most significant
    // first, turned into its digit character; the leading zeros then become the padding.
    uint64_t x = static_cast<uint64_t>(value);
    const size_t digits = (67 - static_cast<size_t>(__builtin_clzll(x | 1))) / 4;
    x = (x | x << 16) & 0x0000ffff0000ffffu;
    x = (x | x << 8) & 0x00ff00ff00ff00ffu;
    x = (x | x << 4) & 0x0f0f0f0f0f0f0f0fu;
    x = __builtin_bswap64(x);  // the first character in the lowest byte, stored first
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    x += 0x3030303030303030u + letters * 39;
    const uint64_t blanks = (uint64_t{1} << (8 * (8 - digits))) - 1;
    x = (x & ~blanks) | (0x2020202020202020u & blanks);
    // Up to seven digits the field is seven wide: the first blank goes, by a shift in the
    // register rather than a copy from an offset (which would stall on the store before it).
    const size_t skip = digits < 8 ? 1 : 0;
    x >>= 8 * skip;
    std::memcpy(text, &x, 8);
    text[8 - skip] = ' ';
    return 9 - skip;
  }
#endif
  // The digit count comes first, so the digits go straight to their place behind the blanks
  // that pad them to 7.
  uint64_t v = static_cast<uint64_t>(value);
  const bool negative = radix == 10 && value < 0;
  if (negative) v = 0 - v;
  size_t digits;
  if (radix == 16) {
    digits = (67 - static_cast<size_t>(__builtin_clzll(v | 1))) / 4;
  } else if (radix == 8) {
    digits = (66 - static_cast<size_t>(__builtin_clzll(v | 1))) / 3;
  } else {
    digits = 1;
    for (uint64_t rest = v / 10; rest != 0; rest /= 10) digits++;
  }
  const size_t length = digits + (negative ? 1 : 0);
  const size_t pad = length < 7 ? 7 - length : 0;
  for (size_t k = 0; k < pad; k++) text[k] = ' ';
  char* p = text + pad + length;
  *p = ' ';
  if (radix == 16) {
    for (size_t k = 0; k < digits; k++, v >>= 4) *--p = "0123456789abcdef"[v & 15];
  } else if (radix == 8) {
    for (size_t k = 0; k < digits; k++, v >>= 3) *--p = static_cast<char>('0' + (v & 7));
  } else {
    for (size_t k = 0; k < digits; k++, v /= 10) *--p = static_cast<char>('0' + v % 10);
    if (negative) *--p = '-';
  }
  return pad + length + 1;
}

// Two hexadecimal digits of each byte value, the first in the low byte (as stored).
struct hex_pair_table {
  uint16_t pairs[256];
  constexpr hex_pair_table() : pairs() {
    for (int v = 0; v < 256; ++v)
      pairs[v] = static_cast<uint16_t>("0123456789abcdef"[v >> 4] |
                                       "0123456789abcdef"[v & 15] << 8);
  }
  constexpr uint16_t operator[](size_t v) const { return pairs[v]; }
};
inline constexpr hex_pair_table hex_pairs{};

class string_output {
 public:
  // `name` and `radix` (0: no offsets, else 8, 10 or 16) make the head of every string.
  string_output(FILE* out, const char* name, int radix);
  ~string_output() { flush(); }
  string_output(const string_output&) = delete;
  string_output& operator=(const string_output&) = delete;

  void flush();

  void append(const char* text, size_t n) {
    if (n > capacity - used_) {
      flush();
      if (n >= capacity) {
        std::fwrite(text, 1, n, out_);
        return;
      }
    }
    std::memcpy(data_.get() + used_, text, n);
    used_ += n;
  }

  // A string and its newline, when `readable` bytes may be read from `text` (at least n):
  // short strings are copied as one fixed-size block, the free space after them taking the
  // excess, which is much cheaper than a copy call per string.
  void append_line(const char* text, size_t n, size_t readable) {
    if (n <= short_line && readable >= short_line && capacity - used_ > short_line) {
      char* to = data_.get() + used_;
      // Always the whole 64 bytes: a copy whose length follows the string's would cost a
      // mispredicted branch per string.
      std::memcpy(to, text, short_line);
      to[n] = '\n';
      used_ += n + 1;
      return;
    }
    append(text, n);
    put('\n');
  }

  void put(char c) {
    if (used_ == capacity) flush();
    data_[used_++] = c;
  }

  // Writing in place, for loops that print many strings: the loop keeps the position and
  // a copy of the head's settings in locals, where a byte stored through the position cannot
  // be taken to change them, and hands the position back (set_position) before any other
  // call. A string of up to short_line bytes, with its head and newline, fits in
  // line_room() bytes.
  char* position() { return data_.get() + used_; }
  void set_position(char* at) { used_ = static_cast<size_t>(at - data_.get()); }
  // Beyond this position a line may not fit: flush first.
  char* last_line_position() { return data_.get() + capacity - line_room(); }
  size_t line_room() const { return name_length_ + 2 + longest_offset + short_line + 1; }
  // In-place writing needs a buffer of many lines (a file name can be very long).
  bool lines_fit_in_place() const { return line_room() <= capacity / 4; }

  struct head_writer {
    const char* name;  // none without file names
    size_t name_length;
    int radix;
    bool shared_hex;
    size_t hex_width;
    uint64_t hex_field;

    // The head at `at`, which has line_room() bytes; gives the position after it.
    char* put(char* at, int64_t start) const {
      if (name != nullptr) {
        std::memcpy(at, name, name_length);
        at += name_length;
        *at++ = ':';
        *at++ = ' ';
      }
      if (shared_hex) {
        // The shared field, then its last four digits over its end, then the blank.
        const uint32_t low = static_cast<uint32_t>(start);
        const uint32_t digits =
            uint32_t{hex_pairs[low >> 8 & 0xff]} | uint32_t{hex_pairs[low & 0xff]} << 16;
        std::memcpy(at, &hex_field, 8);
        std::memcpy(at + hex_width - 4, &digits, 4);
        at[hex_width] = ' ';
        return at + hex_width + 1;
      }
      if (radix != 0) at += format_offset(at, start, radix);
      return at;
    }
  };

  // The heads of strings starting in [first, last]: with hexadecimal offsets of at least
  // five digits that agree in all but the last four, the agreeing part of the field is made
  // here once, and each head then only adds its last four digits.
  head_writer heads_for(int64_t first, int64_t last) const {
    head_writer heads{name_, name_length_, radix_, false, 0, 0};
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (radix_ == 16 && first >= 0x10000 && last <= 0xffffffff && first >> 16 == last >> 16) {
      char text[32];
      heads.hex_width = format_offset(text, first, 16) - 1;  // 7 or 8: the blank goes
      std::memcpy(&heads.hex_field, text, 8);
      heads.shared_hex = true;
    }
#endif
    return heads;
  }

  // A string of at most short_line bytes and its newline, when short_line bytes may be read
  // from `text`: copied as one fixed-size block, as append_line does.
  static char* put_short_line(char* at, const char* text, size_t n) {
    std::memcpy(at, text, short_line);
    at[n] = '\n';
    return at + n + 1;
  }
  static constexpr size_t short_line = 64;

  // The file name and the offset before a string, as the options ask.
  void head(int64_t start) {
    if (name_ != nullptr) {
      append(name_, name_length_);
      append(": ", 2);
    }
    if (radix_ != 0) {
      if (capacity - used_ < longest_offset) flush();
      used_ += format_offset(data_.get() + used_, start, radix_);
    }
  }

 private:
  static constexpr size_t capacity = size_t{1} << 18;
  static constexpr size_t longest_offset = 32;

  FILE* out_;
  const char* name_;  // none without file names
  size_t name_length_;
  int radix_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
};


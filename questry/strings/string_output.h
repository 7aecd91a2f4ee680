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
    char line[16] = {};
    std::memcpy(line, &x, 8);
    const size_t skip = digits < 8 ? 1 : 0;
    std::memcpy(text, line + skip, 8);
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
  static constexpr size_t short_line = 64;
  static constexpr size_t longest_offset = 32;

  FILE* out_;
  const char* name_;  // none without file names
  size_t name_length_;
  int radix_;
  std::unique_ptr<char[]> data_;
  size_t used_ = 0;
};


// The one-byte strings scanner against the character-at-a-time scanner: the same strings at
// the same offsets whatever the read size, block boundaries and run lengths; its byte
// classifier and offset formatting against the plain definitions; both scanners when a read
// of the stream fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "questry/strings/byte_runs.h"
#include "questry/strings/printable_masks.h"
#include "questry/strings/string_output.h"
#include "questry/strings/string_scan.h"
#include "support/char_class.h"

namespace {

// Everything written to a temporary stream.
std::string read_back(FILE* f) {
  std::string text;
  std::rewind(f);
  char piece[4096];
  size_t got;
  while ((got = std::fread(piece, 1, sizeof piece, f)) != 0) text.append(piece, got);
  std::fclose(f);
  return text;
}

FILE* stream_of(const std::string& bytes) {
  FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

struct scan_setup {
  bool eight_bit;
  int min_length;
  int radix;  // 0: no offsets
  bool names;
};

// The character scanner's options for a setup of one-byte characters.
void use_setup(const scan_setup& s) {
  char_encoding = s.eight_bit ? 'S' : 's';
  char_width = 1;
  min_string_length = s.min_length;
  print_file_names = s.names;
  print_offsets = s.radix != 0;
  offset_radix = s.radix != 0 ? s.radix : 8;
}

// The reference: the scanner for every encoding, reading one character at a time. `split`
// bytes come from memory, the rest from a stream.
std::string reference(const std::string& input, size_t split, const scan_setup& s,
                      int64_t offset = 100) {
  use_setup(s);
  FILE* in = stream_of(input.substr(split));
  FILE* out = std::tmpfile();
  scan_encoded_strings("in", in, offset, 0, split,
                       reinterpret_cast<const uint8_t*>(input.data()), out);
  std::fclose(in);
  return read_back(out);
}

std::string fast(const std::string& input, size_t split, const scan_setup& s, size_t read_size,
                 int64_t offset = 100) {
  FILE* in = stream_of(input.substr(split));
  FILE* out = std::tmpfile();
  scan_byte_strings(s.names ? "in" : nullptr, s.radix, s.eight_bit,
                    static_cast<size_t>(s.min_length), in, offset, split,
                    reinterpret_cast<const uint8_t*>(input.data()), out, read_size);
  std::fclose(in);
  return read_back(out);
}

// Runs of every length from 0 to 150 between single and repeated stop bytes, 8-bit bytes
// among them, so that runs start and end at every position of a 64-byte block.
std::string crafted_input() {
  std::string text;
  std::mt19937 rng(11);
  for (int length = 0; length <= 150; length++) {
    for (int k = 0; k < length; k++) text += static_cast<char>(' ' + rng() % 95);
    text += "\001\t\x7f\x80\xff\n\0"[rng() % 7];
    if (length % 5 == 0) text += std::string(length % 7, '\0');
    if (length % 9 == 0) text += "\xe9\xe9\xe9";
  }
  return text;
}

std::string random_input(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) {
    // Mostly printable stretches, so long runs cross many blocks.
    if (rng() % 3 != 0) {
      size_t n = rng() % 200;
      for (size_t k = 0; k < n; k++) text += static_cast<char>(' ' + rng() % 95);
    } else {
      size_t n = 1 + rng() % 5;
      for (size_t k = 0; k < n; k++) text += static_cast<char>(rng() % 256);
    }
  }
  return text;
}

TEST(StringsScan, OneByteScannerMatchesTheCharacterScanner) {
  const std::string inputs[] = {crafted_input(), random_input(20000, 3), std::string(300, 'a'),
                                std::string("abc"), std::string()};
  const scan_setup setups[] = {
      {false, 4, 16, false}, {false, 1, 8, true},  {true, 4, 10, false},
      {true, 3, 0, true},    {false, 100, 16, true}, {true, 64, 16, false},
  };
  const size_t read_sizes[] = {1, 7, 63, 64, 65, 1000, byte_read_size};
  for (const std::string& input : inputs) {
    for (const scan_setup& s : setups) {
      const size_t splits[] = {0, input.size() / 3, input.size()};
      for (size_t split : splits) {
        const std::string expected = reference(input, split, s);
        for (size_t read_size : read_sizes) {
          SCOPED_TRACE(testing::Message() << "input of " << input.size() << " bytes, split "
                                          << split << ", read size " << read_size << ", min "
                                          << s.min_length << ", 8-bit " << s.eight_bit);
          ASSERT_EQ(fast(input, split, s, read_size), expected);
        }
      }
    }
  }
}

// Inputs larger than the scanner's parts, in memory and from a stream, at offsets where
// the hexadecimal field changes its upper digits or its width within a part.
TEST(StringsScan, LargeInputsAtEveryKindOfOffset) {
  const std::string input = random_input(150000, 9);
  const scan_setup setups[] = {
      {false, 4, 16, false}, {true, 2, 16, true}, {false, 4, 10, false}, {false, 100, 16, false},
  };
  const int64_t offsets[] = {100, 0xfff0, 0xfffff00, 0xfffffff0 - 70000, 0x7fffff00};
  for (const scan_setup& s : setups) {
    for (int64_t offset : offsets) {
      for (size_t split : {size_t{0}, size_t{70001}, input.size()}) {
        const std::string expected = reference(input, split, s, offset);
        for (size_t read_size : {size_t{100000}, byte_read_size}) {
          SCOPED_TRACE(testing::Message() << "offset " << offset << ", split " << split
                                          << ", read size " << read_size << ", min "
                                          << s.min_length << ", radix " << s.radix);
          ASSERT_EQ(fast(input, split, s, read_size, offset), expected);
        }
      }
    }
  }
}

// A file name longer than a quarter of the output buffer still heads every string.
TEST(StringsScan, VeryLongFileName) {
  const std::string name(70000, 'n');
  const std::string input = random_input(3000, 4);
  use_setup({false, 4, 16, true});
  FILE* out = std::tmpfile();
  scan_encoded_strings(name.c_str(), nullptr, 0, 0, input.size(),
                       reinterpret_cast<const uint8_t*>(input.data()), out);
  const std::string expected = read_back(out);
  out = std::tmpfile();
  scan_byte_strings(name.c_str(), 16, false, 4, nullptr, 0, input.size(),
                    reinterpret_cast<const uint8_t*>(input.data()), out, byte_read_size);
  EXPECT_EQ(read_back(out), expected);
  EXPECT_GT(expected.size(), 10 * name.size());
}

TEST(StringsScan, StringsAtTheEdgesOfTheInput) {
  const scan_setup s{false, 4, 16, false};
  struct {
    std::string input;
    const char* expected;
  } cases[] = {
      {"abcd", "     64 abcd\n"},  // exactly the minimum, at the very end
      {"abc", ""},
      {"\001abcd", "     65 abcd\n"},
      {"abcd\001", "     64 abcd\n"},
      {std::string(64, 'x') + "\001" + "wxyz",
       "     64 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n     a5 wxyz\n"},
  };
  for (const auto& c : cases) {
    FILE* out = std::tmpfile();
    scan_byte_strings(nullptr, s.radix, false, 4, nullptr, 0x64, c.input.size(),
                      reinterpret_cast<const uint8_t*>(c.input.data()), out, byte_read_size);
    EXPECT_EQ(read_back(out), c.expected) << c.input;
  }
}

// A stream whose reads give `before`, then fail once with EIO, then give `after`.
struct broken_stream {
  std::string before, after;
  int calls = 0;
};

ssize_t broken_read(void* cookie, char* buffer, size_t size) {
  auto* b = static_cast<broken_stream*>(cookie);
  const std::string* part = nullptr;
  switch (b->calls++) {
    case 0: part = &b->before; break;
    case 1: errno = EIO; return -1;
    case 2: part = &b->after; break;
    default: return 0;
  }
  size_t n = part->size() < size ? part->size() : size;
  std::memcpy(buffer, part->data(), n);
  return static_cast<ssize_t>(n);
}

// A failed read ends the scan with its errno: the strings read before it are printed, and
// nothing that a later read would give is taken for the bytes that follow them.
TEST(StringsScan, AFailedReadEndsTheScan) {
  const scan_setup s{false, 4, 10, false};
  for (int scanner = 0; scanner < 2; scanner++) {
    for (size_t read_size : {size_t{5}, byte_read_size}) {
      SCOPED_TRACE(testing::Message() << (scanner == 0 ? "one-byte" : "character")
                                      << " scanner, read size " << read_size);
      broken_stream source{std::string("first\001second\001", 14), "later-text\n"};
      FILE* in = fopencookie(&source, "r", {broken_read, nullptr, nullptr, nullptr});
      ASSERT_NE(in, nullptr);
      FILE* out = std::tmpfile();
      int error;
      if (scanner == 0) {
        error = scan_byte_strings(nullptr, s.radix, false, 4, in, 0, 0, nullptr, out, read_size);
      } else {
        use_setup(s);
        error = scan_encoded_strings("in", in, 0, 0, 0, nullptr, out);
      }
      std::fclose(in);
      EXPECT_EQ(error, EIO);
      EXPECT_EQ(read_back(out), "      0 first\n      6 second\n");
    }
  }
}

TEST(StringsScan, ClassifierAgreesWithTheCharacterTable) {
  for (int eight_bit = 0; eight_bit < 2; eight_bit++) {
    for (int value = 0; value < 256; value++) {
      const bool printable = value == '\t' || (char_class_table[value] & CHAR_PRINT) != 0 ||
                             (eight_bit && value >= 128);
      uint8_t block[64];
      for (int k = 0; k < 64; k++) block[k] = static_cast<uint8_t>(k % 2 ? 'a' : 0);
      for (int at : {0, 15, 16, 33, 63}) {
        uint8_t copy[64];
        std::copy(block, block + 64, copy);
        copy[at] = static_cast<uint8_t>(value);
        const uint64_t mask = printable_mask64(copy, eight_bit != 0);
        EXPECT_EQ((mask >> at) & 1, printable ? 1u : 0u) << value << " at " << at;
        EXPECT_EQ(mask & ~(uint64_t{1} << at), 0xaaaaaaaaaaaaaaaau & ~(uint64_t{1} << at));
      }
    }
  }
}

// Every classifier kernel this processor can run gives the portable kernel's masks, for
// every byte value and for random bytes, with last partial blocks of every kind.
TEST(StringsScan, MaskKernelsAgree) {
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(64 * 9);
  for (size_t k = 0; k < bytes.size(); k++) bytes[k] = static_cast<uint8_t>(k < 256 ? k : rng());
  std::vector<uint64_t> expected(10), got(10);
  int kernels_tried = 0;
  for (mask_kernel kernel : {mask_kernel::sse2, mask_kernel::avx2, mask_kernel::avx512}) {
    if (!mask_kernel_available(kernel)) continue;
    ++kernels_tried;
    for (int eight_bit = 0; eight_bit < 2; eight_bit++) {
      for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{300},
                       bytes.size()}) {
        printable_masks_with(mask_kernel::portable, bytes.data(), n, eight_bit != 0,
                             expected.data());
        printable_masks_with(kernel, bytes.data(), n, eight_bit != 0, got.data());
        for (size_t i = 0; i < (n + 63) / 64; i++)
          EXPECT_EQ(got[i], expected[i]) << "kernel " << static_cast<int>(kernel) << ", " << n
                                         << " bytes, block " << i;
      }
    }
  }
  if (kernels_tried == 0) GTEST_SKIP() << "no wide kernel on this processor";
}

TEST(StringsScan, OffsetsAsThePrintfFormatsGiveThem) {
  const int64_t values[] = {0, 1, 7, 8, 15, 16, 0xfffffff, 0x10000000, 0x12345678, 0xabcdef01,
                            0xffffffff, 0x100000000, 999999, 1000000, 9999999, 10000000,
                            INT64_MAX};
  for (int64_t value : values) {
    for (int radix : {8, 10, 16}) {
      char expected[64];
      const char* format = radix == 8 ? "%7llo " : radix == 10 ? "%7lld " : "%7llx ";
      std::snprintf(expected, sizeof expected, format, static_cast<long long>(value));
      char text[32];
      size_t n = format_offset(text, value, radix);
      EXPECT_EQ(std::string(text, n), expected) << value << " radix " << radix;
    }
  }
}

}  // namespace

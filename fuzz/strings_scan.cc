// The strings scanners: the first byte picks the encoding, minimum, offset radix and read
// size; the rest is scanned from memory and from a stream. One-byte scans must give exactly
// what the character-at-a-time scanner gives.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "questry/strings/byte_runs.h"
#include "questry/strings/string_scan.h"

namespace {

// Scanner output gathered in memory.
struct captured {
  char* text = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&text, &size);
  std::string take() {
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
  }
};

// The bytes as a stream, or none when there are none.
FILE* stream_of(const uint8_t* data, size_t size) {
  if (size == 0) return nullptr;
  return fmemopen(const_cast<uint8_t*>(data), size, "rb");
}

void close_stream(FILE* f) {
  if (f != nullptr) std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned setup = data[0];
  data++;
  size--;
  static const char encodings[] = {'s', 'S', 'b', 'l', 'B', 'L', 's', 'S'};
  static const int widths[] = {1, 1, 2, 2, 4, 4, 1, 1};
  // The length's parity picks the second half: the longest minimum the block scanner reads
  // off its masks (64) and the shortest it takes run by run (65).
  static const int minimums[] = {4, 1, 0, 7, 64, 2, 0, 65};
  static const size_t read_sizes[] = {1, 63, 64, 65};
  char_encoding = encodings[setup & 7];
  char_width = widths[setup & 7];
  min_string_length = minimums[((setup >> 3) & 3) | (size & 1) << 2];
  print_offsets = (setup >> 5) & 1;
  print_file_names = (setup >> 6) & 1;
  offset_radix = setup & 0x80 ? 16 : 10;
  const size_t split = size / 2;

  FILE* in = stream_of(data + split, size - split);
  captured reference;
  scan_encoded_strings("f", in, 5, 0, split, data, reference.stream);
  close_stream(in);
  const std::string expected = reference.take();

  if (char_width == 1 && min_string_length > 0) {
    in = stream_of(data + split, size - split);
    captured fast;
    scan_byte_strings(print_file_names ? "f" : nullptr, print_offsets ? offset_radix : 0,
                      char_encoding == 'S', static_cast<size_t>(min_string_length), in, 5,
                      split, data, fast.stream, read_sizes[(setup >> 1) & 3]);
    close_stream(in);
    if (fast.take() != expected) std::abort();
  }
  return 0;
}

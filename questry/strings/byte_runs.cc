// The fast scanner for one-byte characters. Runs are found from the printable-byte mask of
// each 64-byte block: its set bits after a clear one start a run, its clear bits end one, so
// the work per block does not depend on how many bytes it holds, only on how many runs.
#include "questry/strings/byte_runs.h"

#include <cstring>
#include <string>
#include <vector>

#include "questry/strings/string_output.h"
#include "support/char_class.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

[[maybe_unused]] bool byte_is_printable(unsigned c, bool eight_bit) {
  if (c == '\t' || (char_class_table[c] & CHAR_PRINT) != 0) return true;
  return eight_bit && c >= 128;
}

template <bool EightBit>
inline uint64_t mask64(const uint8_t* bytes) {
#ifdef __SSE2__
  // As signed bytes the printable ones are those above 0x1f but 0x7f, and the tab; 8-bit
  // bytes are the negative ones.
  const __m128i above_controls = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i tab = _mm_set1_epi8(0x09);
  uint64_t mask = 0;
  for (int k = 0; k < 4; k++) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    __m128i ok = _mm_cmpgt_epi8(b, above_controls);
    if (EightBit) ok = _mm_or_si128(ok, _mm_cmplt_epi8(b, _mm_setzero_si128()));
    ok = _mm_andnot_si128(_mm_cmpeq_epi8(b, del), ok);
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(b, tab));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ok))} << (16 * k);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < 64; k++)
    mask |= uint64_t{byte_is_printable(bytes[k], EightBit)} << k;
  return mask;
#endif
}

inline unsigned lowest_bit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }

// State carried from one piece of input to the next: an open run, its start, and either the
// bytes of it seen so far (while still too short) or the fact that it is being printed.
template <bool EightBit>
class run_scanner {
 public:
  run_scanner(string_output& out, size_t min_length) : out_(out), wanted_(min_length) {}

  void scan(const uint8_t* bytes, size_t n, int64_t base) {
    // The loop keeps its state in locals: every byte stored to the output could, as far as
    // the compiler knows, change the members.
    bool in_run = in_run_;
    bool carried = in_run_;  // the open run began in an earlier piece
    size_t open = 0;         // start in this piece of the open run
    const size_t wanted = wanted_;
    for (size_t i = 0; i < n; i += 64) {
      uint64_t mask, valid = ~uint64_t{0};
      if (n - i >= 64) {
        mask = mask64<EightBit>(bytes + i);
      } else {
        // The last block is copied so the classifier never reads past the input; its missing
        // bytes end no run.
        uint8_t tail[64] = {};
        std::memcpy(tail, bytes + i, n - i);
        valid = (uint64_t{1} << (n - i)) - 1;
        mask = mask64<EightBit>(tail) & valid;
      }
      unsigned pos = 0;
      for (;;) {
        if (!in_run) {
          uint64_t starts = mask & (~uint64_t{0} << pos);
          if (starts == 0) break;
          pos = lowest_bit(starts);
          in_run = true;
          open = i + pos;
        }
        uint64_t ends = ~mask & valid & (~uint64_t{0} << pos);
        if (ends == 0) break;
        unsigned end = lowest_bit(ends);
        const char* text = reinterpret_cast<const char*>(bytes + open);
        const size_t length = i + end - open;
        if (carried) {
          close_carried_run(text, length, n - open);
          carried = false;
        } else if (length >= wanted) {
          out_.head(base + static_cast<int64_t>(open));
          out_.append_line(text, length, n - open);
        }
        in_run = false;
        // The byte that ends a run is not printable, so it starts nothing.
        if (end == 63) break;
        pos = end + 1;
      }
    }
    in_run_ = in_run;
    if (in_run) {
      if (!carried) run_start_ = base + static_cast<int64_t>(open);
      carry_run(bytes + open, n - open);
    }
  }

  // A run still open at the end of the input is a string when it is long enough.
  void finish() {
    if (in_run_ && printing_) out_.put('\n');
    in_run_ = printing_ = false;
    pending_.clear();
  }

 private:
  // The end of a run that began in an earlier piece; `readable` bytes from `text` on belong
  // to this piece (at least n).
  void close_carried_run(const char* text, size_t n, size_t readable) {
    if (printing_) {
      out_.append_line(text, n, readable);
      printing_ = false;
    } else if (pending_.size() + n >= wanted_) {
      out_.head(run_start_);
      out_.append(pending_.data(), pending_.size());
      out_.append_line(text, n, readable);
    }
    pending_.clear();
  }

  // The run goes on into the next piece: print what is there once it is long enough,
  // otherwise keep it (it is then shorter than the minimum).
  void carry_run(const uint8_t* bytes, size_t n) {
    const char* text = reinterpret_cast<const char*>(bytes);
    if (printing_) {
      out_.append(text, n);
    } else if (pending_.size() + n >= wanted_) {
      out_.head(run_start_);
      out_.append(pending_.data(), pending_.size());
      out_.append(text, n);
      pending_.clear();
      printing_ = true;
    } else {
      pending_.append(text, n);
    }
  }

  string_output& out_;
  size_t wanted_;
  bool in_run_ = false;
  bool printing_ = false;
  int64_t run_start_ = 0;
  std::string pending_;
};

template <bool EightBit>
void scan_all(string_output& out, size_t min_length, FILE* stream, int64_t offset,
              size_t count, const uint8_t* bytes, size_t read_size) {
  run_scanner<EightBit> scanner(out, min_length);
  scanner.scan(bytes, count, offset);
  offset += static_cast<int64_t>(count);
  if (stream != nullptr) {
    std::vector<uint8_t> block(read_size);
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), stream)) != 0) {
      scanner.scan(block.data(), got, offset);
      offset += static_cast<int64_t>(got);
    }
  }
  scanner.finish();
}

}  // namespace

uint64_t printable_mask64(const uint8_t* bytes, bool eight_bit) {
  return eight_bit ? mask64<true>(bytes) : mask64<false>(bytes);
}

void scan_byte_strings(const char* name, int radix, bool eight_bit, size_t min_length,
                       FILE* stream, int64_t offset, size_t count, const uint8_t* bytes,
                       FILE* out, size_t read_size) {
  string_output output(out, name, radix);
  if (read_size == 0) read_size = 1;
  if (eight_bit)
    scan_all<true>(output, min_length, stream, offset, count, bytes, read_size);
  else
    scan_all<false>(output, min_length, stream, offset, count, bytes, read_size);
}

// The fast scanner for one-byte characters. Each piece of input is first classified into
// printable-byte masks of 64 bits (printable_masks.h). Runs are then read off the masks: a
// set bit after a clear one starts a run, the next clear bit ends it. With a minimum of at
// most 64 the masks also tell which runs are long enough (the minimum number of set bits
// from the start on), so that the many short runs of binary data cost nothing at all; a
// longer minimum takes each run in turn.
#include "questry/strings/byte_runs.h"

#include <string>
#include <vector>

#include "questry/strings/printable_masks.h"
#include "questry/strings/stream_block.h"
#include "questry/strings/string_output.h"

#if defined(__x86_64__) || defined(__i386__)
#define STRINGS_X86_WIDE 1
#endif

namespace {

inline unsigned lowest_bit(uint64_t v) { return static_cast<unsigned>(__builtin_ctzll(v)); }

// The shifts that turn a mask into the mask of runs of at least `count` set bits from each
// position on (count 1 to 64): each step doubles the length covered, the last one tops it up.
struct run_steps {
  unsigned shift[7];
  unsigned count = 0;
  explicit run_steps(size_t length) {
    for (size_t have = 1; have < length;) {
      const size_t step = have < length - have ? have : length - have;
      shift[count++] = static_cast<unsigned>(step);
      have += step;
    }
  }
};

// One step: the 128 bits (low, high) and-ed with themselves shifted by 1 to 32, in halves
// (a 128-bit shift would test for 64).
inline void and_shifted(uint64_t& low, uint64_t& high, unsigned shift) {
  low &= low >> shift | high << (64 - shift);
  high &= high >> shift;
}

// The bits p below 64 of the 128-bit window (low, high) for which bits p .. p + length - 1
// are all set (bits past the window count as clear). `Fixed` is the length when it is known
// while compiling (the default minimum), else 0.
template <size_t Fixed>
inline uint64_t runs_of_at_least(uint64_t low, uint64_t high, const run_steps& steps) {
  if constexpr (Fixed == 4) {
    and_shifted(low, high, 1);
    and_shifted(low, high, 2);
  } else {
    for (unsigned k = 0; k < steps.count; ++k) and_shifted(low, high, steps.shift[k]);
  }
  return low;
}

// State carried from one piece of input to the next: an open run, its start, and either the
// bytes of it seen so far (while still too short) or the fact that it is being printed.
class run_scanner {
 public:
  run_scanner(string_output& out, size_t min_length, bool eight_bit)
      : out_(out), wanted_(min_length), eight_bit_(eight_bit),
        steps_(min_length <= 64 ? min_length : 1) {}

  // Input in any amount: taken in parts small enough that their bytes and masks stay in the
  // nearer caches between the passes over them (and that a large section in memory needs
  // no masks of its whole size).
  void scan(const uint8_t* bytes, size_t n, int64_t base) {
    constexpr size_t part = size_t{1} << 16;
    for (size_t done = 0; done < n; done += part)
      scan_part(bytes + done, n - done < part ? n - done : part, base + static_cast<int64_t>(done));
  }

  // A run still open at the end of the input is a string when it is long enough.
  void finish() {
    if (in_run_ && printing_) out_.put('\n');
    in_run_ = printing_ = false;
    pending_.clear();
  }

 private:
  void scan_part(const uint8_t* bytes, size_t n, int64_t base) {
    const size_t blocks = (n + 63) / 64;
    // One clear mask past the last block: the window of the last block looks into it.
    if (masks_.size() < blocks + 1) masks_.resize(blocks + 1);
    printable_masks(bytes, n, eight_bit_, masks_.data());
    masks_[blocks] = 0;
    size_t from = 0;
    if (in_run_) {
      const size_t end = first_clear(0, n);
      if (end == n) {
        carry_run(bytes, n);
        return;
      }
      close_carried_run(reinterpret_cast<const char*>(bytes), end, n);
      in_run_ = false;
      from = end + 1;  // the byte that ends a run is not printable
    }
    if (wanted_ <= 64 && out_.lines_fit_in_place()) {
#ifdef STRINGS_X86_WIDE
      if (wide_) {
        if (wanted_ == 4) scan_long_enough_wide<4>(bytes, n, base, from);
        else scan_long_enough_wide<0>(bytes, n, base, from);
        return;
      }
#endif
      if (wanted_ == 4) scan_long_enough<4>(bytes, n, base, from);
      else scan_long_enough<0>(bytes, n, base, from);
    } else {
      scan_each_run(bytes, n, base, from);
    }
  }

  // The first position at or after `at` whose byte is not printable, or n.
  __attribute__((always_inline)) size_t first_clear(size_t at, size_t n) const {
    size_t block = at / 64;
    const unsigned bit = at % 64;
    // Two blocks at once (the mask past the last one is clear): nearly every run ends
    // within them, and a run's end then costs no branch that could go either way.
    const uint64_t next = ~masks_[block + 1];
    // The window shifted down by `bit` (below 64), in halves; the double shift keeps each
    // shift count below 64.
    const uint64_t low = ~masks_[block] >> bit | (next << 1) << (63 - bit);
    const uint64_t high = next >> bit;
    if ((low | high) != 0) {
      const size_t end = at + (low != 0 ? lowest_bit(low) : 64 + lowest_bit(high));
      return end < n ? end : n;
    }
    const size_t blocks = (n + 63) / 64;
    for (block += 2; block < blocks; ++block) {
      if (~masks_[block] != 0) {
        const size_t end = block * 64 + lowest_bit(~masks_[block]);
        return end < n ? end : n;
      }
    }
    return n;
  }

  // Runs from `from` on (no run is open there): the starts of long enough runs come from
  // the masks a block at a time, and each string is printed whole; short runs are never
  // looked at one by one.
  template <size_t Fixed>
  void scan_long_enough(const uint8_t* bytes, size_t n, int64_t base, size_t from) {
    scan_long_enough_body<Fixed>(bytes, n, base, from);
  }

#ifdef STRINGS_X86_WIDE
  // The same loops compiled for the bit-manipulation and 256-bit instructions that most
  // processors have (fewer instructions per run), used when this one has them.
  template <size_t Fixed>
  __attribute__((target("avx2,bmi,bmi2"))) void scan_long_enough_wide(const uint8_t* bytes,
                                                                     size_t n, int64_t base,
                                                                     size_t from) {
    scan_long_enough_body<Fixed>(bytes, n, base, from);
  }
#endif

  template <size_t Fixed>
  __attribute__((always_inline)) void scan_long_enough_body(const uint8_t* bytes, size_t n,
                                                            int64_t base, size_t from) {
    const size_t blocks = (n + 63) / 64;
    // The output position stays in a local through the loop (see string_output::position).
    const string_output::head_writer heads =
        out_.heads_for(base, base + static_cast<int64_t>(n) - 1);
    char* at = out_.position();
    char* last_line = out_.last_line_position();
    uint64_t before = 0;  // the last bit of the previous block, as bit 0
    uint64_t allowed = ~uint64_t{0} << (from % 64);
    for (size_t block = from / 64; block < blocks; ++block) {
      const uint64_t m = masks_[block];
      // Bits below `from` in its block belong to a run already dealt with.
      uint64_t found = m & ~(m << 1 | before) & allowed &
                       runs_of_at_least<Fixed>(m, masks_[block + 1], steps_);
      allowed = ~uint64_t{0};
      before = m >> 63;
      while (found != 0) {
        const size_t start = block * 64 + lowest_bit(found);
        found &= found - 1;
        const size_t end = first_clear(start, n);
        const char* text = reinterpret_cast<const char*>(bytes + start);
        if (at > last_line) {
          out_.set_position(at);
          out_.flush();
          at = out_.position();
        }
        at = heads.put(at, base + static_cast<int64_t>(start));
        const size_t length = end - start;
        // A short string that ends before the last short_line bytes of the piece (so short_line
        // bytes may be read from its start, and it is not open at the end).
        if (length <= string_output::short_line && n - start > string_output::short_line) {
          at = string_output::put_short_line(at, text, length);
          continue;
        }
        out_.set_position(at);
        if (end == n) {
          // The last run, open at the end of the piece: printed on as the input goes on.
          out_.append(text, n - start);
          in_run_ = printing_ = true;
          return;
        }
        out_.append_line(text, length, n - start);
        at = out_.position();
      }
    }
    out_.set_position(at);
    // A run open at the end that is still too short: kept until the next piece decides.
    if ((masks_[(n - 1) / 64] >> ((n - 1) % 64) & 1) != 0) {
      size_t start = n;
      while (start > from && (masks_[(start - 1) / 64] >> ((start - 1) % 64) & 1) != 0) --start;
      in_run_ = true;
      run_start_ = base + static_cast<int64_t>(start);
      pending_.assign(reinterpret_cast<const char*>(bytes + start), n - start);
    }
  }

  // Runs from `from` on, one after the other: for minimums beyond what the window shows
  // (and heads too long to write in place).
  void scan_each_run(const uint8_t* bytes, size_t n, int64_t base, size_t from) {
    size_t at = from;
    while (at < n) {
      // The next printable byte starts a run.
      size_t block = at / 64;
      uint64_t starts = masks_[block] & (~uint64_t{0} << (at % 64));
      const size_t blocks = (n + 63) / 64;
      while (starts == 0 && ++block < blocks) starts = masks_[block];
      if (starts == 0) return;
      const size_t start = block * 64 + lowest_bit(starts);
      const size_t end = first_clear(start, n);
      const char* text = reinterpret_cast<const char*>(bytes + start);
      if (end == n) {
        in_run_ = true;
        run_start_ = base + static_cast<int64_t>(start);
        carry_run(bytes + start, n - start);
        return;
      }
      if (end - start >= wanted_) {
        out_.head(base + static_cast<int64_t>(start));
        out_.append_line(text, end - start, n - start);
      }
      at = end + 1;
    }
  }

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
  bool eight_bit_;
  run_steps steps_;  // for a minimum of at most 64
#ifdef STRINGS_X86_WIDE
  bool wide_ = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("bmi2");
#endif
  bool in_run_ = false;
  bool printing_ = false;
  int64_t run_start_ = 0;
  std::string pending_;
  std::vector<uint64_t> masks_;
};

}  // namespace

uint64_t printable_mask64(const uint8_t* bytes, bool eight_bit) {
  uint64_t mask;
  printable_masks(bytes, 64, eight_bit, &mask);
  return mask;
}

int scan_byte_strings(const char* name, int radix, bool eight_bit, size_t min_length,
                      FILE* stream, int64_t offset, size_t count, const uint8_t* bytes,
                      FILE* out, size_t read_size) {
  string_output output(out, name, radix);
  if (read_size == 0) read_size = 1;
  run_scanner scanner(output, min_length, eight_bit);
  int read_error = 0;
  scanner.scan(bytes, count, offset);
  offset += static_cast<int64_t>(count);
  if (stream != nullptr) {
    std::vector<uint8_t> block(read_size);
    size_t got;
    while ((got = read_stream_block(stream, block.data(), block.size(), &read_error)) != 0) {
      scanner.scan(block.data(), got, offset);
      offset += static_cast<int64_t>(got);
    }
  }
  scanner.finish();
  return read_error;
}

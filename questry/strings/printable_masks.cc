// The classifier kernels. Each takes whole 64-byte blocks; a last partial block is copied
// into a cleared one first, so that no kernel reads past the input. The wide kernels are
// compiled for their instruction sets only and chosen at run time, so the program still runs
// on a processor without them.
#include "questry/strings/printable_masks.h"

#include <cstring>

#include "support/char_class.h"

#if defined(__x86_64__) || defined(__i386__)
#define STRINGS_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

using block_kernel = uint64_t (*)(const uint8_t* block, bool eight_bit);

uint64_t portable_block(const uint8_t* bytes, bool eight_bit) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; k++) {
    const unsigned c = bytes[k];
    const bool printable =
        c == '\t' || (char_class_table[c] & CHAR_PRINT) != 0 || (eight_bit && c >= 128);
    mask |= uint64_t{printable} << k;
  }
  return mask;
}

#ifdef STRINGS_X86_KERNELS
// As signed bytes the printable ones are those above 0x1f but 0x7f, and the tab; 8-bit bytes
// are the negative ones.
__attribute__((target("sse2"))) uint64_t sse2_block(const uint8_t* bytes, bool eight_bit) {
  const __m128i above_controls = _mm_set1_epi8(0x1f);
  const __m128i del = _mm_set1_epi8(0x7f);
  const __m128i tab = _mm_set1_epi8(0x09);
  uint64_t mask = 0;
  for (int k = 0; k < 4; k++) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    __m128i ok = _mm_cmpgt_epi8(b, above_controls);
    if (eight_bit) ok = _mm_or_si128(ok, _mm_cmplt_epi8(b, _mm_setzero_si128()));
    ok = _mm_andnot_si128(_mm_cmpeq_epi8(b, del), ok);
    ok = _mm_or_si128(ok, _mm_cmpeq_epi8(b, tab));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ok))} << (16 * k);
  }
  return mask;
}

__attribute__((target("avx2"))) uint64_t avx2_block(const uint8_t* bytes, bool eight_bit) {
  const __m256i above_controls = _mm256_set1_epi8(0x1f);
  const __m256i del = _mm256_set1_epi8(0x7f);
  const __m256i tab = _mm256_set1_epi8(0x09);
  uint64_t mask = 0;
  for (int k = 0; k < 2; k++) {
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32 * k));
    __m256i ok = _mm256_cmpgt_epi8(b, above_controls);
    if (eight_bit) ok = _mm256_or_si256(ok, _mm256_cmpgt_epi8(_mm256_setzero_si256(), b));
    ok = _mm256_andnot_si256(_mm256_cmpeq_epi8(b, del), ok);
    ok = _mm256_or_si256(ok, _mm256_cmpeq_epi8(b, tab));
    mask |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(ok))} << (32 * k);
  }
  return mask;
}

// One load and compares straight into a 64-bit mask register.
__attribute__((target("avx512f,avx512bw"))) uint64_t avx512_block(const uint8_t* bytes,
                                                                  bool eight_bit) {
  const __m512i b = _mm512_loadu_si512(bytes);
  __mmask64 ok = eight_bit ? _mm512_cmpge_epu8_mask(b, _mm512_set1_epi8(0x20))
                           : _mm512_cmpgt_epi8_mask(b, _mm512_set1_epi8(0x1f));
  ok &= _mm512_cmpneq_epi8_mask(b, _mm512_set1_epi8(0x7f));
  ok |= _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(0x09));
  return static_cast<uint64_t>(ok);
}
#endif

// The loop over whole blocks is inlined into each kernel's function below and the kernel
// into it, so it is compiled for that kernel's instruction set with no call per block.
template <block_kernel Kernel>
__attribute__((always_inline)) inline void masks_of(const uint8_t* bytes, size_t n, bool eight_bit, uint64_t* masks) {
  size_t i = 0;
  for (; n - i >= 64; i += 64) *masks++ = Kernel(bytes + i, eight_bit);
  if (i < n) {
    uint8_t tail[64] = {};
    std::memcpy(tail, bytes + i, n - i);
    *masks = Kernel(tail, eight_bit) & ((uint64_t{1} << (n - i)) - 1);
  }
}

#ifdef STRINGS_X86_KERNELS
__attribute__((target("sse2"))) void sse2_masks(const uint8_t* bytes, size_t n, bool eight_bit,
                                                uint64_t* masks) {
  masks_of<sse2_block>(bytes, n, eight_bit, masks);
}
__attribute__((target("avx2"))) void avx2_masks(const uint8_t* bytes, size_t n, bool eight_bit,
                                                uint64_t* masks) {
  masks_of<avx2_block>(bytes, n, eight_bit, masks);
}
__attribute__((target("avx512f,avx512bw"))) void avx512_masks(const uint8_t* bytes, size_t n,
                                                              bool eight_bit, uint64_t* masks) {
  masks_of<avx512_block>(bytes, n, eight_bit, masks);
}
#endif

void portable_masks(const uint8_t* bytes, size_t n, bool eight_bit, uint64_t* masks) {
  masks_of<portable_block>(bytes, n, eight_bit, masks);
}

using masks_function = void (*)(const uint8_t*, size_t, bool, uint64_t*);

masks_function function_of(mask_kernel kernel) {
  switch (kernel) {
#ifdef STRINGS_X86_KERNELS
    case mask_kernel::sse2: return sse2_masks;
    case mask_kernel::avx2: return avx2_masks;
    case mask_kernel::avx512: return avx512_masks;
#endif
    default: return portable_masks;
  }
}

}  // namespace

bool mask_kernel_available(mask_kernel kernel) {
#ifdef STRINGS_X86_KERNELS
  __builtin_cpu_init();
#endif
  switch (kernel) {
    case mask_kernel::portable: return true;
#ifdef STRINGS_X86_KERNELS
    case mask_kernel::sse2: return __builtin_cpu_supports("sse2");
    case mask_kernel::avx2: return __builtin_cpu_supports("avx2");
    case mask_kernel::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
    default: return false;
  }
}

mask_kernel best_mask_kernel() {
  for (mask_kernel k : {mask_kernel::avx512, mask_kernel::avx2, mask_kernel::sse2})
    if (mask_kernel_available(k)) return k;
  return mask_kernel::portable;
}

void printable_masks(const uint8_t* bytes, size_t n, bool eight_bit, uint64_t* masks) {
  static const masks_function chosen = function_of(best_mask_kernel());
  chosen(bytes, n, eight_bit, masks);
}

void printable_masks_with(mask_kernel kernel, const uint8_t* bytes, size_t n, bool eight_bit,
                          uint64_t* masks) {
  function_of(kernel)(bytes, n, eight_bit, masks);
}

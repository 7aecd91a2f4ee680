// The byte classifier of the one-byte strings scanner: bytes turned into masks of 64 bits,
// bit k of mask i set when byte 64 * i + k is printable (space to "~" and tab, and with
// `eight_bit` every byte of 128 and above). The widest loads the processor has do the work;
// the kernel is chosen once, at the first call.
#pragma once
#include <cstddef>
#include <cstdint>

enum class mask_kernel { portable, sse2, avx2, avx512 };

bool mask_kernel_available(mask_kernel kernel);
mask_kernel best_mask_kernel();

// Fills masks[0 .. (n + 63) / 64) for bytes[0 .. n); the bits of a last partial block past
// n are clear.
void printable_masks(const uint8_t* bytes, size_t n, bool eight_bit, uint64_t* masks);
// The same with a given kernel, which must be available (the tests compare them).
void printable_masks_with(mask_kernel kernel, const uint8_t* bytes, size_t n, bool eight_bit,
                          uint64_t* masks);

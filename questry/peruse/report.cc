// The display tool's reporters and shared decoding helpers.
#include "questry/peruse/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "support/alloc.h"

// Prints messages on standard error, decodes LEB128 numbers and allocates arrays whose byte count
// is checked first. No function here keeps state between calls; the three allocators share
// product_fits, which decides before anything is multiplied.
static const char program_name[] = "peruse";

// Flushing stdout first keeps the message behind the output already printed when both streams go
// to the same place.
void error(const char* format, ...) {
  va_list args;
  fflush(stdout);
  va_start(args, format);
  fprintf(stderr, "%s: Error: ", program_name);
  vfprintf(stderr, format, args);
  va_end(args);
}

void warn(const char* format, ...) {
  va_list args;
  fflush(stdout);
  va_start(args, format);
  fprintf(stderr, "%s: Warning: ", program_name);
  vfprintf(stderr, format, args);
  va_end(args);
}

uint64_t decode_leb128(const unsigned char* data, const unsigned char* end,
                       unsigned int* length_return, bool sign) {
  uint64_t result = 0;
  unsigned int num_read = 0;
  unsigned int shift = 0;  // stops growing past 63, however long the number runs
  unsigned char byte = 0;
  while (data < end) {
    byte = *data++;
    num_read++;
    if (shift < 64) {
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
    }
    if ((byte & 0x80) == 0) break;
  }
  if (length_return != nullptr) *length_return = num_read;
  // Sets all bits above those read: the single byte 0x7f leaves result 0x7f and shift 7, and the
  // OR turns that into -1.
  if (sign && num_read > 0 && shift < 64 && (byte & 0x40) != 0)
    result |= UINT64_MAX << shift;
  return result;
}

static bool product_fits(size_t count, size_t size) {
  // Dividing the limit cannot overflow, as count * size could. For size 8 the largest count is
  // 536870911; size 0 passes before the division.
  return size == 0 || count <= UINT32_MAX / size;
}

void* checked_array_alloc(size_t count, size_t size) {
  if (!product_fits(count, size)) return nullptr;
  return malloc(count * size);
}

void* checked_array_xalloc(size_t count, size_t size) {
  if (!product_fits(count, size)) return nullptr;
  return malloc_or_exit(count * size);
}

void* checked_array_xrealloc(void* block, size_t count, size_t size) {
  if (!product_fits(count, size)) return nullptr;
  return realloc_or_exit(block, count * size);
}

// Allocators that end the program with a message instead of returning null, and the exit hook.
#include "support/alloc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// End of the initialised data, provided by the linker; the fallback base of the heap growth.
extern "C" char _edata;

void (*exit_hook)() = nullptr;

namespace {

const char* alloc_program_name = "";
uintptr_t first_program_break = 0;

uintptr_t current_program_break() {
  return reinterpret_cast<uintptr_t>(sbrk(0));
}

}  // namespace

void set_alloc_program_name(const char* name) {
  alloc_program_name = name ? name : "";
  if (first_program_break == 0) first_program_break = current_program_break();
}

const char* get_alloc_program_name() { return alloc_program_name; }

void exit_with_hook(int status) {
  if (exit_hook) exit_hook();
  std::exit(status);
}

void report_alloc_failure(size_t size) {
  uintptr_t base =
      first_program_break ? first_program_break : reinterpret_cast<uintptr_t>(&_edata);
  uintptr_t now = current_program_break();
  // The total is the heap growth, not the sum of requests; a break below the base (an
  // allocator that shrank it) counts as no growth.
  unsigned long total = now > base ? static_cast<unsigned long>(now - base) : 0;
  std::fprintf(stderr, "\n%s%sout of memory allocating %lu bytes after a total of %lu bytes\n",
               alloc_program_name, *alloc_program_name ? ": " : "",
               static_cast<unsigned long>(size), total);
  exit_with_hook(1);
}

void* malloc_or_exit(size_t size) {
  if (size == 0) size = 1;
  void* block = std::malloc(size);
  if (!block) report_alloc_failure(size);
  return block;
}

void* calloc_or_exit(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* block = std::calloc(count, size);
  if (!block) {
    // The message names count x size; a product that wraps is reported at its largest.
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    report_alloc_failure(total);
  }
  return block;
}

void* realloc_or_exit(void* block, size_t size) {
  if (size == 0) size = 1;
  void* grown = block ? std::realloc(block, size) : std::malloc(size);
  if (!grown) report_alloc_failure(size);
  return grown;
}

char* strdup_or_exit(const char* text) {
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(malloc_or_exit(length + 1));
  std::memcpy(copy, text, length + 1);
  return copy;
}

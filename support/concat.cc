// Concatenation of null-terminated argument lists into new, given or shared buffers.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

// concat_strings_to_shared writes here, so both variables must be set before it is called: a null
// target or one too small aborts. The size counts the terminator, so a size of 8 takes at most 7
// characters.
char* concat_target = nullptr;
size_t concat_target_size = 0;

namespace {

// Walks the list up to its null pointer, using up args. A null first gives 0.
size_t vlength(const char* first, va_list args) {
  size_t total = 0;
  for (const char* s = first; s; s = va_arg(args, const char*)) {
    // A wrapped total would make the buffer too small for the copy that follows.
    if (__builtin_add_overflow(total, std::strlen(s), &total)) std::abort();
  }
  return total;
}

// Copies the list into buffer, which the caller has sized from vlength + 1.
char* vcopy(char* buffer, const char* first, va_list args) {
  char* end = buffer;
  for (const char* s = first; s; s = va_arg(args, const char*)) {
    size_t n = std::strlen(s);
    std::memcpy(end, s, n);
    end += n;
  }
  *end = '\0';
  return buffer;
}

char* vconcat(const char* first, va_list args) {
  va_list again;
  // The list is walked twice, to measure and then to copy, so the copy is taken before vlength
  // uses up args.
  va_copy(again, args);
  size_t length = vlength(first, args);
  char* text = static_cast<char*>(malloc_or_exit(length + 1));
  vcopy(text, first, again);
  va_end(again);
  return text;
}

// Fills a caller's buffer of known size; overrunning it would be a caller bug.
char* vconcat_into(char* buffer, size_t buffer_size, const char* first, va_list args) {
  va_list again;
  va_copy(again, args);
  size_t length = vlength(first, args);
  if (!buffer || length >= buffer_size) std::abort();
  vcopy(buffer, first, again);
  va_end(again);
  return buffer;
}

}  // namespace

char* concat_strings(const char* first, ...) {
  va_list args;
  va_start(args, first);
  char* text = vconcat(first, args);
  va_end(args);
  return text;
}

char* concat_strings_and_free(char* old, const char* first, ...) {
  va_list args;
  va_start(args, first);
  char* text = vconcat(first, args);
  va_end(args);
  // Freed after the new text is built, so old may itself be one of the pieces.
  std::free(old);
  return text;
}

size_t concat_strings_length(const char* first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = vlength(first, args);
  va_end(args);
  return length;
}

char* concat_strings_into(char* buffer, size_t buffer_size, const char* first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_into(buffer, buffer_size, first, args);
  va_end(args);
  return buffer;
}

// The result is the shared buffer itself, so the next call overwrites it and the caller must not
// treat it as a fresh allocation.
char* concat_strings_to_shared(const char* first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_into(concat_target, concat_target_size, first, args);
  va_end(args);
  return concat_target;
}

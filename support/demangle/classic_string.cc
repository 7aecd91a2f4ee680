// Growable texts of the classic demangler.
#include "support/demangle/classic_string.h"

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

// Keeps a text as three pointers that are either all null or describe one heap block with a NUL at
// `end`. Appends and prepends go through reserve, which grows the block or refuses and sets this
// flag; a refused call leaves the text as it was. Nothing here clears the flag, so callers can
// test it once after many calls.
bool classic_string_overflow = false;

namespace {

// Makes room for `needed` more bytes (and a NUL); false when the text would grow too long.
bool reserve(classic_string* s, size_t needed) {
  size_t used = classic_string_length(s);
  // `needed` is tested alone first so that the sum cannot wrap around.
  if (needed > demangle_output_limit || used + needed > demangle_output_limit) {
    classic_string_overflow = true;
    return false;
  }
  if (!s->start) {
    size_t size = needed + 1 > 32 ? needed + 1 : 32;
    s->start = static_cast<char*>(malloc_or_exit(size));
    s->end = s->start;
    s->storage_end = s->start + size;
    return true;
  }
  // One byte beyond `needed` is kept for the NUL. With 31 of 32 bytes used, one more character
  // needs 2 bytes and finds 1, so the block grows to (31 + 1 + 1) * 2 = 66.
  if (static_cast<size_t>(s->storage_end - s->end) < needed + 1) {
    size_t size = (used + needed + 1) * 2;
    s->start = static_cast<char*>(realloc_or_exit(s->start, size));
    // realloc may have moved the block, so `end` is rebuilt from the saved length.
    s->end = s->start + used;
    s->storage_end = s->start + size;
  }
  return true;
}

}  // namespace

size_t classic_string_length(const classic_string* s) {
  return s->start ? static_cast<size_t>(s->end - s->start) : 0;
}

bool classic_string_is_empty(const classic_string* s) { return !s->start || s->start == s->end; }

void classic_string_append_counted(classic_string* s, const char* text, size_t n) {
  if (n == 0 || !reserve(s, n)) return;
  std::memcpy(s->end, text, n);
  s->end += n;
  *s->end = '\0';
}

void classic_string_append(classic_string* s, const char* text) {
  classic_string_append_counted(s, text, std::strlen(text));
}

void classic_string_append_string(classic_string* s, const classic_string* other) {
  if (!classic_string_is_empty(other))
    classic_string_append_counted(s, other->start, classic_string_length(other));
}

void classic_string_prepend_counted(classic_string* s, const char* text, size_t n) {
  if (n == 0 || !reserve(s, n)) return;
  // The ranges can overlap, hence memmove; the old NUL is not moved but written anew below.
  std::memmove(s->start + n, s->start, classic_string_length(s));
  std::memcpy(s->start, text, n);
  s->end += n;
  *s->end = '\0';
}

void classic_string_prepend(classic_string* s, const char* text) {
  classic_string_prepend_counted(s, text, std::strlen(text));
}

void classic_string_prepend_string(classic_string* s, const classic_string* other) {
  if (!classic_string_is_empty(other))
    classic_string_prepend_counted(s, other->start, classic_string_length(other));
}

void classic_string_empty(classic_string* s) {
  s->end = s->start;
  if (s->start) *s->start = '\0';
}

void classic_string_release(classic_string* s) {
  std::free(s->start);
  s->start = s->end = s->storage_end = nullptr;
}

char classic_string_last(const classic_string* s) {
  return classic_string_is_empty(s) ? '\0' : s->end[-1];
}

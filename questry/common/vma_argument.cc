// Reading address and number arguments of the command line.
#include "questry/common/vma_argument.h"

#include <cstdlib>

#include "mox/descriptor.h"
#include "questry/common/messages.h"

namespace {

const char* after_blanks(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return text;
}

// Where the number in `text` ends, as the C library's unsigned conversion (base from the
// prefix) finds it: `text` itself when no digits were read, so that anything there counts
// as left over.
const char* number_end(const char* text) {
  const char* p = after_blanks(text);
  bool negative = *p == '-';
  const char* digits = negative ? p + 1 : p;
  if (negative && (*digits == '-' || *digits == '+')) return text;
  char* end = nullptr;
  std::strtoull(digits, &end, 0);
  return end == digits ? text : end;
}

}  // namespace

mox_vma parse_vma_argument(const char* text, const char* option_name) {
  mox_vma value = mox_parse_vma(text, nullptr, 0);
  if (*number_end(text) != '\0') fatal_message("%s: bad number: %s", option_name, text);
  return value;
}

bool vma_argument_is_negative(const char* text) { return *after_blanks(text) == '-'; }

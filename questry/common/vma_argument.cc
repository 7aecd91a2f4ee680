// Reading address and number arguments of the command line.
#include "questry/common/vma_argument.h"

#include "mox/descriptor.h"
#include "questry/common/messages.h"

mox_vma parse_vma_argument(const char* text, const char* option_name) {
  const char* end = nullptr;
  mox_vma value = mox_parse_vma(text, &end, 0);
  if (end == nullptr || *end != '\0') fatal_message("%s: bad number: %s", option_name, text);
  return value;
}

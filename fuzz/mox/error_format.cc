// Feeds file names (any bytes but NUL) through the error handler's "%A"/"%B" rewriting and
// checks that a name can never add a conversion to the format: whatever the name holds, the
// rewritten format asks printf for exactly the arguments the original format did.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mox/error.h"

namespace {

std::string fuzz_name;

std::string insert_name(char, va_list*) { return fuzz_name; }

// Conversions printf would perform ("%%" prints a '%' and takes nothing).
size_t conversions(const std::string& format) {
  size_t count = 0;
  for (size_t i = 0; i < format.size(); i++) {
    if (format[i] != '%') continue;
    if (i + 1 < format.size() && format[i + 1] == '%')
      i++;
    else
      count++;
  }
  return count;
}

void check(const std::string& format, size_t plain_conversions) {
  std::string out;
  va_list* none = nullptr;
  if (!_mox_rewrite_error_format(format.c_str(), none, insert_name, out)) abort();
  if (conversions(out) != plain_conversions) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // First byte: how much of the room the format already takes.
  size_t pad = static_cast<size_t>(data[0]) * 4;
  fuzz_name.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz_name = fuzz_name.substr(0, fuzz_name.find('\0'));

  std::string padding(pad < 990 ? pad : 990, 'x');
  check(padding + "%B: %s", 1);
  check("%s " + padding + " %B %A %d", 2);
  check(padding + "%%B %B%B%B", 0);
  check("%B" + padding, 0);
  return 0;
}

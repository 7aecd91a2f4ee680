// A harness for the tests of the replay driver itself, never fuzzed: the input "exit" calls
// exit(0), the input "stop" reaches the object-file library's internal-error stop, the input
// "assert" its assertion report, and any other input returns. A replay of any of the first
// three must fail, naming what happened.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mox/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 4 && memcmp(data, "exit", 4) == 0) exit(0);
  if (size == 4 && memcmp(data, "stop", 4) == 0) _mox_internal_error("check.cc", 1, nullptr);
  if (size == 6 && memcmp(data, "assert", 6) == 0) _mox_assertion_failed("check.cc", 2);
  return 0;
}

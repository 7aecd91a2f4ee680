// A harness for the tests of the replay driver itself, never fuzzed: the input "exit" calls
// exit(0), the input "stop" reaches the object-file library's internal-error stop, and any
// other input returns. A replay of either of the first two must fail, naming what happened.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mox/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 4 && memcmp(data, "exit", 4) == 0) exit(0);
  if (size == 4 && memcmp(data, "stop", 4) == 0) _mox_internal_error("check.cc", 1, nullptr);
  return 0;
}

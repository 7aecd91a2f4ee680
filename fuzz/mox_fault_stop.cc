// Linked into every harness that reaches the object-file library: the library's internal-error
// stop and its assertion reports become aborts, which the fuzzer and the replay driver report as
// crashes with their input kept. No file may reach either. Without this the stop ends the
// process quietly (it skips exit handlers, where the fuzzer would notice), an assertion report
// lets the library go on, and the harness has often silenced the library's messages.
#include <cstdio>
#include <cstdlib>

#include "mox/error.h"

namespace {

void stop_on_fault(const char* file, int line, bool stopping) {
  fprintf(stderr, "fuzz: the object-file library reached %s at %s:%d\n",
          stopping ? "its internal-error stop" : "an assertion report", file, line);
  abort();
}

// Set before any input runs; a harness may put its own hook in its place.
const bool installed = [] {
  mox_fault_hook = stop_on_fault;
  return true;
}();

}  // namespace

// Linked into every harness that reaches the object-file library: the library's internal-error
// stop becomes an abort, which the fuzzer and the replay driver report as a crash with its
// input kept. Without it the stop ends the process quietly: it skips exit handlers, where the
// fuzzer would notice, and the harness has often silenced the library's messages.
//
// An assertion report lets the library go on; it is printed here (the handler may be silent)
// and, in a build configured with OXA_FUZZ_ASSERTIONS, aborts as well, for hunting the places
// a file can reach one.
#include <cstdio>
#include <cstdlib>

#include "mox/error.h"

namespace {

void stop_on_fault(const char* file, int line, bool stopping) {
  fprintf(stderr, "fuzz: the object-file library reached %s at %s:%d\n",
          stopping ? "its internal-error stop" : "an assertion report", file, line);
#ifndef OXA_FUZZ_ASSERTIONS
  if (!stopping) return;
#endif
  abort();
}

// Set before any input runs; a harness may put its own hook in its place.
const bool installed = [] {
  mox_fault_hook = stop_on_fault;
  return true;
}();

}  // namespace

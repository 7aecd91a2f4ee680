// Classic demangler rows (filled in with the engine).
#include <gtest/gtest.h>

#include "support/demangle/classic_demangle.h"

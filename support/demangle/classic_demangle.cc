// The classic demangler (placeholder until the engine lands: demangles nothing).
#include "support/demangle/classic_demangle.h"

char* classic_demangle(classic_work*, const char*) { return nullptr; }
void classic_work_release(classic_work*) {}
const char* mangled_operator_code(const char*, demangle_options) { return nullptr; }
int demangle_operator_name(const char*, char*, demangle_options) { return 0; }
void set_demangle_marker(char) {}

// Core-file queries through the target vector's core slots.
#include "questry/size/core_queries.h"

#include <cstring>

#include "mox/mox.h"

// The format test comes first because the target's core slot is only meaningful for a descriptor
// recognized as a core.
const char* mox_core_failing_command(mox_descriptor* d) {
  if (d->format == MOX_FORMAT_CORE) return d->target->core_command_name(*d);
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  return nullptr;
}

int mox_core_failing_signal(mox_descriptor* d) {
  if (d->format == MOX_FORMAT_CORE) return d->target->core_signal_number(*d);
  mox_set_error(MOX_ERROR_INVALID_OPERATION);
  // 0 alone does not tell a wrong format from a slot that answered 0; the error code does.
  return 0;
}

bool mox_core_matches_executable(mox_descriptor* core, mox_descriptor* executable) {
  if (core->format != MOX_FORMAT_CORE || executable->format != MOX_FORMAT_OBJECT) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  return core->target->core_matches_program(*core, *executable);
}

namespace {
// "/usr/bin/app" and "app" both give "app"; the result points into the argument.
const char* after_last_slash(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
}  // namespace

bool mox_generic_core_matches_executable(mox_descriptor* core, mox_descriptor* executable) {
  if (core == nullptr || executable == nullptr) return true;
  const char* command = mox_core_failing_command(core);
  // A `core` that is no core file also ends here, as its command comes back null.
  if (command == nullptr || executable->file_name == nullptr) return true;
  return std::strcmp(after_last_slash(command), after_last_slash(executable->file_name)) == 0;
}

// The process-wide error code and its texts, and the reporters built on the error handler.
#include "mox/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <unordered_set>

#include "oxa_config.h"

namespace {

mox_error_code current_error = MOX_ERROR_NONE;

constexpr const char* error_texts[] = {
    "No error",
    "System call error",
    "Invalid mox target",
    "File in wrong format",
    "Archive object file in wrong format",
    "Invalid operation",
    "Memory exhausted",
    "No symbols",
    "Archive has no index; run arindex to add one",
    "No more archived files",
    "Malformed archive",
    "File format not recognized",
    "File format is ambiguous",
    "Section has no contents",
    "Nonrepresentable section on output",
    "Symbol needs debug section which does not exist",
    "Bad value",
    "File truncated",
    "File too big",
    "#<Invalid error code>",
};
static_assert(sizeof error_texts / sizeof error_texts[0] == MOX_ERROR_INVALID_ERROR_CODE + 1);

// Text for an errno the C library has no description of.
char undocumented_text[64];

}  // namespace

mox_error_code mox_get_error() { return current_error; }

void mox_set_error(mox_error_code code) { current_error = code; }

const char* mox_error_message(mox_error_code code) {
  if (code == MOX_ERROR_SYSTEM_CALL) {
    int number = errno;
    // Only the description lookup tells a known errno from an unknown one; strerror itself
    // makes up a text for any number.
    if (strerrordesc_np(number) != nullptr) return strerror(number);
    snprintf(undocumented_text, sizeof undocumented_text, "undocumented error #%d", number);
    return undocumented_text;
  }
  if (code < 0 || code > MOX_ERROR_INVALID_ERROR_CODE) code = MOX_ERROR_INVALID_ERROR_CODE;
  return error_texts[code];
}

void mox_print_error(const char* prefix) {
  if (current_error == MOX_ERROR_SYSTEM_CALL) {
    perror(prefix);
    return;
  }
  const char* message = mox_error_message(current_error);
  if (prefix != nullptr && *prefix != '\0')
    fprintf(stderr, "%s: %s\n", prefix, message);
  else
    fprintf(stderr, "%s\n", message);
}

mox_fault_hook_type mox_fault_hook = nullptr;

void _mox_assertion_failed(const char* file, int line) {
  mox_error_handler("MOX %s assertion fail %s:%d", OXA_VERSION, file, line);
  if (mox_fault_hook != nullptr) mox_fault_hook(file, line, false);
}

void _mox_internal_error(const char* file, int line, const char* function) {
  if (function != nullptr)
    mox_error_handler("MOX %s internal error, aborting at %s line %d in %s\n", OXA_VERSION, file,
                      line, function);
  else
    mox_error_handler("MOX %s internal error, aborting at %s line %d\n", OXA_VERSION, file, line);
  mox_error_handler("Please report this bug.\n");
  if (mox_fault_hook != nullptr) mox_fault_hook(file, line, true);
  _exit(1);
}

void mox_warn_deprecated(const char* what, const char* file, int line, const char* function) {
  // Remember every reporting function itself: folding their addresses into one bit mask would
  // silence functions that were never reported.
  static std::unordered_set<const char*> reported;
  if (!reported.insert(function).second) return;
  if (function != nullptr)
    fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
  else
    fprintf(stderr, "Deprecated %s called\n", what);
}

// Message routines of the driver.
#include "driver/messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/temp_files.h"

// Formats the driver's messages to stderr and holds the global driver state whose programname
// prefixes errors. Ordinary and fatal errors share vreport; the fatal path then deletes files and
// ends the process, while notices go out with neither prefix nor newline.
driver_state driver;
void (*fatal_exit_hook)() = nullptr;

void set_program_name(const char* argv0) {
  const char* p = argv0 ? argv0 : "kpl";
  const char* slash = std::strrchr(p, '/');
  driver.programname = slash ? slash + 1 : p;
}

static void vreport(const char* format, va_list ap) {
  std::fprintf(stderr, "%s: ", driver.programname.c_str());
  std::vfprintf(stderr, format, ap);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
}

void fatal_with_cleanup(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
  // The message is flushed before the deletions start, and the hook runs after them, so a harness
  // that leaves through the hook still gets the cleanup.
  remove_failure_files();
  remove_temp_files();
  if (fatal_exit_hook) fatal_exit_hook();
  std::exit(1);
}

void print_notice(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
}

const char* errno_text(int number) {
  // Static because the caller receives a pointer into it; the next undocumented number overwrites
  // the text.
  static char buffer[64];
  const char* text = std::strerror(number);
  if (text && *text) return text;
  std::snprintf(buffer, sizeof buffer, "undocumented error #%d", number);
  return buffer;
}

void report_errno_for(const char* name) {
  // Saved first, since the calls that build and print the message may change errno.
  int saved = errno;
  error("%s: %s", name, errno_text(saved));
}

void fatal_errno_for(const char* name) {
  int saved = errno;
  fatal_with_cleanup("%s: %s", name, errno_text(saved));
}

void internal_abort() { fatal_with_cleanup("internal kpl abort"); }

std::string copy_counted_string(const char* text, size_t n) { return std::string(text, n); }

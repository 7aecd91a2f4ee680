// Messages of the host tools behind the program name; fatal ones end the process through the
// exit hook so that temporary files registered there go away.
#include "questry/common/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mox/error.h"
#include "support/alloc.h"
#include "support/argv.h"

// Formats the tools' messages to standard error behind program_name and ends the run for the fatal
// ones. A start function must come first, since it sets the name that later messages print. The
// fatal functions build on the reporting ones and leave through exit_with_hook with status 1.
const char* program_name = "";

void start_tool(int* argc, char*** argv) {
  program_name = (*argv)[0];
  set_alloc_program_name(program_name);
  expand_at_file_arguments(argc, argv);
}

void start_writing_tool(int* argc, char*** argv) {
  program_name = (*argv)[0];
  set_alloc_program_name(program_name);
  at_file_failure failure;
  if (expand_at_file_arguments_strictly(argc, argv, &failure)) return;
  // A zero error means no system call failed: the expansion stopped at its limit, so there is no
  // errno text to show.
  if (failure.error == 0)
    fatal_message("%s: past the limit of %d response files", failure.name,
                  at_file_expansion_limit);
  errno = failure.error;
  fatal_system_error(failure.name);
}

void report_mox_error(const char* context) {
  // Output still buffered for standard output goes out first, so that the message follows it when
  // both streams share a terminal or file.
  std::fflush(stdout);
  const char* message = mox_error_message(mox_get_error());
  if (context)
    std::fprintf(stderr, "%s: %s: %s\n", program_name, context, message);
  else
    std::fprintf(stderr, "%s: %s\n", program_name, message);
}

void fatal_mox_error(const char* context) {
  report_mox_error(context);
  exit_with_hook(1);
}

void report_formatted(const char* format, va_list arguments) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: ", program_name);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

void fatal_message(const char* format, ...) {
  va_list arguments;
  // The list is started and ended here; report_formatted only consumes it.
  va_start(arguments, format);
  report_formatted(format, arguments);
  va_end(arguments);
  exit_with_hook(1);
}

void nonfatal_message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report_formatted(format, arguments);
  va_end(arguments);
}

void fatal_system_error(const char* path) { fatal_message("%s: %s", path, std::strerror(errno)); }

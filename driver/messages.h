// Messages of the driver: errors that never touch the error count, fatal errors that delete
// the temporary files first, and notices for verbose output.
#pragma once

#include <string>

void set_program_name(const char* argv0);
[[gnu::format(printf, 1, 2)]] void error(const char* format, ...);
[[noreturn, gnu::format(printf, 1, 2)]] void fatal_with_cleanup(const char* format, ...);
[[gnu::format(printf, 1, 2)]] void print_notice(const char* format, ...);
void report_errno_for(const char* name);
[[noreturn]] void fatal_errno_for(const char* name);
[[noreturn]] void internal_abort();
const char* errno_text(int number);
std::string copy_counted_string(const char* text, size_t n);
// Test and fuzz harnesses may replace the final exit of a fatal error (the hook must not return).
extern void (*fatal_exit_hook)();

// Messages of the host tools: everything goes to standard error behind the program name, and
// library failures carry the text of the library's current error code.
#pragma once

#include <cstdarg>

// Set by each tool's main to argv[0] before anything else (through start_tool).
extern const char* program_name;

// The first step of every tool: names the program for its own and the allocator's messages
// and replaces @file operands by the arguments they hold.
void start_tool(int* argc, char*** argv);
// start_tool for a tool that writes files its operands name: an @file operand that cannot be
// read would stand as a file operand there, so it ends the run at once, before any operand is
// opened, with "<file>: <the system's reason>" and status 1.
void start_writing_tool(int* argc, char*** argv);

// "<program>: <context>: <library message>", or "<program>: <library message>".
void report_mox_error(const char* context);
[[noreturn]] void fatal_mox_error(const char* context);

// "<program>: <formatted text>\n" on standard error.
void report_formatted(const char* format, va_list arguments);
[[noreturn]] void fatal_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
void nonfatal_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<program>: <path>: <the system's text for errno>", after a system call about the file failed;
// the run ends with status 1.
[[noreturn]] void fatal_system_error(const char* path);

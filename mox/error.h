// Library error codes, their texts, the replaceable error handler and the reporters of
// internal inconsistencies.
//
// A failing library operation stores one process-wide code and returns a failure value; the
// code is never reset by success. Messages about a file or section go through the handler,
// which understands "%B" (a descriptor) and "%A" (a section); their arguments come first.
#pragma once

#include <cstdarg>
#include <string>

struct mox_descriptor;
struct mox_section;

enum mox_error_code : int {
  MOX_ERROR_NONE = 0,
  MOX_ERROR_SYSTEM_CALL = 1,
  MOX_ERROR_INVALID_TARGET = 2,
  MOX_ERROR_WRONG_FORMAT = 3,
  MOX_ERROR_ARCHIVE_MEMBER_WRONG_FORMAT = 4,
  MOX_ERROR_INVALID_OPERATION = 5,
  MOX_ERROR_MEMORY_EXHAUSTED = 6,
  MOX_ERROR_NO_SYMBOLS = 7,
  MOX_ERROR_NO_ARCHIVE_INDEX = 8,
  MOX_ERROR_NO_MORE_ARCHIVED_FILES = 9,
  MOX_ERROR_MALFORMED_ARCHIVE = 10,
  MOX_ERROR_FORMAT_NOT_RECOGNIZED = 11,
  MOX_ERROR_FORMAT_AMBIGUOUS = 12,
  MOX_ERROR_NO_CONTENTS = 13,
  MOX_ERROR_NONREPRESENTABLE_SECTION = 14,
  MOX_ERROR_NO_DEBUG_SECTION = 15,
  MOX_ERROR_BAD_VALUE = 16,
  MOX_ERROR_FILE_TRUNCATED = 17,
  MOX_ERROR_FILE_TOO_BIG = 18,
  MOX_ERROR_INVALID_ERROR_CODE = 19,
};

mox_error_code mox_get_error();
void mox_set_error(mox_error_code code);

// Text of a code; for MOX_ERROR_SYSTEM_CALL the text of the current errno. Never freed.
const char* mox_error_message(mox_error_code code);

// Prints the current error's text on standard error, behind "prefix: " when the prefix is
// neither null nor empty.
void mox_print_error(const char* prefix);

using mox_error_handler_type = void (*)(const char* format, ...);

mox_error_handler_type mox_set_error_handler(mox_error_handler_type handler);
mox_error_handler_type mox_get_error_handler();

// The handler in force; library code reports through this. Initially the default handler.
extern mox_error_handler_type mox_error_handler;

void mox_set_error_program_name(const char* name);

void _mox_default_error_handler(const char* format, ...);

// Rewrites the "%A" and "%B" directives of a handler format into their texts, with every '%'
// of an inserted text doubled, within the handler's fixed room. `insert` answers the text for
// each such directive in order ('A' or 'B'). Returns false, leaving `out` untouched, when no
// directive was replaced.
using mox_insertion_fn = std::string (*)(char directive, va_list* arguments);
bool _mox_rewrite_error_format(const char* format, va_list* arguments, mox_insertion_fn insert,
                               std::string& out);

// Name of the group a section belongs to, or null. The ELF group code installs its lookup
// here; until it does, no section is in a group.
using mox_section_group_name_fn = const char* (*)(const mox_section& section);
extern mox_section_group_name_fn mox_elf_section_group_name_hook;

// Reports through the handler, calls mox_fault_hook when set, and returns; the caller
// carries on.
void _mox_assertion_failed(const char* file, int line);

// Reports through the handler, calls mox_fault_hook when set, and ends the process with
// status 1, skipping exit handlers.
[[noreturn]] void _mox_internal_error(const char* file, int line, const char* function);

// Called by both reporters above once their messages are out, `stopping` telling the
// internal-error stop from an assertion report. Programs leave it null. Fuzz harnesses set it
// to abort: the stop skips exit handlers, so the fuzzer would see a quiet end and keep no
// input, and an assertion report would go by behind a silenced handler. A hook that returns
// leaves each reporter to go on as it would without it.
using mox_fault_hook_type = void (*)(const char* file, int line, bool stopping);
extern mox_fault_hook_type mox_fault_hook;

#define MOX_ASSERT(condition) \
  do {                        \
    if (!(condition)) _mox_assertion_failed(__FILE__, __LINE__); \
  } while (0)
#define MOX_ABORT() _mox_internal_error(__FILE__, __LINE__, __func__)

// Notes, once per calling function, that an obsolete entry point was used.
void mox_warn_deprecated(const char* what, const char* file, int line, const char* function);

// Growable texts of the classic demangler. Growth never returns null (allocation failures
// end the program); a text that would pass the output limit is refused and marks the
// process-wide overflow flag, which makes the name being demangled fail.
#pragma once

#include <cstddef>

#include "support/demangle/classic_demangle.h"

extern bool classic_string_overflow;

size_t classic_string_length(const classic_string* s);
bool classic_string_is_empty(const classic_string* s);
void classic_string_append(classic_string* s, const char* text);
void classic_string_append_counted(classic_string* s, const char* text, size_t n);
void classic_string_append_string(classic_string* s, const classic_string* other);
void classic_string_prepend(classic_string* s, const char* text);
void classic_string_prepend_counted(classic_string* s, const char* text, size_t n);
void classic_string_prepend_string(classic_string* s, const classic_string* other);
void classic_string_empty(classic_string* s);  // keeps the storage
void classic_string_release(classic_string* s);
// The last character, or NUL for an empty text.
char classic_string_last(const classic_string* s);

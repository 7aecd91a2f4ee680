// Argument vectors: null-terminated arrays of heap strings, shell-like splitting of a text
// into words, and the in-place expansion of "@file" arguments.
#pragma once

// Frees every string and then the vector; a null vector does nothing.
void free_argument_vector(char** vector);

// A copy of the vector and its strings from plain malloc, or null when the input is null
// or memory runs out (nothing is kept then).
char** duplicate_argument_vector(char* const* vector);

// Splits text into words (blanks separate them; quotes and backslashes group and escape).
// Always at least one word, possibly empty. Null for a null text or when memory runs out.
char** split_into_arguments(const char* text);

// Replaces every "@file" argument after argv[0] by the words of that file, in place; files
// inserted this way are expanded in their turn. Unreadable files stay as they are.
// After `at_file_expansion_limit` expansions in one call the remaining "@" arguments are
// left unchanged, so a file that includes itself cannot expand without end.
// The vector is replaced by a heap copy the first time anything is inserted.
void expand_at_file_arguments(int* count, char*** vector);

inline constexpr int at_file_expansion_limit = 2000;

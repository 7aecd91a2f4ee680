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

// Why an "@file" argument was not expanded: the file's name (the text after '@', pointing into
// the vector) and the error number of the call that failed, or 0 when the expansion limit was
// reached before it.
struct at_file_failure {
  const char* name;
  int error;
};

// expand_at_file_arguments for a tool whose operands name files it writes, where an "@file"
// left in place would stand as an operand. Files are read and split as there; but one that
// cannot be opened, looked at, sought in (a pipe), read or closed, a directory, and an "@"
// argument met past the limit end the expansion: false, with *failure saying which and why,
// and the vector as far as it was expanded. True when every "@" argument was expanded.
bool expand_at_file_arguments_strictly(int* count, char*** vector, at_file_failure* failure);

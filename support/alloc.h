// Allocation that never hands a null pointer back (it reports and exits instead), string
// duplication and concatenation, base names, careful file removal and the exit hook.
#pragma once

#include <cstddef>

// Name used in the out-of-memory message; the first call also records the program break.
void set_alloc_program_name(const char* name);
// The name last given to set_alloc_program_name, "" before; other fatal messages use it too.
const char* get_alloc_program_name();

// Prints the out-of-memory message for a request of `size` bytes and exits with status 1.
[[noreturn]] void report_alloc_failure(size_t size);

void* malloc_or_exit(size_t size);                 // size 0 counts as 1
void* calloc_or_exit(size_t count, size_t size);   // either 0 gives one zeroed byte
void* realloc_or_exit(void* block, size_t size);   // null block: fresh block
char* strdup_or_exit(const char* text);

// Run before the process exits through exit_with_hook; null when no program needs one.
extern void (*exit_hook)();

// Calls exit_hook when set, then exits normally with `status`.
[[noreturn]] void exit_with_hook(int status);

// Concatenations: the argument lists end with a null pointer.
// New heap text (malloc_or_exit) holding all arguments in order.
char* concat_strings(const char* first, ...) __attribute__((sentinel));
// concat_strings, then frees `old` (which may be one of the arguments).
char* concat_strings_and_free(char* old, const char* first, ...) __attribute__((sentinel));
// Total length of the arguments, without the NUL.
size_t concat_strings_length(const char* first, ...) __attribute__((sentinel));
// Fills `buffer` of `buffer_size` bytes with the concatenation and a NUL; returns buffer.
// A concatenation that does not fit is a caller bug and aborts the program.
char* concat_strings_into(char* buffer, size_t buffer_size, const char* first, ...)
    __attribute__((sentinel));

// Buffer that concat_strings_to_shared fills, and its size in bytes. The owner sets both.
extern char* concat_target;
extern size_t concat_target_size;
// Fills concat_target the same way and returns it; aborts when it does not fit.
char* concat_strings_to_shared(const char* first, ...) __attribute__((sentinel));

// Pointer just after the last '/' of path, or path itself.
const char* path_base_name(const char* path);
inline char* path_base_name(char* path) {
  return const_cast<char*>(path_base_name(static_cast<const char*>(path)));
}

// Removes path only when it is a regular file or a symbolic link: unlink's result,
// else 1 (nothing removed).
int unlink_if_regular(const char* path);

// Checking input files and making temporary files beside a path.
#pragma once

#include <cstdint>

// Size of a regular file (links followed); -1 after reporting a missing file, one that cannot
// be looked at, or one that is not a regular file, so that callers can count it as a failure;
// 0 without a message for an empty file. Callers that only want a usable input test for a
// result below 1. 64-bit, so that inputs of 2 GiB and more are not taken for empty ones.
int64_t get_regular_file_size(const char* path);

// The directory part of `path` (up to and with its last '/', or nothing) followed by
// "stXXXXXX" with the six X replaced by a name not in use now. Caller frees. No file is
// created: callers that create something there use the two functions below.
char* make_temporary_name(const char* path);

// Creates a new file beside `path` under a name like make_temporary_name's, exclusively,
// without following links, mode 0600. Returns the name (caller frees) and the open
// descriptor in *fd, or null with errno set.
char* make_temporary_file(const char* path, int* fd);

// Creates a new directory beside `path` (mode 0700) the same way; null with errno set.
char* make_temporary_directory(const char* path);

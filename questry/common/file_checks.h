// Checking input files and making temporary files beside a path.
#pragma once

#include <cstdint>

// Size of a regular file (links followed); -1 after reporting a missing file, one that cannot
// be looked at, or one that is not a regular file, so that callers can count it as a failure;
// 0 without a message for an empty file. Callers that only want a usable input test for a
// result below 1. 64-bit, so that inputs of 2 GiB and more are not taken for empty ones.
int64_t get_regular_file_size(const char* path);

// Files that an option names and whose contents the run needs (names files, added sections).
// Unlike an input, such a file is never passed over: whatever keeps it from being read whole
// stops the tool with one message naming it, with the system's reason where there is one.
//
// The size of the regular file `path` (links followed). A stat that fails gives
// "<path>: <reason>", a directory "<path>: Is a directory", another kind of file
// "'<path>' is not an ordinary file".
uint64_t option_file_size(const char* path);

// Reads the `size` bytes that option_file_size found in `path` into `buffer`. An empty file is
// opened too, so that one that cannot be read is never taken for an empty one. An open that
// fails stops the tool with `open_failure`, the option's own format taking the path and the
// system's reason; a read or close that fails with "<path>: <reason>"; a file that comes short
// of its size with "<path>: fread failed".
void read_option_file(const char* path, const char* open_failure, void* buffer, uint64_t size);

// For an option file whose contents are read only later, during the copy: stops the tool now,
// with the messages above ("<path>: <reason>" for an open that fails), unless `path` is a
// regular file that opens for reading.
void check_option_file(const char* path);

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

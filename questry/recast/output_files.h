// Where a copy's result goes: straight to a named output, or to a temporary file beside the
// file it then replaces.
#pragma once

#include <sys/stat.h>

// True when both paths name one existing file (the same device and inode).
bool same_file(const char* a, const char* b);

// Copies `input` into a new temporary file beside `to` and, when the copy succeeded, puts
// it in the place of `to` (with the times of `times` when given). Messages name `to`, the
// file the user gave, never the temporary one. Returns true when the copy succeeded;
// *replace_failed tells whether putting it in place failed after that.
bool copy_through_temporary(const char* input, const char* to, const char* input_target,
                            const char* output_target, const struct stat* times,
                            bool* replace_failed);

// Copies `input` to the separate file `output`. A failed or interrupted copy takes back what
// it wrote there: a regular file it made at the name goes (an old one in its place is gone
// already), a file it wrote into through a link or under one of several names is emptied
// again, and a device is left as it is.
void copy_to_named_output(const char* input, const char* output, const char* input_target,
                          const char* output_target, const struct stat* times);

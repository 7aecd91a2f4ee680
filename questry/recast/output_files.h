// Where a copy's result goes: straight to a named output, or to a temporary file beside the
// file it then replaces.
#pragma once

#include <sys/stat.h>

// How a copy of `input` into `output` (null when none is named) is made: into the separate
// file `output`, or in place, through a temporary file beside the input, when no output is
// named or it is the input under any name (the same device and inode), so that the input is
// never lost. A path that cannot be looked at (for another reason than not being there) is
// reported, and the copy is refused.
enum class copy_way { separate, in_place, refused };
copy_way way_of_copy(const char* input, const char* output);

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

// Copies `input` the way way_of_copy chooses: into `output`, or in place (*replace_failed then
// tells whether the result could not take the input's place after the copy succeeded).
void copy_as_asked(const char* input, const char* output, const char* input_target,
                   const char* output_target, const struct stat* times, bool* replace_failed);

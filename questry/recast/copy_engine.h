// The copy of one input file into one output file through the object-file library.
#pragma once

#include "mox/descriptor.h"

// Copies `input` to `output` (a path; with output_fd >= 0 the output is that already
// created file, open for reading and writing, which stays the caller's). Null target
// names leave the choice to recognition. Failures are reported and set exit_status.
void copy_input_file(const char* input, const char* output, const char* input_target,
                     const char* output_target, int output_fd);

// Builds the output object from the input object; false on failure.
bool copy_object_file(mox_descriptor* input, mox_descriptor* output);

// Drops an output without writing it, its format data included. The output of a failed
// object copy goes this way: it would only be removed, and laying it out could fail again or
// write what the input does not justify.
void discard_output(mox_descriptor* output);

// Writes and closes a finished output. Every output of a copy closes this way, so that a
// failed close is handled by one rule: it is reported once under `shown` (the file the user
// gave, or an archive member as archive(member)), and the descriptor is discarded when the
// failure left it allocated (mox_close says which); `output` is empty afterwards.
bool close_output(mox_descriptor_ptr& output, const char* shown);

// Opens an output: by path, or on a duplicate of output_fd when that is not -1.
mox_descriptor* open_output(const char* path, const char* target, int output_fd);

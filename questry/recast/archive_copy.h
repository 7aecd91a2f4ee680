// Copying an archive member by member through a temporary directory.
#pragma once

struct mox_descriptor;

// `input` is an archive descriptor; the output archive goes to `output` (or output_fd).
void copy_archive(mox_descriptor* input, const char* output, const char* output_target,
                  int output_fd);

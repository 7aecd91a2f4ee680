// The refusal of an output that is one of the run's own input files. Each refusal ends the run
// through the fatal routine (status 1) with "output file `OUT' is the same file as input file
// `IN'"; inputs are compared by device and inode, so any name of the file counts.
#pragma once

#include <string>

// True when NAME is, by device and inode, one of the regular input files.
bool is_input_file(const std::string& name);
// Refuses OUTPUT, a file a command is about to be given to write, when it is an input file.
void refuse_output_if_input(const std::string& output);
// Refuses every file named by -o that is an input file; called before any command runs.
void refuse_output_over_input();
// Refuses the linker's default output when no -o names one and it is an input file; called
// before each command of the link.
void refuse_default_link_output();

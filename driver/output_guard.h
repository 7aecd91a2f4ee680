// The refusal of an output that is one of the run's own input files.
#pragma once

// Ends the run (fatal, status 1) when a file named by -o is, by device and inode, one of the
// input files; called before any command runs.
void refuse_output_over_input();

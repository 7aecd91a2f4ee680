// One file argument: checks it, then shows it as one object or walks it as an archive.
#pragma once

// Returns 0 when every object of the file was shown, 1 otherwise.
int process_file(const char* file_name);

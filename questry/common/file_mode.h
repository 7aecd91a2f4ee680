// The ten-character "drwxr-xr-x" text of a file mode.
#pragma once

#include <sys/types.h>

// Writes exactly 10 characters, no terminator.
void format_file_mode(mode_t mode, char* buffer);

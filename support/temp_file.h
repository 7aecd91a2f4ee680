// Temporary files: the directory they go in, and files created there under unique names.
// Files are always created exclusively, without following links, with mode 0600, and handed
// over open so that nobody needs to reopen them by name.
#pragma once

// The directory for temporary files, ending in '/': the first of $TMPDIR, $TMP, $TEMP, /tmp,
// /var/tmp, /usr/tmp that is readable, writable and searchable, else ".". Chosen once.
const char* temp_directory();

// Replaces the six 'X' just before the last `suffix_length` characters of path_template by
// letters and digits until a new file can be created there. Returns its descriptor (open for
// reading and writing), or -1: when the template has no "XXXXXX" in that place (template
// unchanged), or when no name could be created (the template is then emptied, errno set).
int create_unique_file(char* path_template, int suffix_length);

// Creates temp_directory() + "ccXXXXXX" + suffix (null suffix: none) as a new empty file.
// Returns the heap path (caller frees) and stores the open descriptor in *descriptor;
// on failure returns null with -1 in *descriptor and errno set.
char* open_temp_file(const char* suffix, int* descriptor);

// As open_temp_file, but a failure ends the program with a message and status 1.
char* create_temp_file_open(const char* suffix, int* descriptor);

// As create_temp_file_open, with the file closed again: only the name is returned.
char* create_temp_file(const char* suffix);

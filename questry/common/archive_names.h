// Names of archive members for messages, and the one-line member listing.
#pragma once

#include <cstdio>

struct mox_descriptor;

// "archive(member)" for an archive member, else the file name. The text lives in one buffer
// that the next call reuses.
const char* mox_get_archive_filename(const mox_descriptor* d);

// Mode, owner/group, size and time (with verbose) and the member's name on one line.
void print_archive_member_line(FILE* stream, mox_descriptor* member, bool verbose);

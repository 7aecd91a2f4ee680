// Putting a finished temporary file in the place of the file it replaces, and giving files
// the times of an earlier stat record.
#pragma once

#include <sys/stat.h>

// Access and modification times of `st` on the path; a failure is reported as a warning.
void copy_file_times(const char* path, const struct stat* st);
// The same on an open descriptor; `path` names it in the warning.
void copy_file_times_fd(int fd, const char* path, const struct stat* st);

// Removes a temporary file or directory of the run (remove_temporary); one that stays is
// named with the reason. The run's status is not changed: what it was made for is whole.
void discard_temporary(const char* path);

// Replaces `to` by the temporary file `from`, open as `from_fd` (which this closes). A
// writable regular file with one link is replaced by renaming, after its permissions and owner
// were put on the temporary file; anything else (a link, a file with other names, a read-only
// file) gets the bytes written into it, so the name keeps its inode, and the times of `times`
// when given (those of the file as it was before the run read it). 0 on success, else the
// failed rename's result or -1.
//
// `to` is either left as it was or given the new contents whole: the byte copy first makes
// sure the file system has room for them, and the signals that would end the run are held
// until it is done. A file that cannot be looked at, and a temporary file whose close fails,
// leave `to` as it was. The temporary file is removed (and dropped from the temporary-file
// registry) unless it holds the only copy left of the new contents, which happens only when
// a write into `to` fails part-way: it is then kept and named in a message, and *kept_from
// is set. When only the close of `to` fails after every byte is in place, the message says so.
int replace_file(const char* from, int from_fd, const char* to, const struct stat* times,
                 bool* kept_from);

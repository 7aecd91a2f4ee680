// Copying the whole contents of one open file into another.
#pragma once

#include <cstdint>

// Writes every byte of from_fd, from its start, into to_fd from its start (a pipe or a
// terminal, which has no start to go back to, from where it is); the positions are left at
// the ends. Interrupted calls are retried. False with errno set on a
// failed read or write (a write that takes nothing counts as a full file system, ENOSPC).
// *written (when given) counts the bytes to_fd took, so that a caller can tell a file that a
// failed copy left as it was.
bool copy_descriptor_bytes(int from_fd, int to_fd, uint64_t* written = nullptr);

// Reading a scanned stream in blocks, where a failed read ends the input as the end of the
// stream does but is remembered, so that the file is reported as failed rather than as
// having been scanned whole.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Up to `size` bytes into `buffer`; 0 at the end. The first failed read leaves its errno in
// `*error` (0 until then) and ends the input: nothing is read after it, so that no bytes
// behind the failure are taken for the ones that follow what was read.
inline size_t read_stream_block(FILE* stream, uint8_t* buffer, size_t size, int* error) {
  if (*error != 0) return 0;
  errno = 0;
  size_t got = std::fread(buffer, 1, size, stream);
  if (got < size && std::ferror(stream)) *error = errno != 0 ? errno : EIO;
  return got;
}

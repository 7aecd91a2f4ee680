// A buffered character reader over a descriptor, shared by the text-format readers. It reads
// the file in large blocks (re-seeking before each block, so other users of the same stream
// do not disturb it), knows the file position of every character it hands out, and stops at
// the end of an archive member's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mox/types.h"

struct mox_text_reader {
  mox_descriptor* d;
  std::vector<uint8_t> buffer;
  mox_file_offset buffer_position;  // file position of buffer[0]
  size_t next;                      // index of the next character in the buffer
  size_t end;                       // characters held in the buffer
  mox_file_offset limit;            // end of the readable data, or -1 for the end of file
  bool at_end;
  bool failed;  // a read failed with a system-call error
};

inline constexpr int mox_text_end = -1;

// Starts reading at a file position of the descriptor.
void mox_text_reader_start(mox_text_reader* r, mox_descriptor* d, mox_file_offset position);
// The next character (0-255), or mox_text_end.
int mox_text_reader_slow_get(mox_text_reader* r);
inline int mox_text_reader_get(mox_text_reader* r) {
  if (r->next < r->end) return r->buffer[r->next++];
  return mox_text_reader_slow_get(r);
}
// Up to `count` characters into `out`; the number read.
size_t mox_text_reader_read(mox_text_reader* r, char* out, size_t count);
// Reads the first `count` bytes of the file for a recognizer: false when it is shorter
// ("File in wrong format"), or when the seek or the read failed, whose system-call error is
// kept so that recognition ends with the reason instead of trying the next format.
bool mox_text_read_leading_bytes(mox_descriptor& d, char* out, size_t count);
// How a message shows a character: a printable one as itself, any other as a backslash and
// three octal digits. `out` holds at least 5 bytes.
void mox_text_char_image(int c, char* out);
// File position of the next character.
inline mox_file_offset mox_text_reader_tell(const mox_text_reader* r) {
  return r->buffer_position + static_cast<mox_file_offset>(r->next);
}

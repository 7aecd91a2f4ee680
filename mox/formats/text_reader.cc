// Buffered reading of text-format files.

#include "mox/formats/text_reader.h"

#include <cstdio>
#include <cstring>

#include "mox/archive/archive.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "support/char_class.h"

namespace {

// Serves a file's characters from a 64 KiB buffer that is refilled once `next` reaches `end`.
// Starting only sets the position and limit; single gets and block reads then share one cursor,
// and both stop when a refill fails. The leading-bytes check bypasses the buffer and reads through
// the descriptor directly.
constexpr size_t block_size = 64 * 1024;

bool refill(mox_text_reader* r) {
  if (r->at_end) return false;
  // Taken before the fields below are reset, since it is their sum: buffer_position 0 with next
  // 65536 gives 65536.
  mox_file_offset position = mox_text_reader_tell(r);
  size_t want = block_size;
  if (r->limit >= 0) {
    if (position >= r->limit) {
      r->at_end = true;
      return false;
    }
    // With limit 70000 and position 65536, only 4464 bytes are asked for.
    if (static_cast<uint64_t>(r->limit - position) < want) {
      want = static_cast<size_t>(r->limit - position);
    }
  }
  r->buffer_position = position;
  r->next = 0;
  r->end = 0;
  if (mox_seek(r->d, position, SEEK_SET) != 0) {
    r->at_end = true;
    // Any other seek error just ends the text, with `failed` left false.
    r->failed = mox_get_error() == MOX_ERROR_SYSTEM_CALL;
    return false;
  }
  int64_t got = mox_read(r->buffer.data(), static_cast<int64_t>(want), r->d);
  if (got <= 0) {
    r->at_end = true;
    if (got < 0) r->failed = true;
    return false;
  }
  // A short read is no end: the next refill carries on right after these bytes.
  r->end = static_cast<size_t>(got);
  return true;
}

}  // namespace

void mox_text_reader_start(mox_text_reader* r, mox_descriptor* d, mox_file_offset position) {
  r->d = d;
  r->buffer.resize(block_size);
  r->buffer_position = position;
  r->next = 0;
  r->end = 0;
  r->at_end = false;
  r->failed = false;
  // An archive member ends where its data ends, not at the end of the archive.
  r->limit = d->member_header != nullptr ? mox_member_data_size(d) : -1;
}

int mox_text_reader_slow_get(mox_text_reader* r) {
  if (r->next >= r->end && !refill(r)) return mox_text_end;
  // The buffer is unsigned, so byte 0xff comes back as 255 and cannot be taken for mox_text_end.
  return r->buffer[r->next++];
}

size_t mox_text_reader_read(mox_text_reader* r, char* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (r->next >= r->end && !refill(r)) break;
    size_t take = r->end - r->next;
    if (take > count - done) take = count - done;
    memcpy(out + done, r->buffer.data() + r->next, take);
    r->next += take;
    done += take;
  }
  return done;
}

bool mox_text_read_leading_bytes(mox_descriptor& d, char* out, size_t count) {
  if (mox_seek(&d, 0, SEEK_SET) == 0) {
    int64_t got = mox_read(out, static_cast<int64_t>(count), &d);
    if (got == static_cast<int64_t>(count)) return true;
    if (got >= 0) {
      mox_set_error(MOX_ERROR_WRONG_FORMAT);
      return false;
    }
  }
  if (mox_get_error() != MOX_ERROR_SYSTEM_CALL) mox_set_error(MOX_ERROR_WRONG_FORMAT);
  return false;
}

void mox_text_char_image(int c, char* out) {
  if (char_has_class(c, CHAR_PRINT)) {
    out[0] = static_cast<char>(c);
    out[1] = '\0';
  } else {
    // The mask keeps the value to three octal digits, so text and terminator fit in 5 bytes: 10
    // gives \012.
    snprintf(out, 5, "\\%03o", static_cast<unsigned>(c) & 0xff);
  }
}

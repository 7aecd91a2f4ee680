// Standard input of the filters, flushing standard output only before a read.
#include "questry/common/filter_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void filter_input_open(filter_input* in, int fd, void (*before_wait)()) {
  in->fd = fd;
  in->before_wait = before_wait;
  in->next = in->end = in->buffer;
  in->finished = false;
  in->read_error = 0;
}

int filter_input_refill(filter_input* in) {
  if (in->finished) return -1;
  // The read below may wait: whatever has been answered so far must be out first.
  if (in->before_wait != nullptr) in->before_wait();
  else std::fflush(stdout);
  ssize_t n;
  do {
    n = read(in->fd, in->buffer, sizeof in->buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // A read error ends the input as the end of the stream does; the filter reports it.
    if (n < 0) in->read_error = errno;
    in->finished = true;
    in->next = in->end = in->buffer;
    return -1;
  }
  in->next = in->buffer;
  in->end = in->buffer + n;
  return *in->next++;
}

bool filter_input_line(filter_input* in, char* line, size_t size) {
  if (size == 0) return false;
  size_t length = 0;
  while (length + 1 < size) {
    if (in->next == in->end) {
      int c = filter_input_refill(in);
      if (c < 0) break;
      --in->next;  // put it back; the copy below takes it
    }
    // Copy up to the newline (or the room left) in one move.
    size_t room = size - 1 - length;
    size_t available = static_cast<size_t>(in->end - in->next);
    size_t take = available < room ? available : room;
    const void* newline = std::memchr(in->next, '\n', take);
    if (newline) take = static_cast<size_t>(static_cast<const unsigned char*>(newline) - in->next) + 1;
    std::memcpy(line + length, in->next, take);
    in->next += take;
    length += take;
    if (newline) break;
  }
  line[length] = '\0';
  return length > 0;
}

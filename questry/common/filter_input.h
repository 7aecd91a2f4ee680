// Standard input of the filters (glossa's stream mode, locus's addresses): read through a
// buffer of our own, so that a filter knows when its next read may wait for the writer.
// Standard output is flushed just before such a read, never per line: an answer is out
// before the filter waits for more input, and a file or a fast pipe costs one write per
// output buffer instead of one per line.
#pragma once

#include <cstddef>

struct filter_input {
  int fd;
  void (*before_wait)();  // flushes what has been answered; null: standard output
  const unsigned char* next;
  const unsigned char* end;
  bool finished;  // end of input (or a read error) was seen
  int read_error;  // errno of the read that failed, 0 when none did
  unsigned char buffer[1 << 16];
};

// `before_wait` (null for standard output alone) flushes a filter's output before a read.
void filter_input_open(filter_input* in, int fd, void (*before_wait)() = nullptr);

// Flushes the output, then reads more input; the next byte, or -1 at the end.
int filter_input_refill(filter_input* in);

// The next byte, or -1 at the end.
inline int filter_input_getc(filter_input* in) {
  if (in->next < in->end) return *in->next++;
  return filter_input_refill(in);
}

// Reads a line the way fgets does: up to and including the newline, at most size - 1 bytes,
// NUL-terminated. False at the end of input with nothing read.
bool filter_input_line(filter_input* in, char* line, size_t size);

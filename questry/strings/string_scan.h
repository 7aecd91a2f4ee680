// Finding and printing runs of printable characters in bytes from memory or a stream, in
// 8-, 16- or 32-bit characters of either byte order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern int min_string_length;  // -1 until set
extern char char_encoding;     // s S b l B L
extern int char_width;         // bytes per character
extern int print_file_names;
extern int print_offsets;
extern int offset_radix;       // 8, 10 or 16

// Scans `count` bytes in memory, then the stream (when there is one), printing each string
// with its file offset counted from `offset`; a non-zero `stop` ends the scan there. Returns
// 0, or the errno of a failed read of the stream, which ends the scan.
int print_printable_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                            size_t count, const uint8_t* bytes);

// The scanner for every encoding and minimum, one character at a time, writing to `out`;
// returns as print_printable_strings does.
int scan_encoded_strings(const char* name, FILE* stream, int64_t offset, int64_t stop,
                         size_t count, const uint8_t* bytes, FILE* out);

// Bytes per read of the one-byte scanner.
constexpr size_t byte_read_size = size_t{1} << 18;

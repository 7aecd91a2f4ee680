// The option loops and file handling of both modes; each returns the exit status.
#pragma once

#include <cstdint>

int copy_mode_main(int argc, char** argv);
int strip_mode_main(int argc, char** argv);

// Copy-mode number readers as the C library reads them on a 32-bit host: lax decimal for
// -i/-b (saturating at the int range), lax unsigned in any base for --alt-machine-code
// (saturating at 0xffffffff).
int read_decimal_int(const char* text);
uint32_t read_unsigned_any_base(const char* text);

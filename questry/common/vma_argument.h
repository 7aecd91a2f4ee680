// Reading address and number arguments of the command line.
#pragma once

#include "mox/types.h"

// The whole text as a number in C notation (0x hexadecimal, 0 octal, else decimal); anything
// left over stops the tool with "<option>: bad number: <text>".
mox_vma parse_vma_argument(const char* text, const char* option_name);
// Whether the argument is a negative number, which reads modulo 2^32: a distance downwards,
// the way an added value that wraps round is told from one that does not.
bool vma_argument_is_negative(const char* text);

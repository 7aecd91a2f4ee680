// The character tables are constant and built at compile time; this file keeps the
// initialisation entry point that the hexadecimal record readers call.
#include "support/char_class.h"

void init_hex_digit_values() {}

// The COFF debugging reader: turns the debugging information that the symbols of a COFF
// input carry (storage classes, type words, auxiliary entries, line numbers) into the
// generic debugging record.
#pragma once

#include <cstdint>

#include "questry/debug/debug.h"

struct mox_descriptor;
struct mox_symbol;

// Reads every symbol of `symbols` in order into `handle`; false on the first failure, after
// its message.
bool coff_parse_debugging(mox_descriptor* abfd, mox_symbol** symbols, long symcount,
                          debug_info_handle* handle);

// The front door of the debugging readers: finds the debugging information of an input (stab
// sections, a.out stab symbols, an IEEE-695 ".debug" section, COFF debugging symbols), hands
// it to the right reader, keeps the last stabs for error reports and builds one generic
// record from it.
#pragma once

#include <cstdint>

#include "mox/types.h"
#include "questry/debug/debug.h"

struct mox_symbol;

// The record of the input's debugging information, owned by the caller (debug_free_handle),
// or null after the messages saying why there is none. `unreadable`, when given, tells the two
// kinds of null apart: set when the input holds debugging information that a reader failed
// on, clear when it holds none.
debug_info_handle* read_debugging_information(mox_descriptor* abfd, mox_symbol** syms,
                                              long symcount, bool* unreadable = nullptr);

// The ring of the last 16 stabs handed to the reader, listed after a stab fails.
void save_stab(int type, int desc, mox_vma value, const char* string);
void print_saved_stabs();
void clear_saved_stabs();

// The readers of the other formats the dispatch reaches.
bool ieee_parse_debugging(debug_info_handle* handle, mox_descriptor* abfd, const uint8_t* bytes,
                          mox_size size);
bool coff_parse_debugging(mox_descriptor* abfd, mox_symbol** syms, long symcount,
                          debug_info_handle* handle);

// The stabs reader over arbitrary stab strings, one per line: the first byte of a line picks
// the stab type, the second gives the desc, the rest is the string; values grow by 4 a line.
// A record the reader accepts is written as stabs (through the writing walk), read back and
// written again twice, so the writer meets every record the reader can build; the later
// conversions must succeed, each output saying what its input said.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/debug/fuzz_stab_support.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"

namespace {

const int stab_types[] = {N_SO,    N_SOL,   N_LSYM,  N_GSYM,  N_FUN,   N_PSYM,
                          N_RSYM,  N_STSYM, N_LBRAC, N_RBRAC, N_SLINE, N_BINCL,
                          N_EINCL, N_EXCL,  N_OPT,   N_LCSYM, N_BCOMM, N_ROSYM};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_stabs::initialize("fuzz_debug_stab_strings");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  debug_info_handle* handle = debug_create_handle();
  stab_reader_state* state = stab_start_reading(handle, nullptr, true, nullptr, 0);
  bool ok = stab_parse_entry(handle, state, N_SO, 0, 0, "fuzz.c");
  mox_vma value = 0;
  for (const std::string& line : lines) {
    if (!ok) break;
    int type = line.empty() ? N_LSYM
                            : stab_types[static_cast<uint8_t>(line[0]) %
                                         (sizeof stab_types / sizeof stab_types[0])];
    int desc = line.size() > 1 ? static_cast<uint8_t>(line[1]) : 0;
    // The record keeps the strings it is given: they live in the record's pool.
    const char* string = debug_copy_string(handle, line.size() > 2 ? line.c_str() + 2 : "");
    ok = stab_parse_entry(handle, state, type, desc, value, string);
    value += 4;
  }
  if (ok) ok = stab_finish_reading(handle, state);
  stab_free_reading(state);
  std::string stabs, strings;
  if (ok && fuzz_stabs::write_stabs(handle, &stabs, &strings))
    fuzz_stabs::convert_again(stabs, strings);
  debug_free_handle(handle);
  return 0;
}

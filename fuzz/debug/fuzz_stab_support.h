// What the debugging harnesses share: a big-endian ARM descriptor holding stab sections in
// memory, one pass of reading its stabs and writing the record back as stabs, and two more
// passes over what the first wrote, which must succeed, each output saying what its input
// said.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/debug/debug_fuzz_meaning.h"
#include "mox/mox.h"
#include "questry/common/messages.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_read.h"
#include "questry/debug/debug_writers.h"

namespace fuzz_stabs {

inline void held_section(mox_descriptor* d, const char* name, const uint8_t* bytes,
                         size_t size) {
  mox_section* s = mox_make_section_with_flags(d, name, SEC_CONTENTS | SEC_IN_MEMORY);
  if (s == nullptr) return;
  s->contents = static_cast<uint8_t*>(mox_alloc(d, size));
  if (s->contents == nullptr) return;
  if (size != 0) memcpy(s->contents, bytes, size);
  s->size = static_cast<mox_size>(size);
}

inline mox_descriptor* stab_descriptor(const uint8_t* stabs, size_t stab_size,
                                       const uint8_t* strings, size_t string_size) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  d->target = mox_find_target_by_name("elf32-bigarm");
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = "fuzz.o";
  held_section(d, ".stab", stabs, stab_size);
  held_section(d, ".stabstr", strings, string_size);
  return d;
}

// Writes the record as stabs; on success hands back the two sections' contents.
inline bool write_stabs(debug_info_handle* handle, std::string* stabs, std::string* strings) {
  mox_descriptor* out = stab_descriptor(nullptr, 0, nullptr, 0);
  if (out == nullptr) return false;
  uint8_t* symbols = nullptr;
  uint8_t* text = nullptr;
  mox_size symbols_size = 0;
  mox_size text_size = 0;
  bool ok = write_stabs_in_sections_debugging_info(out, handle, &symbols, &symbols_size, &text,
                                                   &text_size);
  if (ok) {
    stabs->assign(reinterpret_cast<char*>(symbols), symbols_size);
    strings->assign(reinterpret_cast<char*>(text), text_size);
  }
  std::free(symbols);
  std::free(text);
  mox_close_without_writing(out);
  return ok;
}

// Reads stab sections into a record and, when asked, says what it holds and writes it back;
// true when the reading and the writing succeed.
inline bool read_then_write(const std::string& stabs, const std::string& strings,
                            std::string* out_stabs, std::string* out_strings,
                            std::vector<std::string>* said = nullptr) {
  mox_descriptor* d = stab_descriptor(reinterpret_cast<const uint8_t*>(stabs.data()),
                                      stabs.size(),
                                      reinterpret_cast<const uint8_t*>(strings.data()),
                                      strings.size());
  if (d == nullptr) return false;
  debug_info_handle* handle = read_debugging_information(d, nullptr, 0);
  if (handle != nullptr && said != nullptr) *said = debug_fuzz::meaning(handle);
  bool ok = handle != nullptr &&
            (out_stabs == nullptr || write_stabs(handle, out_stabs, out_strings));
  debug_free_handle(handle);
  mox_close_without_writing(d);
  return ok;
}

// Stops where what a conversion's output says differs from what its input said.
inline void expect_same(const std::vector<std::string>& input,
                        const std::vector<std::string>& output, const char* conversion) {
  if (input == output) return;
  size_t i = 0;
  while (i < input.size() && i < output.size() && input[i] == output[i]) ++i;
  std::fprintf(stderr, "the %s conversion's output says \"%s\" where its input said \"%s\"\n",
               conversion, i < output.size() ? output[i].c_str() : "nothing more",
               i < input.size() ? input[i].c_str() : "nothing more");
  std::abort();
}

// Converts twice more what a conversion wrote. The converter must take its own output, so a
// refusal is a finding, like a crash. And from the second conversion on what the stabs say
// must stay as it is: otherwise a conversion changed something, a type (a cross reference's
// kind, a function's return type, a variable's type, a typedef), a line moved into another
// function, a name into another block or file, the end of a function. How the output
// numbers types, and in what order it writes a file's names, may change.
inline void convert_again(const std::string& stabs, const std::string& strings) {
  std::string second_stabs, second_strings, third_stabs, third_strings;
  std::vector<std::string> first, second, third;
  if (!read_then_write(stabs, strings, &second_stabs, &second_strings, &first) ||
      !read_then_write(second_stabs, second_strings, &third_stabs, &third_strings, &second) ||
      !read_then_write(third_stabs, third_strings, nullptr, nullptr, &third)) {
    std::fprintf(stderr, "the converter refused its own output\n");
    std::abort();
  }
  expect_same(first, second, "second");
  expect_same(second, third, "third");
}

inline void initialize(const char* name) {
  program_name = name;
  mox_library_init();
}

}  // namespace fuzz_stabs

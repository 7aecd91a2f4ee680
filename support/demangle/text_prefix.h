// A test for a literal prefix, for the demanglers' many checks of a name's first letters:
// it stops at the first difference (the end of a shorter text is one), where a library
// comparison of a given length would cost a call for every name.
#pragma once

#include <cstddef>

template <size_t N>
inline bool has_prefix(const char* text, const char (&prefix)[N]) {
  for (size_t i = 0; i + 1 < N; ++i)
    if (text[i] != prefix[i]) return false;
  return true;
}

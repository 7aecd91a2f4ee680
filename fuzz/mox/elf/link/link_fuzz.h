// What the link harnesses share: an input holds an option byte, the length of a first object
// (two bytes, big-endian) and the bytes of two ELF objects; both are written to files and
// linked by the test link driver, as a test would run it, with its messages silenced.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/tools/link/mox_link.h"

namespace link_fuzz {

// Option bits of the first byte; a harness may force some of them.
constexpr unsigned relocatable = 0x1;
constexpr unsigned collect = 0x2;
constexpr unsigned blx = 0x4;
constexpr unsigned be8 = 0x8;
constexpr unsigned twice = 0x10;  // the second object is linked a second time
constexpr unsigned entry_main = 0x20;

inline const std::string& work_directory() {
  static std::string directory = [] {
    char pattern[] = "/tmp/mox-link-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  return directory;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline int run(const uint8_t* data, size_t size, unsigned set, unsigned clear) {
  if (size < 3) return 0;
  unsigned options = (data[0] | set) & ~clear;
  size_t first = (static_cast<size_t>(data[1]) << 8) | data[2];
  data += 3;
  size -= 3;
  if (first > size) first = size;
  const std::string& dir = work_directory();
  std::string a = dir + "/a.o", b = dir + "/b.o", out = dir + "/out";
  write_file(a, data, first);
  write_file(b, data + first, size - first);
  std::vector<std::string> args = {"mox-link", "--quiet", "-o", out};
  if (options & relocatable) args.push_back("--relocatable");
  if (options & collect) args.push_back("--gc-sections");
  if (options & blx) args.push_back("--blx");
  if (options & be8) args.push_back("--be8");
  if (options & entry_main) {
    args.push_back("--entry");
    args.push_back("main");
  }
  args.push_back(a);
  args.push_back(b);
  if (options & twice) args.push_back(b);
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  mox_link_main(static_cast<int>(argv.size() - 1), argv.data());
  unlink(out.c_str());
  return 0;
}

}  // namespace link_fuzz

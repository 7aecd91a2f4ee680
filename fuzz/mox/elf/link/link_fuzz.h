// What the link harnesses share: an input holds an option byte, the length of a first object
// (two bytes, big-endian) and the bytes of two ELF objects; both are written to files and
// linked by the test link driver, as a test would run it, with its messages silenced. A
// harness may read back what the link wrote with the big-endian readers below.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr unsigned eh_frame_hdr = 0x40;  // a static program gets the frame lookup table
constexpr unsigned fix_v4bx = 0x80;      // a BX the object marks becomes MOV PC

// The directory the inputs and outputs go to, one per process, removed with what it holds
// when the process ends normally (a crash leaves it, with the input that made it).
inline const std::string& work_directory() {
  static std::string directory = [] {
    char pattern[] = "/tmp/mox-link-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    return std::string(made);
  }();
  static const bool removed_at_exit = [] {
    return atexit([] {
      if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
          if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            unlink((directory + "/" + entry->d_name).c_str());
          }
        }
        closedir(listing);
      }
      rmdir(directory.c_str());
    }) == 0;
  }();
  (void)removed_at_exit;
  return directory;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline int link(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  return mox_link_main(static_cast<int>(argv.size() - 1), argv.data());
}

// Outputs past this are not read back: a few bytes of input can declare a section of
// gigabytes, which the link writes as a sparse file.
constexpr off_t largest_output_read = off_t{64} << 20;

// The whole of a file the link wrote; false when there is none (the link failed) or it is
// too large to read back.
inline bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0 || status.st_size > largest_output_read) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  uint8_t buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) != 0) bytes->insert(bytes->end(), buffer, buffer + n);
  fclose(f);
  return true;
}

// Big-endian fields of an output; 0 past its end.
inline uint32_t get32(const std::vector<uint8_t>& d, uint64_t at) {
  if (at > d.size() || d.size() - at < 4) return 0;
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) |
         d[at + 3];
}
inline uint32_t get16(const std::vector<uint8_t>& d, uint64_t at) {
  if (at > d.size() || d.size() - at < 2) return 0;
  return (uint32_t{d[at]} << 8) | d[at + 1];
}

// File offset of an address of a loaded segment, or UINT64_MAX.
inline uint64_t file_offset(const std::vector<uint8_t>& d, uint32_t address) {
  uint32_t phoff = get32(d, 28);
  uint32_t phnum = get16(d, 44);
  for (uint32_t i = 0; i < phnum; i++) {
    uint64_t p = uint64_t{phoff} + 32ull * i;
    if (get32(d, p) != 1) continue;
    uint32_t offset = get32(d, p + 4), vaddr = get32(d, p + 8), filesz = get32(d, p + 16);
    if (address >= vaddr && address - vaddr < filesz) return uint64_t{offset} + (address - vaddr);
  }
  return UINT64_MAX;
}

// A check of what a successful link wrote; it aborts on a fault.
using output_check = void (*)(const std::vector<uint8_t>& output);

inline int run(const uint8_t* data, size_t size, unsigned set, unsigned clear,
               output_check check = nullptr) {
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
  if (options & eh_frame_hdr) args.push_back("--eh-frame-hdr");
  if (options & fix_v4bx) args.push_back("--fix-v4bx");
  if (options & entry_main) {
    args.push_back("--entry");
    args.push_back("main");
  }
  args.push_back(a);
  args.push_back(b);
  if (options & twice) args.push_back(b);
  std::vector<uint8_t> output;
  if (link(args) == 0 && check != nullptr && read_file(out, &output)) check(output);
  unlink(out.c_str());
  return 0;
}

}  // namespace link_fuzz

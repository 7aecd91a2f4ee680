// Dynamic links of mutated inputs through the test link driver. An input holds an option
// byte, the length of a first file (two bytes, big-endian) and the bytes of two files. With
// the shared-input bit the second file is a (mutated) shared object the first object is
// linked against as a program; otherwise the first object is linked as a shared object with
// a version script and the second linked as a program against it. Every output the driver
// writes is read back: each string ".dynamic" and the version sections name must lie in
// .dynstr and end there.
#include <cstring>

#include "fuzz/mox/elf/link/link_fuzz.h"

namespace {

using link_fuzz::file_offset;
using link_fuzz::get16;
using link_fuzz::get32;

constexpr unsigned shared_input = 0x40;
constexpr unsigned with_versions = 0x80;

// A string offset of the link's own output must name a terminated string of .dynstr.
void check_string(const std::vector<uint8_t>& d, uint64_t strtab, uint32_t size, uint32_t offset) {
  if (offset >= size || strtab + size > d.size()) abort();
  if (memchr(d.data() + strtab + offset, 0, size - offset) == nullptr) abort();
}

void check_output(const std::string& path) {
  std::vector<uint8_t> d;
  if (!link_fuzz::read_file(path, &d)) return;  // the link failed and left nothing
  if (d.size() < 52 || memcmp(d.data(), "\x7f" "ELF\x01\x02", 6) != 0) abort();
  uint32_t phoff = get32(d, 28), phnum = get16(d, 44);
  uint64_t dynamic = UINT64_MAX, dynamic_size = 0;
  for (uint32_t i = 0; i < phnum; i++) {
    uint64_t p = uint64_t{phoff} + 32ull * i;
    if (get32(d, p) == 2) {
      dynamic = get32(d, p + 4);
      dynamic_size = get32(d, p + 16);
    }
  }
  if (dynamic == UINT64_MAX) return;  // a static program
  uint32_t strtab = 0, strsz = 0, verdef = 0, verneed = 0, verdefnum = 0, verneednum = 0;
  std::vector<uint32_t> names;
  for (uint64_t at = dynamic; at + 8 <= dynamic + dynamic_size; at += 8) {
    uint32_t tag = get32(d, at), value = get32(d, at + 4);
    if (tag == 0) break;
    switch (tag) {
      case 5: strtab = value; break;
      case 10: strsz = value; break;
      case 1: case 14: case 15: case 29: names.push_back(value); break;
      case 0x6ffffffc: verdef = value; break;
      case 0x6ffffffd: verdefnum = value; break;
      case 0x6ffffffe: verneed = value; break;
      case 0x6fffffff: verneednum = value; break;
      default: break;
    }
  }
  uint64_t strings = file_offset(d, strtab);
  if (strings == UINT64_MAX) abort();
  for (uint32_t offset : names) check_string(d, strings, strsz, offset);
  // The version records the link wrote, chained by their next offsets.
  uint64_t at = verdef != 0 ? file_offset(d, verdef) : UINT64_MAX;
  for (uint32_t i = 0; at != UINT64_MAX && i < verdefnum; i++) {
    uint32_t count = get16(d, at + 6);
    uint64_t aux = at + get32(d, at + 12);
    for (uint32_t k = 0; k < count; k++) {
      check_string(d, strings, strsz, get32(d, aux));
      aux += get32(d, aux + 4);
    }
    uint32_t next = get32(d, at + 16);
    if (next == 0) break;
    at += next;
  }
  at = verneed != 0 ? file_offset(d, verneed) : UINT64_MAX;
  for (uint32_t i = 0; at != UINT64_MAX && i < verneednum; i++) {
    check_string(d, strings, strsz, get32(d, at + 4));
    uint32_t count = get16(d, at + 2);
    uint64_t aux = at + get32(d, at + 8);
    for (uint32_t k = 0; k < count; k++) {
      check_string(d, strings, strsz, get32(d, aux + 8));
      aux += get32(d, aux + 12);
    }
    uint32_t next = get32(d, at + 12);
    if (next == 0) break;
    at += next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned options = data[0];
  size_t first = (static_cast<size_t>(data[1]) << 8) | data[2];
  data += 3;
  size -= 3;
  if (first > size) first = size;
  const std::string& dir = link_fuzz::work_directory();
  const std::string a = dir + "/a.o", b = dir + "/b.o", lib = dir + "/libz.so",
                    map = dir + "/v.map", out = dir + "/out";
  link_fuzz::write_file(a, data, first);
  std::vector<std::string> common = {"mox-link", "--quiet"};
  if (options & link_fuzz::blx) common.push_back("--blx");
  if (options & link_fuzz::be8) common.push_back("--be8");
  if (options & link_fuzz::collect) common.push_back("--gc-sections");
  if (options & shared_input) {
    link_fuzz::write_file(lib, data + first, size - first);
  } else {
    link_fuzz::write_file(b, data + first, size - first);
    const char script[] = "V1 { global: f*; g*; lib*; local: *; };\nV2 { global: h*; } V1;\n";
    link_fuzz::write_file(map, reinterpret_cast<const uint8_t*>(script), sizeof script - 1);
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--shared", "--soname", "libz.so", "-o", lib, a});
    if (options & with_versions) args.insert(args.end() - 1, {"--version-script", map});
    if (link_fuzz::link(args) == 0) check_output(lib);
  }
  std::vector<std::string> args = common;
  args.insert(args.end(), {"-o", out, (options & shared_input) ? a : b, lib});
  if (link_fuzz::link(args) == 0) check_output(out);
  unlink(out.c_str());
  unlink(lib.c_str());
  return 0;
}

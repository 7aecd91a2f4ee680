// Helpers of the ARM back-end tests: small big-endian ARM files made by the test ELF writer
// (architecture notes, attribute sections, symbols), raw big-endian words, and a descriptor
// of an ARM vector that holds attributes without a file behind it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mox/elf/arm/arm_backend.h"
#include "mox/elf/elf_symbols.h"
#include "mox/mox.h"
#include "mox/targets.h"
#include "tests/tools/elf/elf_builder.h"
#include "tests/unit/mox/elf/elf_test_support.h"

namespace arm_test {

inline void put_be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(x >> shift));
}

// One note entry as the architecture note has it: sizes and type, name padded to 4, then
// the descriptor bytes exactly as given.
inline std::vector<uint8_t> note(uint32_t name_size, uint32_t descriptor_size,
                                 const std::string& name, const std::vector<uint8_t>& desc) {
  std::vector<uint8_t> out;
  put_be32(out, name_size);
  put_be32(out, descriptor_size);
  put_be32(out, 1);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  while (out.size() % 4 != 0) out.push_back(0);
  out.insert(out.end(), desc.begin(), desc.end());
  return out;
}

inline std::vector<uint8_t> bytes_of(const std::string& s, size_t size) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.resize(size, 0);
  return out;
}

// The usual architecture note: "arch: " and an 8-byte descriptor holding `name`.
inline std::vector<uint8_t> arch_note(const std::string& name) {
  return note(8, 8, "arch: ", bytes_of(name, 8));
}

// A big-endian ARM relocatable file with a little code, an optional architecture note and
// any extra sections.
inline elf_builder::file arm_file(uint32_t e_flags = 0x05000000) {
  elf_builder::file f;
  f.big_endian = true;
  f.machine = 40;
  f.flags = e_flags;
  f.sections.push_back(elf_builder::make_section(".text", 1, 6, std::vector<uint8_t>(0x40, 0), 4));
  return f;
}

inline elf_builder::section note_section(const std::vector<uint8_t>& data) {
  return elf_builder::make_section(".note.gnu.arm.ident", 7, 0, data, 4);
}

inline std::string write(const elf_test::scratch_directory& dir, const std::string& name,
                         const elf_builder::file& f) {
  std::string path = dir.file(name);
  elf_test::write_file(path, elf_builder::build(f));
  return path;
}

// A descriptor of an ARM vector with its ARM file data and no file: closed by the owner.
struct memory_descriptor {
  mox_descriptor* d = nullptr;
  explicit memory_descriptor(const mox_target_vector* target = &elf32_bigarm_vec) {
    mox_descriptor templ{};
    templ.target = target;
    d = mox_create_descriptor("memory", &templ);
  }
  ~memory_descriptor() {
    if (d != nullptr) mox_close(d);
  }
  elf32_arm_file_data* data() const { return elf32_arm_data(*d); }
};

}  // namespace arm_test

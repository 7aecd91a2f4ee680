// The 32-bit ELF symbol and relocation records between their file form and host order, in
// both byte orders, through the library's own byte-order routines (converted directly) and
// through a vector's routines of its own (converted a field at a time): both give the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mox/byte_order.h"
#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_file_data.h"
#include "mox/target.h"
#include "mox/targets.h"

namespace {

// Routines equal to the library's but not the same functions, as a vector of its own has.
mox_vma own_get_32(const void* p) { return mox_get_32_big(p); }
void own_put_32(mox_vma value, void* p) { mox_put_32_big(value, p); }
mox_vma own_get_16(const void* p) { return mox_get_16_big(p); }
void own_put_16(mox_vma value, void* p) { mox_put_16_big(value, p); }
int32_t own_get_signed_32(const void* p) { return mox_get_signed_32_big(p); }

struct conversion_case {
  const char* what;
  bool big;
  bool own_routines;
};

// A descriptor of a vector like the generic one of that byte order, with its header
// routines replaced when the case asks for routines of its own.
struct converting_descriptor {
  mox_target_vector vector;
  mox_descriptor d{};
  explicit converting_descriptor(const conversion_case& c)
      : vector(c.big ? elf32_big_vec : elf32_little_vec) {
    if (c.own_routines) {
      vector.header.get_32 = own_get_32;
      vector.header.put_32 = own_put_32;
      vector.header.get_16 = own_get_16;
      vector.header.put_16 = own_put_16;
      vector.header.get_signed_32 = own_get_signed_32;
    }
    d.target = &vector;
  }
};

// The bytes of a 32-bit value in the case's order.
std::vector<uint8_t> word(uint32_t value, bool big, int size = 4) {
  std::vector<uint8_t> out(size);
  for (int i = 0; i < size; i++) {
    int shift = big ? 8 * (size - 1 - i) : 8 * i;
    out[i] = static_cast<uint8_t>(value >> shift);
  }
  return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const conversion_case cases[] = {
    {"big-endian, library routines", true, false},
    {"little-endian, library routines", false, false},
    {"big-endian, the vector's own routines", true, true},
};

TEST(ElfRecords, SymbolsBothWays) {
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.what);
    converting_descriptor cd(c);
    std::vector<uint8_t> file = join({word(0x01020304, c.big), word(0x11223344, c.big),
                                      word(0x55667788, c.big), {0x12, 0x02},
                                      word(0x1234, c.big, 2)});
    elf_internal_symbol sym;
    elf32_swap_symbol_in(cd.d, file.data(), nullptr, &sym);
    EXPECT_EQ(sym.name, 0x01020304u);
    EXPECT_EQ(sym.value, 0x11223344u);
    EXPECT_EQ(sym.size, 0x55667788u);
    EXPECT_EQ(sym.info, 0x12);
    EXPECT_EQ(sym.other, 0x02);
    EXPECT_EQ(sym.section_index, 0x1234u);
    std::vector<uint8_t> back(16, 0xee);
    elf32_swap_symbol_out(cd.d, &sym, back.data(), nullptr);
    EXPECT_EQ(back, file);

    // A section in a slot past the reserved range goes to the extended-index table behind
    // the escape as the file numbers it, 256 lower (no header is skipped in the file), and
    // back; so does the header numbered 0xff00, whose slot is 0x10000.
    struct extended_case {
      uint32_t slot, number;
    };
    for (const extended_case& e : {extended_case{0x12345, 0x12245}, {0x10000, 0xff00},
                                   {0x100ff, 0xffff}}) {
      sym.section_index = e.slot;
      std::vector<uint8_t> shndx(4, 0xee);
      elf32_swap_symbol_out(cd.d, &sym, back.data(), shndx.data());
      EXPECT_EQ(std::vector<uint8_t>(back.begin() + 14, back.end()), word(0xffff, c.big, 2));
      EXPECT_EQ(shndx, word(e.number, c.big));
      elf_internal_symbol again;
      elf32_swap_symbol_in(cd.d, back.data(), shndx.data(), &again);
      EXPECT_EQ(again.section_index, e.slot);
    }
    // Reserved values stay in the symbol itself.
    sym.section_index = SHN_ABS;
    std::vector<uint8_t> untouched(4, 0xee);
    elf32_swap_symbol_out(cd.d, &sym, back.data(), untouched.data());
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 14, back.end()), word(0xfff1, c.big, 2));
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xee));
  }
}

TEST(ElfRecords, RelocationsBothWays) {
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.what);
    converting_descriptor cd(c);
    std::vector<uint8_t> rel = join({word(0x00001000, c.big), word(0x00012302, c.big)});
    elf_internal_reloc r;
    elf32_swap_rel_in(cd.d, rel.data(), &r);
    EXPECT_EQ(r.offset, 0x1000u);
    EXPECT_EQ(r.info, 0x12302u);
    EXPECT_EQ(r.addend, 0);
    std::vector<uint8_t> back(8, 0xee);
    elf32_swap_rel_out(cd.d, &r, back.data());
    EXPECT_EQ(back, rel);

    std::vector<uint8_t> rela = join({word(0x00002000, c.big), word(0x00000401, c.big),
                                      word(0xfffffffc, c.big)});
    elf32_swap_rela_in(cd.d, rela.data(), &r);
    EXPECT_EQ(r.offset, 0x2000u);
    EXPECT_EQ(r.info, 0x401u);
    EXPECT_EQ(r.addend, -4);
    back.assign(12, 0xee);
    elf32_swap_rela_out(cd.d, &r, back.data());
    EXPECT_EQ(back, rela);
  }
}

}  // namespace

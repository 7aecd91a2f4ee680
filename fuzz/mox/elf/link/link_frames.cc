// Links two mutated ELF objects that carry exception frames (".eh_frame", personality and
// LSDA pointers, link-once copies) with the test link driver, always asking for the
// ".eh_frame_hdr" lookup table. Every program the driver writes is read back: a lookup table
// must be sorted by initial location as an unwinder reads it, and each of its rows must lead
// to an FDE in a loaded segment whose CIE pointer leads back to a CIE.
#include "fuzz/mox/elf/link/link_fuzz.h"

namespace {

using link_fuzz::file_offset;
using link_fuzz::get16;
using link_fuzz::get32;

constexpr uint32_t pt_gnu_eh_frame = 0x6474e550;
constexpr uint8_t table_count_encoding = 0x03;  // DW_EH_PE_udata4
constexpr uint8_t table_row_encoding = 0x3b;    // DW_EH_PE_datarel | DW_EH_PE_sdata4

// The FDE a table row names: its length word, then the distance back to its CIE, whose own
// second word is zero.
bool is_fde(const std::vector<uint8_t>& d, uint32_t address) {
  uint64_t at = file_offset(d, address);
  if (at == UINT64_MAX || get32(d, at) == 0) return false;
  uint32_t back = get32(d, at + 4);
  if (back == 0 || back > address + 4u) return false;
  uint64_t cie = file_offset(d, address + 4 - back);
  return cie != UINT64_MAX && get32(d, cie) != 0 && get32(d, cie + 4) == 0;
}

void check_frame_table(const std::vector<uint8_t>& d) {
  uint32_t phoff = get32(d, 28), phnum = get16(d, 44);
  for (uint32_t i = 0; i < phnum; i++) {
    uint64_t p = uint64_t{phoff} + 32ull * i;
    if (get32(d, p) != pt_gnu_eh_frame) continue;
    uint32_t header = get32(d, p + 8), size = get32(d, p + 16);
    uint64_t at = file_offset(d, header);
    uint32_t first = get32(d, at);  // version, then the three encodings
    if (at == UINT64_MAX || size < 8 || first >> 24 != 1) abort();
    if (((first >> 8) & 0xff) != table_count_encoding || (first & 0xff) != table_row_encoding)
      continue;
    uint32_t rows = get32(d, at + 8);
    if (size < 12 || (size - 12) / 8 < rows) abort();
    // Rows hold distances from the header; an unwinder adds them back and compares the
    // 32-bit addresses.
    uint32_t last = 0;
    for (uint32_t r = 0; r < rows; r++) {
      uint32_t location = header + get32(d, at + 12 + 8ull * r);
      uint32_t fde = header + get32(d, at + 16 + 8ull * r);
      if (location < last || !is_fde(d, fde)) abort();
      last = location;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return link_fuzz::run(data, size, link_fuzz::eh_frame_hdr, 0, check_frame_table);
}

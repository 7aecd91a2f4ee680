// Tables read through the dynamic section and shared by the relocation, symbol and syminfo
// displays.
#pragma once

#include <cstdint>
#include <vector>

struct dynamic_entry {
  uint64_t tag;
  uint64_t value;
};

struct syminfo_entry {
  uint16_t boundto;
  uint16_t flags;
};

extern std::vector<dynamic_entry> dynamic_entries;
extern std::vector<syminfo_entry> dynamic_syminfo;
extern bool have_dynamic_syminfo;
extern uint64_t dynamic_syminfo_offset;

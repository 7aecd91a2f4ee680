// ARM architecture records, the processor names users may give, how ARM variants combine,
// and the ".note.gnu.arm.ident" note through which a file names its architecture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mox/architecture.h"
#include "mox/types.h"

extern const mox_architecture arm_arch_records[13];

struct arm_processor_name {
  uint32_t machine;
  const char* name;
};
extern const arm_processor_name arm_processor_names[28];

struct arm_note_name {
  const char* name;
  uint32_t machine;
};
extern const arm_note_name arm_note_names[12];

const mox_architecture* arm_arch_compatible(const mox_architecture* a, const mox_architecture* b);
bool arm_scan_name(const mox_architecture* record, const char* name);
bool arm_combine_machines(mox_descriptor& input, mox_descriptor& output);

// Whether the first note entry of `buffer` is well formed and carries `name` (or no name
// when `name` is null); the descriptor data's offset goes to `descriptor_offset`, its size
// to `descriptor_size`, when asked for.
bool arm_note_has_name(mox_descriptor& d, const uint8_t* buffer, size_t size, const char* name,
                       size_t* descriptor_offset, size_t* descriptor_size = nullptr);
uint32_t arm_machine_from_note(mox_descriptor& d, const char* section_name);
bool arm_update_arch_note(mox_descriptor& d, const char* section_name);

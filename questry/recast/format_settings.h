// Settings of the output and input formats that options change: the S-record writer's
// record length and record type, and the architecture given to raw binary input.
#pragma once

#include <cstdint>

void set_srec_record_length(uint32_t length);
void set_srec_force_s3();
void set_binary_architecture(int32_t arch_code, uint32_t machine_code);

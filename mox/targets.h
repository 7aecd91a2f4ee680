// The thirteen target vectors of this build. Each is one constant record with one address;
// vectors are compared by address throughout the library.
#pragma once

#include "mox/target.h"

extern const mox_target_vector elf32_bigarm_vec;
extern const mox_target_vector elf32_littlearm_vec;
extern const mox_target_vector elf32_bigarm_vxworks_vec;
extern const mox_target_vector elf32_littlearm_vxworks_vec;
extern const mox_target_vector elf32_bigarm_symbian_vec;
extern const mox_target_vector elf32_littlearm_symbian_vec;
extern const mox_target_vector elf32_big_vec;
extern const mox_target_vector elf32_little_vec;
extern const mox_target_vector srec_vec;
extern const mox_target_vector symbolsrec_vec;
extern const mox_target_vector tekhex_vec;
extern const mox_target_vector binary_vec;
extern const mox_target_vector ihex_vec;

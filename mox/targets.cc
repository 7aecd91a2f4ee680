// The lists that name every back end: the thirteen target vectors, the name patterns that
// choose among them, and the processor chains of the architecture list. This file alone in
// the core reaches into the back ends; each format defines its own vectors (the ELF and ARM
// back end in mox/elf/, the text formats and raw binary in mox/formats/).

#include "mox/targets.h"

#include "mox/architecture.h"
#include "mox/elf/arm/arm_arch.h"
#include "mox/section.h"
#include "mox/symbol.h"

// The processor chains of the back ends, one per architecture slot.
constinit const mox_architecture* mox_architecture_list[mox_architecture_list_size] = {
    &arm_arch_records[0],  // mox_architecture_slot_arm
    nullptr,
};

const mox_target_vector* const mox_target_list[] = {
    &elf32_bigarm_vec, &elf32_littlearm_vec, &elf32_little_vec, &elf32_big_vec, &srec_vec,
    &symbolsrec_vec,   &tekhex_vec,          &binary_vec,       &ihex_vec,      nullptr,
};
static_assert(sizeof mox_target_list / sizeof mox_target_list[0] == mox_target_list_count);

const mox_target_vector* mox_default_target_list[2] = {&elf32_bigarm_vec, nullptr};

const mox_target_vector* mox_associated_target_list[] = {nullptr};

const mox_target_pattern mox_target_patterns[] = {
    {"armeb-*-netbsdelf*", &elf32_bigarm_vec},
    {"arm-*-netbsdelf*", &elf32_littlearm_vec},
    {"arm-*-nto*", nullptr},
    {"nto*arm*", &elf32_littlearm_vec},
    {"arm-*-rtems*", &elf32_littlearm_vec},
    {"armeb-*-elf", nullptr},
    {"arm*b-*-linux-*", &elf32_bigarm_vec},
    {"arm-*-kaos*", nullptr},
    {"strongarm-*-kaos*", &elf32_littlearm_vec},
    {"arm-*-elf", nullptr},
    {"arm-*-freebsd*", nullptr},
    {"arm*-*-linux-*", nullptr},
    {"arm*-*-conix*", nullptr},
    {"arm*-*-uclinux*", nullptr},
    {"arm-*-kfreebsd*-gnu", nullptr},
    {"arm*-*-eabi*", &elf32_littlearm_vec},
    {"arm9e-*-elf", &elf32_littlearm_vec},
    {"thumb-*-elf", &elf32_littlearm_vec},
    {"strongarm-*-elf", &elf32_littlearm_vec},
    {"xscale-*-elf", &elf32_littlearm_vec},
};
const int mox_target_pattern_count = sizeof mox_target_patterns / sizeof mox_target_patterns[0];

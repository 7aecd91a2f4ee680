// Architecture-specific displays: ARM build attributes and the MIPS dynamic lists.
#pragma once

#include <cstdint>
#include <cstdio>

// Unsigned LEB128 of the attribute data, into 32 bits with the shift taken modulo 32;
// reads no byte at or past end.
uint32_t decode_uleb128(const unsigned char* p, const unsigned char* end, unsigned* length);
// Prints one attribute of the public vendor and returns the position after it.
const unsigned char* display_arm_attribute(const unsigned char* p, const unsigned char* end);

bool display_arm_attributes(FILE* file);
bool display_mips_specific(FILE* file);
void print_mips_fpe_mask(unsigned mask);

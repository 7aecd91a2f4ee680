// ARM build attributes: the slots and the sorted list that hold them per file, reading the
// ".ARM.attributes" section with bounded readers, the section this library writes, copying
// and merging.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mox/elf/arm/arm_backend.h"

arm_build_attribute* elf32_arm_attribute_slot(mox_descriptor& d, uint32_t tag);
void elf32_arm_add_int_attribute(mox_descriptor& d, uint32_t tag, uint32_t value);
void elf32_arm_add_string_attribute(mox_descriptor& d, uint32_t tag, const char* string);
void elf32_arm_add_compat_attribute(mox_descriptor& d, uint32_t integer, const char* string);
uint32_t elf32_arm_int_attribute(mox_descriptor& d, uint32_t tag);
const char* elf32_arm_copy_attribute_string(mox_descriptor& d, const char* string);

// Whether a tag's value is a string (tag 32 holds both an integer and a string).
bool arm_attribute_is_string_tag(uint32_t tag);
bool arm_attribute_is_default(const arm_build_attribute* attribute);
uint32_t arm_uleb128_size(uint32_t value);
uint8_t* arm_write_uleb128(uint8_t* p, uint32_t value);
uint32_t arm_attribute_size(uint32_t tag, const arm_build_attribute* attribute);
uint8_t* arm_write_attribute(uint8_t* p, uint32_t tag, const arm_build_attribute* attribute);
uint32_t elf32_arm_attributes_section_size(mox_descriptor& d);
void elf32_arm_write_attributes_section(mox_descriptor& d, uint8_t* buffer, uint32_t size);

// Parses section contents into the file's attributes; malformed parts end their level.
void elf32_arm_parse_attributes(mox_descriptor& d, const uint8_t* contents, size_t size);
// Reads and parses one SHT_ARM_ATTRIBUTES section of a file being read; false when it could
// not be read (the system's error is kept).
bool elf32_arm_read_attributes_section(mox_descriptor& d, const elf_internal_section_header* h);

void copy_eabi_attributes(mox_descriptor& input, mox_descriptor& output);
bool elf32_arm_merge_eabi_attributes(mox_descriptor& input, mox_descriptor& output);

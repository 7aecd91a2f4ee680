// The bytes of IEEE-695 debugging records that the reader and the writer share: record
// starts, block kinds, attribute types, type codes and the builtin type indexes.
#pragma once

#include <cstdint>

// Record starts. An attribute or assignment is two bytes: the first byte, then ieee_record_ce.
inline constexpr uint8_t ieee_nn_record = 0xf0;  // NN: a name for a variable index
inline constexpr uint8_t ieee_atn_record = 0xf1;  // ATN, also the first byte of ATN65
inline constexpr uint8_t ieee_ty_record = 0xf2;   // TY: a type definition
inline constexpr uint8_t ieee_bb_record = 0xf8;   // BB: block begin
inline constexpr uint8_t ieee_be_record = 0xf9;   // BE: block end
inline constexpr uint8_t ieee_asn_record = 0xe2;  // ASN: an assignment
inline constexpr uint8_t ieee_record_ce = 0xce;   // second byte of ATN and ASN, TY's marker

// Number and name encodings.
inline constexpr uint8_t ieee_number_long_base = 0x80;  // 0x80 + n: n value bytes follow
inline constexpr uint8_t ieee_number_max_bytes = 8;
inline constexpr uint8_t ieee_name_length_1 = 0xde;  // one length byte follows
inline constexpr uint8_t ieee_name_length_2 = 0xdf;  // two length bytes follow

// Expression operators.
inline constexpr uint8_t ieee_op_comma = 0x90;
inline constexpr uint8_t ieee_op_add = 0xa5;
inline constexpr uint8_t ieee_op_subtract = 0xa6;
inline constexpr uint8_t ieee_op_section_address = 0xd2;
inline constexpr uint8_t ieee_op_record_start = 0xe0;  // this byte and above end an expression
inline constexpr int ieee_expression_stack_size = 10;

// Block kinds.
enum ieee_block_kind : int {
  ieee_block_module = 1,
  ieee_block_global_types = 2,
  ieee_block_variables = 3,
  ieee_block_global_function = 4,
  ieee_block_source = 5,
  ieee_block_local_function = 6,
  ieee_block_tool = 10,
  ieee_block_section = 11,
};

// Attribute types.
enum ieee_attribute : uint32_t {
  ieee_atn_local = 1,
  ieee_atn_register = 2,
  ieee_atn_static = 3,
  ieee_atn_external_4 = 4,
  ieee_atn_external_5 = 5,
  ieee_atn_line = 7,
  ieee_atn_global = 8,
  ieee_atn_ignored_number = 9,
  ieee_atn_register_10 = 10,
  ieee_atn_unsupported_11 = 11,
  ieee_atn_unsupported_12 = 12,
  ieee_atn_misc_16 = 16,
  ieee_atn_static_19 = 19,
  ieee_atn_misc = 62,
  ieee_atn_misc_63 = 63,
  ieee_atn_misc_64 = 64,
  ieee_atn65 = 65,
};

// The number after an ATN 62 that marks a C++ record.
inline constexpr uint32_t ieee_cxx_misc_code = 'P';  // 80

// First indexes of the variable and type tables; lower type indexes are builtins.
inline constexpr uint32_t ieee_first_variable_index = 32;
inline constexpr uint32_t ieee_first_type_index = 256;

// Builtin type indexes.
enum ieee_builtin : uint32_t {
  ieee_builtin_unknown = 0,
  ieee_builtin_void = 1,
  ieee_builtin_signed_char = 2,
  ieee_builtin_unsigned_char = 3,
  ieee_builtin_signed_short_int = 4,
  ieee_builtin_unsigned_short_int = 5,
  ieee_builtin_signed_long = 6,
  ieee_builtin_unsigned_long = 7,
  ieee_builtin_signed_long_long = 8,
  ieee_builtin_unsigned_long_long = 9,
  ieee_builtin_float = 10,
  ieee_builtin_double = 11,
  ieee_builtin_long_double = 12,
  ieee_builtin_long_long_double = 13,
  ieee_builtin_quoted_string = 14,
  ieee_builtin_instruction_address = 15,
  ieee_builtin_int = 16,
  ieee_builtin_unsigned = 17,
  ieee_builtin_unsigned_int = 18,
  ieee_builtin_char = 19,
  ieee_builtin_long = 20,
  ieee_builtin_short = 21,
  ieee_builtin_unsigned_short = 22,
  ieee_builtin_short_int = 23,
  ieee_builtin_signed_short = 24,
  ieee_builtin_bcd_float = 25,
  ieee_builtin_pointer_base = 32,  // 32 + n: pointer to builtin n
};
inline constexpr uint32_t ieee_builtin_cache_size = 60;

// The name of the block that holds a unit's C++ records.
inline constexpr char ieee_cxx_block_name[] = "__XRYCPP";

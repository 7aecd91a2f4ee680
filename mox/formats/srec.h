// Motorola S-record files, plain and with a leading symbol listing: the writer settings the
// copy tool changes, and the format operations of the two target vectors.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mox/symbol.h"
#include "mox/types.h"

// Data bytes per written data record; clamped (and kept clamped) as each chunk is written.
extern unsigned int mox_srec_record_length;
// Non-zero: every data record is S3.
extern int mox_srec_force_s3;

const mox_target_vector* srec_recognize(mox_descriptor& d);
const mox_target_vector* symbolsrec_recognize(mox_descriptor& d);
bool srec_init_object(mox_descriptor& d);
bool srec_get_section_contents(mox_descriptor& d, mox_section& s, void* destination,
                               mox_file_offset offset, mox_size count);
bool srec_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                               mox_file_offset offset, mox_size count);
bool srec_write_object_contents(mox_descriptor& d);
bool symbolsrec_write_object_contents(mox_descriptor& d);
bool srec_set_architecture(mox_descriptor& d, int arch_code, uint32_t machine_code);
int32_t srec_header_size(mox_descriptor& d, bool relocatable);
int64_t srec_symbol_table_bound(mox_descriptor& d);
int32_t srec_read_symbol_table(mox_descriptor& d, mox_symbol** array);
void srec_symbol_info(mox_descriptor& d, mox_symbol* symbol, mox_symbol_info* info);
void srec_print_symbol(mox_descriptor& d, FILE* stream, mox_symbol* symbol,
                       mox_print_symbol_kind kind);

// The process-wide option state of recast and its defaults.
#include "questry/recast/options.h"

// Holds the process-wide option values that the copy steps read; exit_status also carries failures
// between them, since once it is nonzero section_copied turns down every further section.
int exit_status = 0;
int strip_level = STRIP_LEVEL_UNSET;
int local_discard_level = LOCALS_KEEP;

symbol_name_list strip_symbol_list;
symbol_name_list keep_symbol_list;
symbol_name_list strip_unneeded_list;
symbol_name_list localize_list;
symbol_name_list globalize_list;
symbol_name_list keep_global_list;
symbol_name_list weaken_list;
bool use_wildcards = false;

symbol_redefinition* redefine_list = nullptr;

section_option* section_option_list = nullptr;
bool sections_removed = false;
bool sections_copied = false;
// find_rename rebuilds its index only when this head pointer changes, so an entry linked in behind
// an already indexed head would be missed.
section_rename* section_rename_list = nullptr;
added_section* added_section_list = nullptr;

bool convert_debugging = false;
bool change_leading_char = false;
bool remove_leading_char = false;
bool weaken_all = false;
bool keep_file_symbols = false;
bool preserve_dates = false;
bool verbose = false;
bool show_info = false;
bool change_warnings = true;
bool gap_fill_given = false;
// write_gaps uses this byte for padding too, so padding without a gap fill writes zeros.
uint8_t gap_fill_byte = 0;
bool pad_to_given = false;
mox_vma pad_to_address = 0;
bool start_address_given = false;
mox_vma start_address_value = 0;
mox_vma start_address_delta = 0;
mox_vma section_address_delta = 0;
// Tells a decrease from a large increase: down by 0x10 is stored as 0xFFFFFFF0, and 0x1000 becomes
// 0xFF0 without counting as wrapped.
bool section_address_delta_down = false;
mox_flags file_flags_to_set = 0;
mox_flags file_flags_to_clear = 0;
const char* symbol_prefix = nullptr;
const char* section_prefix = nullptr;
const char* alloc_section_prefix = nullptr;
const char* debuglink_file = nullptr;
uint32_t alt_machine_code = 0;
int interleave = 4;
// Negative means no interleaving, as 0 is a valid first byte; with 3 and an interleave of 4, a
// 10-byte section keeps bytes 3 and 7.
int interleave_byte = -1;

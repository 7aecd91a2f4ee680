// The classic demangler: names of the older C++ mangling schemes (the compiler's earlier
// scheme and the Lucid, cfront/ARM, HP and EDG schemes), and lookups in its operator table.
#pragma once

#include "support/demangle/demangle.h"

// A growable text; empty means no storage.
struct classic_string {
  char* start;
  char* end;
  char* storage_end;
};

// Per-name state of the engine. The caller zeroes it, sets the option word and releases it.
struct classic_work {
  demangle_options options;
  char** types;          // remembered argument types
  char** k_entries;      // remembered qualified-name prefixes
  char** b_entries;      // back-reference registers
  int k_count;
  int b_count;
  int k_capacity;
  int b_capacity;
  int type_count;
  int type_capacity;
  int constructors;
  int destructors;
  int static_member;
  int template_start;    // output position of a class name's template arguments, -1 unknown
  int type_qualifiers;   // 1 const, 2 volatile, 4 restrict
  int import_stub;
  char** template_args;
  int template_arg_count;
  int forgetting_types;  // while set, types are not remembered
  classic_string previous_argument;
  int repeat_count;
};

char* classic_demangle(classic_work* work, const char* mangled);
void classic_work_release(classic_work* work);

const char* mangled_operator_code(const char* operator_text, demangle_options options);
int demangle_operator_name(const char* operator_name, char* output, demangle_options options);
void set_demangle_marker(char marker);

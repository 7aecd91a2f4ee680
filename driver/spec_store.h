// The store of named specs, the built-in spec texts and the link command.
#pragma once

#include <string>

struct spec_record {
  std::string name;
  std::string value;
  std::string* value_ptr = nullptr;   // where the current value lives (the own value field)
  size_t name_len = 0;
  bool allocated = false;             // the value came from a specs file
};

void install_builtin_specs();
void reset_spec_store();   // back to the built-in specs alone (test and fuzz harnesses)
bool specs_installed();
void define_spec(const std::string& name, const std::string& value);
// The value of a named spec, or null when no such spec exists.
const std::string* lookup_spec(const char* name, size_t length);
std::string& spec_value(const char* name);   // a spec the driver itself relies on
void append_libkpl_spec(std::string& buffer, const char* shared_name, const char* static_name,
                        const char* eh_name);
void rename_spec(const std::string& old_name, const std::string& new_name);

// Visits every spec in store order (newest first).
template <typename F> void for_each_spec(F f);

extern std::string link_command_spec;
extern bool have_link_command;

#include "driver/spec_store_impl.h"

// Multilib: choosing the library subdirectory from the options in effect, and its listing.
#pragma once

#include <string>

extern std::string multilib_dir;      // empty when none
extern std::string multilib_os_dir;   // empty when none

void set_multilib_defaults(const std::string& defaults);
bool multilib_option_is_default(const char* text, size_t length);
bool multilib_option_in_effect(const char* text, size_t length);
void set_multilib_dir();
void print_multilib_info();

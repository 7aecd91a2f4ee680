// Relocation of configured paths, so that an installed tree still works when moved, and the
// prefix of the running program relative to the configured layout.
#pragma once

#include <string>
#include <vector>

#include "driver/prefixes.h"

std::string translate_path_head(const std::string& path);
std::string relocate_path(const std::string& path, prefix_key key);
void reset_install_prefix(const std::string& path, size_t n);
const std::string& install_prefix();
// Empty when there is no relative prefix.
std::string relative_prefix_for_program(const char* program, const char* bin_prefix,
                                        const char* prefix);
std::vector<std::string> split_path_components(const std::string& path);
std::string canonical_path(const std::string& path);

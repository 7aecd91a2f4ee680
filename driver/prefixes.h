// Search prefixes: the ordered executable, startfile and include directory lists, and file
// lookup along them with the machine suffixes and the multilib directory.
#pragma once

#include <string>
#include <vector>

enum prefix_key { KEY_NONE, KEY_KPL, KEY_QUESTRY };

struct prefix_entry {
  std::string prefix;            // normally ends in "/"
  int require_machine_suffix;    // 0 the path itself, 1 with machine suffix only, 2 also machine-only
  int* used_flag_ptr;
  int priority;                  // 0 for -B prefixes, 1 for the others
  bool os_multilib;
};

struct search_path {
  std::vector<prefix_entry> entries;
  size_t max_len = 0;
  const char* name;
};

extern search_path exec_prefixes;
extern search_path startfile_prefixes;
extern search_path include_prefixes;
extern int warn_B;      // the used flag shared by -B prefixes

void insert_prefix(search_path& list, const std::string& prefix, prefix_key key, int priority,
                   int require_machine_suffix, int* used_flag_ptr, bool os_multilib);
void insert_sysroot_prefix(search_path& list, const std::string& prefix, prefix_key key,
                           int priority, int require_machine_suffix, int* used_flag_ptr,
                           bool os_multilib);
// Returns true and the path found, or false.
bool search_prefixes(search_path& list, const std::string& name, int mode, bool multilib,
                     std::string* found);
int test_file_access(const char* path, int mode);
std::string find_startfile(const std::string& name);
bool prefix_is_directory(const std::string& path, const char* name, bool linker);
std::string join_prefix_list(const search_path& list, const char* name, bool check);
void export_prefix_list(const search_path& list, const char* name);
void reset_prefix_lists();   // for tests

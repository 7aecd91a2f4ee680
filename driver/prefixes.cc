// Search prefixes and file lookup along them.
#include "driver/prefixes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/multilib.h"
#include "driver/relocate.h"

// Keeps three ordered prefix lists, for programs, startfiles and includes, and looks files up
// along them. Insertion relocates a prefix and places it by priority; a search then walks the
// entries in order, tries the machine suffix and multilib variants of each, and raises the used
// flag of the entry that hit. Multilib lookups read the directories chosen by set_multilib_dir, so
// that choice has to come first. The lists can also be joined with colons and exported to the
// environment.
search_path exec_prefixes{{}, 0, "exec"};
search_path startfile_prefixes{{}, 0, "startfile"};
search_path include_prefixes{{}, 0, "include"};
int warn_B = 0;

void reset_prefix_lists() {
  exec_prefixes.entries.clear();
  startfile_prefixes.entries.clear();
  include_prefixes.entries.clear();
  exec_prefixes.max_len = startfile_prefixes.max_len = include_prefixes.max_len = 0;
}

void insert_prefix(search_path& list, const std::string& prefix, prefix_key key, int priority,
                   int require_machine_suffix, int* used_flag_ptr, bool os_multilib) {
  prefix_entry entry;
  entry.prefix = relocate_path(prefix, key);
  entry.require_machine_suffix = require_machine_suffix;
  entry.used_flag_ptr = used_flag_ptr;
  entry.priority = priority;
  entry.os_multilib = os_multilib;
  // Prefixes may share one flag, so inserting another of them also clears a hit recorded earlier.
  if (used_flag_ptr) *used_flag_ptr = 0;
  if (entry.prefix.size() > list.max_len) list.max_len = entry.prefix.size();
  // Goes after the entries of equal priority, which keeps insertion order within a priority. With
  // priorities 0, 0, 1 in the list, a new 0 lands at index 2.
  size_t at = 0;
  while (at < list.entries.size() && list.entries[at].priority <= priority) ++at;
  list.entries.insert(list.entries.begin() + at, std::move(entry));
}

void insert_sysroot_prefix(search_path& list, const std::string& prefix, prefix_key key,
                           int priority, int require_machine_suffix, int* used_flag_ptr,
                           bool os_multilib) {
  // The path is appended directly to the system root, so its leading slash is the separator.
  if (prefix.empty() || prefix[0] != '/') fatal_with_cleanup("system path '%s' is not absolute", prefix.c_str());
  std::string path = prefix;
  if (!driver.target_system_root.empty()) {
    path = driver.target_system_root + driver.target_sysroot_suffix + prefix;
    key = KEY_KPL;
  }
  insert_prefix(list, path, key, priority, require_machine_suffix, used_flag_ptr, os_multilib);
}

int test_file_access(const char* path, int mode) {
  // On a directory, execute permission means it can be searched, so access alone would accept one
  // as a program.
  if (mode == X_OK) {
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  }
  return access(path, mode);
}

bool search_prefixes(search_path& list, const std::string& name, int mode, bool multilib,
                     std::string* found) {
  std::string multilib_name = name;
  std::string os_name = name;
  // An empty OS directory turns multilib lookup off altogether, even if multilib_dir is set.
  if (multilib && !multilib_os_dir.empty()) {
    if (!multilib_dir.empty()) multilib_name = multilib_dir + "/" + name;
    if (multilib_os_dir != ".") os_name = multilib_os_dir + "/" + name;
  }
  // An absolute name is tested as it stands: no prefix applies and no used flag is raised.
  if (!name.empty() && name[0] == '/') {
    if (test_file_access(name.c_str(), mode) == 0) {
      *found = name;
      return true;
    }
    return false;
  }
  for (prefix_entry& pl : list.entries) {
    std::string candidate;
    // Example: prefix "/p/", machine suffix "t/1/" and name "ld" try "/p/t/1/ld" first. An entry
    // with value 1 stops there, 2 goes on to the shorter machine suffix, and 0 goes on to the bare
    // prefix.
    if (!driver.machine_suffix.empty()) {
      candidate = pl.prefix + driver.machine_suffix + multilib_name;
      if (test_file_access(candidate.c_str(), mode) == 0) goto hit;
    }
    if (pl.require_machine_suffix == 2) {
      candidate = pl.prefix + driver.just_machine_suffix + multilib_name;
      if (test_file_access(candidate.c_str(), mode) == 0) goto hit;
    }
    if (pl.require_machine_suffix == 0) {
      // Only the bare prefix can use the OS directory; the suffixed candidates above keep the
      // multilib name.
      candidate = pl.prefix + (pl.os_multilib ? os_name : multilib_name);
      if (test_file_access(candidate.c_str(), mode) == 0) goto hit;
    }
    continue;
  hit:
    if (pl.used_flag_ptr) *pl.used_flag_ptr = 1;
    *found = candidate;
    return true;
  }
  return false;
}

// The multilib pass covers the whole list before the plain one starts, so a multilib file under a
// late prefix beats a plain file under an earlier one. A name found nowhere comes back unchanged.
std::string find_startfile(const std::string& name) {
  std::string found;
  if (!multilib_os_dir.empty() && search_prefixes(startfile_prefixes, name, R_OK, true, &found))
    return found;
  if (search_prefixes(startfile_prefixes, name, R_OK, false, &found)) return found;
  return name;
}

bool prefix_is_directory(const std::string& path, const char* name, bool linker) {
  // The file system is consulted only for the linker; other callers get true for any path.
  if (!linker) return true;
  std::string dir = path;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  if (name) dir += name;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  dir += '.';
  // These two directories are refused for the linker however the path was split between the
  // arguments; "/usr/lib" and "/usr/lib/" both reach this form.
  if (dir == "/lib/." || dir == "/usr/lib/.") return false;
  struct stat st;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_prefix_list(const search_path& list, const char* name, bool check) {
  std::string out = name;
  out += '=';
  bool first = true;
  auto add = [&](const std::string& piece) {
    if (!first) out += ':';
    out += piece;
    first = false;
  };
  for (const prefix_entry& pl : list.entries) {
    if (!driver.machine_suffix.empty() && (!check || prefix_is_directory(pl.prefix, driver.machine_suffix.c_str(), false)))
      add(pl.prefix + driver.machine_suffix);
    if (pl.require_machine_suffix == 2 && (!check || prefix_is_directory(pl.prefix, driver.just_machine_suffix.c_str(), false)))
      add(pl.prefix + driver.just_machine_suffix);
    if (pl.require_machine_suffix == 0) add(pl.prefix);
  }
  return out;
}

void export_prefix_list(const search_path& list, const char* name) {
  std::string text = join_prefix_list(list, name, true);
  size_t eq = text.find('=');
  // setenv wants the value alone, so the "NAME=" head is skipped. An empty list sets the variable
  // to an empty string rather than removing it.
  setenv(name, text.c_str() + eq + 1, 1);
}

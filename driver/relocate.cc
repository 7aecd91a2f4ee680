// Path relocation and the relative prefix of the running program.
#include "driver/relocate.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "driver/messages.h"
#include "kpl_config.h"

namespace {

// Maps paths under the configured install prefix to where the installation now is, and works out a
// prefix relative to the running program. relocate_path turns a leading install prefix into a
// keyed head, has translate_path_head resolve it from the environment or the current prefix, and
// then folds "dir/../" pairs. relative_prefix_for_program instead starts from the program's real
// location. reset_install_prefix affects later relocations only; paths already relocated keep
// their text.
std::string the_install_prefix = KPL_INSTALL_PREFIX;

// Each "@KEY"/"$NAME" head is replaced once per round; a value that names itself again must
// not loop for ever.
const int max_translation_rounds = 32;

}  // namespace

const std::string& install_prefix() { return the_install_prefix; }

void reset_install_prefix(const std::string& path, size_t n) {
  the_install_prefix = path.substr(0, n);
}

std::string translate_path_head(const std::string& path) {
  std::string result = path;
  int rounds = 0;
  while (!result.empty() && (result[0] == '@' || result[0] == '$')) {
    if (++rounds > max_translation_rounds)
      fatal_with_cleanup("path relocation does not end for `%s'", path.c_str());
    size_t slash = result.find('/');
    // Example: "@KPL/lib" splits into key "KPL" and rest "/lib"; with KPL_ROOT set to "/opt/k" the
    // result is "/opt/k/lib".
    std::string key = result.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : result.substr(slash);
    std::string value;
    if (result[0] == '@') {
      const char* env = getenv((key + "_ROOT").c_str());
      // An unset "@" key falls back to the current prefix, which reset_install_prefix may have
      // changed, while an unset "$" name below falls back to the built-in one.
      value = env ? env : the_install_prefix;
    } else {
      const char* env = getenv(key.c_str());
      value = env ? env : KPL_INSTALL_PREFIX;
    }
    result = value + rest;
  }
  return result;
}

std::string relocate_path(const std::string& path, prefix_key key) {
  std::string result;
  const std::string& ip = the_install_prefix;
  if (key != KEY_NONE && !ip.empty() && path.compare(0, ip.size(), ip) == 0) {
    std::string head = key == KEY_KPL ? "@KPL" : "@QUESTRY";
    result = translate_path_head(head + path.substr(ip.size()));
  } else {
    result = path;
  }
  // Fold "dir/../" where dir cannot be searched; stop at the first one that can.
  size_t from = 0;
  for (;;) {
    size_t at = result.find("/../", from);
    if (at == std::string::npos || at == 0) break;
    size_t start = result.rfind('/', at - 1);
    start = (start == std::string::npos) ? 0 : start + 1;
    std::string component = result.substr(start, at - start);
    // A ".." cannot be cancelled by the ".." after it, so it is kept and the search moves past it.
    if (component == "..") {
      from = at + 1;
      continue;
    }
    std::string dir = result.substr(0, at);
    if (access(dir.c_str(), X_OK) == 0) break;
    size_t remove_from = start;
    // A "." names no level of its own, so the component before it goes too: "a/b/./../c" becomes
    // "a/c", not "a/b/c".
    if (component == "." && start >= 2) {
      size_t prev = result.rfind('/', start - 2);
      remove_from = (prev == std::string::npos) ? 0 : prev + 1;
    }
    result.erase(remove_from, at + 4 - remove_from);
    // Steps back onto the slash before the cut, because it may now begin another "/../". If
    // neither directory can be searched, "x/y/../../z" becomes "x/../z" and then "z".
    from = remove_from > 0 ? remove_from - 1 : 0;
  }
  return result;
}

// Each part keeps its slash and repeated slashes are skipped: "/usr//lib" gives "/", "usr/" and
// "lib". A last part without a slash differs from the same name with one, so paths to be compared
// need the same ending.
std::vector<std::string> split_path_components(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) {
      parts.push_back(path.substr(i));
      break;
    }
    parts.push_back(path.substr(i, slash - i + 1));
    i = slash + 1;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return parts;
}

std::string canonical_path(const std::string& path) {
  char buffer[PATH_MAX];
  // realpath fails for a path that does not exist, for instance; the caller then gets the path as
  // given.
  if (realpath(path.c_str(), buffer)) return buffer;
  return path;
}

static std::string directory_part(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string relative_prefix_for_program(const char* program, const char* bin_prefix,
                                        const char* prefix) {
  if (!program || !bin_prefix || !prefix || !*program) return "";
  std::string full = program;
  if (!std::strchr(program, '/')) {
    const char* path = getenv("PATH");
    if (!path) return "";
    std::string list = path;
    size_t i = 0;
    bool found = false;
    for (;;) {
      size_t colon = list.find(':', i);
      std::string dir = list.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
      // An empty PATH entry stands for the current directory.
      if (dir.empty()) dir = "./";
      if (dir.back() != '/') dir += '/';
      std::string candidate = dir + program;
      if (test_file_access(candidate.c_str(), X_OK) == 0) {
        full = candidate;
        found = true;
        break;
      }
      if (colon == std::string::npos) break;
      i = colon + 1;
    }
    if (!found) return "";
  }
  // A directory given as the "program" (an exec prefix) stays a directory once resolved.
  bool is_directory = full.back() == '/';
  full = canonical_path(full);
  // realpath drops the final slash, and without it directory_part would cut off the last
  // directory.
  if (is_directory && full.back() != '/') full += '/';
  std::vector<std::string> prog_dirs = split_path_components(directory_part(full));
  std::vector<std::string> bin_dirs = split_path_components(bin_prefix);
  std::vector<std::string> prefix_dirs = split_path_components(prefix);
  // The program is in its configured place, so no relative prefix is needed; the empty result says
  // so.
  if (prog_dirs == bin_dirs) return "";
  size_t common = 0;
  while (common < bin_dirs.size() && common < prefix_dirs.size() &&
         bin_dirs[common] == prefix_dirs[common])
    ++common;
  // With no leading component in common, there is no point from which to descend to the prefix.
  if (common == 0) return "";
  std::string result;
  for (const std::string& c : prog_dirs) result += c;
  // Example: program "/opt/k/bin/kpl", bin prefix "/usr/k/bin/" and prefix "/usr/k/lib/" share
  // three components. One "../" leaves "bin/" and "lib/" is appended, giving "/opt/k/bin/../lib/".
  for (size_t i = common; i < bin_dirs.size(); ++i) result += "../";
  for (size_t i = common; i < prefix_dirs.size(); ++i) result += prefix_dirs[i];
  return result;
}

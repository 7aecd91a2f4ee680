// Temporary files and directories that must not outlive the run.
#include "questry/recast/temp_cleanup.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "support/alloc.h"

namespace {

struct temporary_path {
  // An own copy, so the caller's buffer may change or go once the path is registered.
  std::string path;
  bool directory;
};

std::vector<temporary_path>& registry() {
  static std::vector<temporary_path> paths;
  return paths;
}

void remove_path(const temporary_path& entry) {
  if (entry.directory)
    rmdir(entry.path.c_str());
  else
    unlink(entry.path.c_str());
}

// Newest first, so files go before the directories that hold them.
void remove_all_temporaries() {
  auto& paths = registry();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) remove_path(*it);
  paths.clear();
}

}  // namespace

// Registration order matters: a directory goes in before the files made in it, since the reverse
// walk must empty it before rmdir can succeed.
void register_temporary_file(const char* path) { registry().push_back({path, false}); }

void register_temporary_directory(const char* path) { registry().push_back({path, true}); }

void forget_temporary(const char* path) {
  auto& paths = registry();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->path == path) {
      // std::next(it).base() is the forward iterator to the very element `it` names; plain
      // it.base() would point one past it.
      paths.erase(std::next(it).base());
      return;
    }
  }
}

void remove_temporary(const char* path) {
  auto& paths = registry();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->path == path) {
      // The removal comes before the erase, which destroys the entry.
      remove_path(*it);
      paths.erase(std::next(it).base());
      return;
    }
  }
  // A path that was not registered is taken for a file.
  unlink(path);
}

void install_temporary_cleanup() { exit_hook = remove_all_temporaries; }

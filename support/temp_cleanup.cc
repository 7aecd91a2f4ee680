// Files and directories that must not outlive a run, undone at a fatal exit or a signal.
//
// The signal handler reads the registry while the program may be anywhere, so the registry
// changes only with those signals held, and the handler itself does nothing but system calls
// that are safe there (unlink, rmdir, truncate, sigaction, raise).
#include "support/temp_cleanup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/alloc.h"

namespace {

enum class undo_kind { remove_file, remove_directory, empty_file };

struct registered_path {
  char* path;  // malloc'd
  undo_kind kind;
};

// Constant-initialized, so that a handler running before the first registration finds it.
std::vector<registered_path> registry;

// The signals that end a run by default, which a program may catch.
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int held_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// 0, or the error of the removal (or emptying) that failed. What is gone already is undone.
int undo(const registered_path& entry) {
  int result = 0;
  switch (entry.kind) {
    case undo_kind::remove_file: result = unlink(entry.path); break;
    case undo_kind::remove_directory: result = rmdir(entry.path); break;
    case undo_kind::empty_file: result = truncate(entry.path, 0); break;
  }
  return result == 0 || errno == ENOENT ? 0 : errno;
}

// Newest first, so that files go before the directories that hold them.
void undo_everything() {
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) undo(*it);
}

void add(const char* path, undo_kind kind) {
  char* copy = strdup_or_exit(path);
  signal_hold hold;
  registry.push_back({copy, kind});
}

// The newest entry for `path`, or registry.end().
std::vector<registered_path>::iterator find(const char* path) {
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) {
    if (std::strcmp(it->path, path) == 0) return std::next(it).base();
  }
  return registry.end();
}

void drop(std::vector<registered_path>::iterator it) {
  char* copy = it->path;
  registry.erase(it);
  std::free(copy);
}

void undo_at_exit() {
  signal_hold hold;
  undo_everything();
  for (registered_path& entry : registry) std::free(entry.path);
  registry.clear();
}

extern "C" void undo_and_end(int signal_number) {
  undo_everything();
  // Ended by the same signal, as without the handler: the caller sees what stopped the run.
  struct sigaction original = {};
  original.sa_handler = SIG_DFL;
  sigaction(signal_number, &original, nullptr);
  raise(signal_number);  // delivered when the handler returns and the signal is unblocked
}

}  // namespace

void register_temporary_file(const char* path) { add(path, undo_kind::remove_file); }

void register_temporary_directory(const char* path) { add(path, undo_kind::remove_directory); }

void register_emptied_file(const char* path) { add(path, undo_kind::empty_file); }

void forget_temporary(const char* path) {
  signal_hold hold;
  auto it = find(path);
  if (it != registry.end()) drop(it);
}

int remove_temporary(const char* path) {
  signal_hold hold;
  auto it = find(path);
  if (it == registry.end()) return unlink(path) == 0 || errno == ENOENT ? 0 : errno;
  int error = undo(*it);
  drop(it);
  return error;
}

void install_temporary_cleanup() {
  exit_hook = undo_at_exit;
  struct sigaction action = {};
  action.sa_handler = undo_and_end;
  sigemptyset(&action.sa_mask);
  for (int s : held_signals) sigaddset(&action.sa_mask, s);
  for (int s : cleanup_signals) {
    struct sigaction before;
    // A signal the run was started to ignore (a background job's SIGINT) stays ignored.
    if (sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, nullptr);
}

signal_hold::signal_hold() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : held_signals) sigaddset(&set, s);
  sigprocmask(SIG_BLOCK, &set, &previous_);
}

signal_hold::~signal_hold() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

// Files and directories that must not outlive a run: temporary files and directories, and the
// partial output of a program that writes one. Each is registered when it is made (or just
// before) and dropped when it is renamed, kept or removed; whatever is still registered when
// the process ends through exit_with_hook, or by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGPIPE
// (a verbose listing piped into a reader that stops early), is undone.
//
// A program that writes files calls install_temporary_cleanup once at start-up. Registering
// and dropping are safe at any moment: the signals that undo the registry are held while it
// changes.
#pragma once

#include <signal.h>

// Removed when undone: a file, or a directory (empty by then: its files go first, as every
// path is undone newest first).
void register_temporary_file(const char* path);
void register_temporary_directory(const char* path);
// An output written through a link into a file that was empty: undone, it is emptied again,
// and the link stays.
void register_emptied_file(const char* path);

// Drops the path without touching it (it was renamed, or is to be kept).
void forget_temporary(const char* path);
// Undoes the path (removes it, or empties it again) and drops it; a path never registered is
// removed. Returns 0, or the error that kept the path from going (it is dropped all the same:
// the caller names it); a path that is gone already counts as removed.
[[nodiscard]] int remove_temporary(const char* path);

// Makes exit_with_hook and the signals SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE undo
// every registered path; a signal then ends the process as it would have without the handler. A signal ignored at
// start-up stays ignored. SIGXFSZ is ignored, so that a write past the file size limit fails
// with EFBIG and is reported and cleaned up like any failed write.
void install_temporary_cleanup();

// Holds SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGXFSZ for its lifetime: a work that
// must not be cut short (putting a file back together) runs to its end, and what arrived
// meanwhile is delivered after it.
class signal_hold {
 public:
  signal_hold();
  ~signal_hold();
  signal_hold(const signal_hold&) = delete;
  signal_hold& operator=(const signal_hold&) = delete;

 private:
  sigset_t previous_;
};

// Temporary files and deletion lists of the driver.
#include "driver/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/output_guard.h"

namespace {

// Plain nodes so the signal handler can walk the lists without allocating.
struct deletion_entry {
  char* name;
  deletion_entry* next;
};

deletion_entry* volatile always_delete_queue = nullptr;
deletion_entry* volatile failure_delete_queue = nullptr;
std::unordered_set<std::string> always_delete_names;
std::unordered_set<std::string> failure_delete_names;

// SIGQUIT ends the run as surely as the others, so it cleans up as well.
const int fatal_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT};

// Blocks the fatal signals while a list changes; restores the old mask when it goes.
struct signal_guard {
  sigset_t old_mask;
  signal_guard() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int s : fatal_signals) sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);
  }
  ~signal_guard() { sigprocmask(SIG_SETMASK, &old_mask, nullptr); }
};

bool usable_directory(const char* dir) {
  if (!dir || !*dir) return false;
  struct stat st;
  if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return access(dir, R_OK | W_OK | X_OK) == 0;
}

uint64_t unique_accumulator = 0;
const char name_alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Fills "XXXXXX" before the suffix and creates the file exclusively; never follows a link.
int create_unique_file(std::string& path, size_t suffix_length) {
  if (path.size() < suffix_length + 6) return -1;
  size_t at = path.size() - suffix_length - 6;
  if (path.compare(at, 6, "XXXXXX") != 0) return -1;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  unique_accumulator += (static_cast<uint64_t>(static_cast<int64_t>(tv.tv_usec)) << 16) ^
                        static_cast<uint64_t>(static_cast<int64_t>(tv.tv_sec)) ^
                        static_cast<uint64_t>(static_cast<int64_t>(getpid()));
  for (int tries = 0; tries < 238328; ++tries) {
    uint64_t v = unique_accumulator;
    for (int i = 0; i < 6; ++i) {
      path[at + i] = name_alphabet[v % 62];
      v /= 62;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // Only a name already taken is worth another try; any other failure (a name too long, a
    // directory gone) would fail the same way every time.
    if (errno != EEXIST) break;
    unique_accumulator += 7777;
  }
  int saved = errno;
  path.clear();
  errno = saved;
  return -1;
}

void push_entry(deletion_entry* volatile* queue, std::unordered_set<std::string>& names,
                const std::string& name) {
  if (!names.insert(name).second) return;
  auto* entry = static_cast<deletion_entry*>(std::malloc(sizeof(deletion_entry)));
  char* copy = strdup(name.c_str());
  if (!entry || !copy) {
    std::free(entry);
    std::free(copy);
    fatal_with_cleanup("out of memory");
  }
  entry->name = copy;
  entry->next = *queue;
  *queue = entry;
}

// Async-signal-safe part of removal: only stat and unlink.
void unlink_regular(const char* name) {
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) unlink(name);
}

}  // namespace

const std::string& temp_directory() {
  static std::string dir;
  if (!dir.empty()) return dir;
  const char* candidates[] = {std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"),
                              "/tmp", "/var/tmp", "/usr/tmp", "/tmp"};
  for (const char* c : candidates) {
    if (usable_directory(c)) {
      dir = c;
      break;
    }
  }
  if (dir.empty()) dir.assign(1, '.');
  if (dir.back() != '/') dir.push_back('/');
  return dir;
}

std::string create_temp_file(const char* suffix) {
  std::string sfx = suffix ? suffix : "";
  std::string path = temp_directory() + "ccXXXXXX" + sfx;
  int fd;
  int create_errno;
  {
    // A fatal signal must not fall between making the file and queueing it.
    signal_guard guard;
    fd = create_unique_file(path, sfx.size());
    create_errno = errno;
    if (fd >= 0) push_entry(&always_delete_queue, always_delete_names, path);
  }
  if (fd < 0) fatal_with_cleanup("cannot create temporary file in %s: %s", temp_directory().c_str(),
                                 errno_text(create_errno));
  if (close(fd) != 0) fatal_errno_for(path.c_str());
  return path;
}

void queue_temp_file(const std::string& name, bool delete_always, bool delete_failure) {
  // An input file is never the driver's to delete, whatever a spec marks it as.
  if ((delete_always || delete_failure) && is_input_file(name)) return;
  signal_guard guard;
  if (delete_always) push_entry(&always_delete_queue, always_delete_names, name);
  if (delete_failure) push_entry(&failure_delete_queue, failure_delete_names, name);
}

void remove_if_regular_file(const char* name) {
  struct stat st;
  if (lstat(name, &st) == 0 && S_ISREG(st.st_mode)) {
    if (unlink(name) < 0 && driver.verbose_flag) report_errno_for(name);
  }
}

void remove_temp_files() {
  signal_guard guard;
  deletion_entry* entry = always_delete_queue;
  always_delete_queue = nullptr;
  while (entry) {
    remove_if_regular_file(entry->name);
    deletion_entry* next = entry->next;
    std::free(entry->name);
    std::free(entry);
    entry = next;
  }
  always_delete_names.clear();
}

void remove_failure_files() {
  signal_guard guard;
  for (deletion_entry* entry = failure_delete_queue; entry; entry = entry->next)
    remove_if_regular_file(entry->name);
}

void clear_failure_queue() {
  signal_guard guard;
  deletion_entry* entry = failure_delete_queue;
  failure_delete_queue = nullptr;
  while (entry) {
    deletion_entry* next = entry->next;
    std::free(entry->name);
    std::free(entry);
    entry = next;
  }
  failure_delete_names.clear();
}

void on_fatal_signal(int signum) {
  signal(signum, SIG_DFL);
  for (deletion_entry* e = failure_delete_queue; e; e = e->next) unlink_regular(e->name);
  for (deletion_entry* e = always_delete_queue; e; e = e->next) unlink_regular(e->name);
  kill(getpid(), signum);
}

void install_fatal_signal_handlers() {
  for (int s : fatal_signals) {
    struct sigaction old;
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      sa.sa_handler = on_fatal_signal;
      sigemptyset(&sa.sa_mask);
      for (int t : fatal_signals) sigaddset(&sa.sa_mask, t);
      sigaction(s, &sa, nullptr);
    }
  }
  signal(SIGCHLD, SIG_DFL);
}

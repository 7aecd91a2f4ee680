// A recording stand-in for the sub-programs the compiler driver starts (compiler proper,
// assembler, linker wrapper, linker). Installed under their names, it appends one record per
// call to the file named by STUB_LOG: its argument vector, whether its standard input and
// output are pipes the driver made, the state of the temporary files it was given, and the
// environment variables listed in STUB_ENV. Temporary names and the test's directories are
// replaced by stable tokens so that records can be compared exactly.
//
// Behaviour per program name N (non-alphanumerics in N become "_"):
//   STUB_EXIT_N=status       exit with that status
//   STUB_SIGNAL_N=number     die by that signal
//   STUB_OUTPUT_N=1          create the file named after "-o" (not "-")
//   STUB_DEFAULT_OUTPUT_N=f  with STUB_OUTPUT_N, create f when no "-o" is given (as a linker
//                            writes a.out)
//   STUB_COPY_N=1            copy standard input to standard output
//   STUB_FLOOD_N=1           write to standard output until it fails
//   STUB_CPU_N=milliseconds  use that much processor time
//   STUB_KILLPARENT_N=signal send that signal to the parent and wait for it to go
//   STUB_FAILIF_N=text       exit with status 1 when an argument contains the text
//   STUB_CLOSEIN_N=1         close standard input at once
//   STUB_SLEEP_N=milliseconds wait that long before the exit
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string program_key(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  std::string name = slash ? slash + 1 : argv0;
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  return name;
}

const char* setting(const char* what, const std::string& key) {
  std::string name = std::string("STUB_") + what + "_" + key;
  return std::getenv(name.c_str());
}

std::string program_name(const char* argv0) {
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// Temporary names known so far, kept beside the log so every call numbers them alike.
std::vector<std::string> known_names;

std::string token_for(const std::string& name) {
  size_t i = 0;
  for (; i < known_names.size(); ++i)
    if (known_names[i] == name) break;
  if (i == known_names.size()) known_names.push_back(name);
  return "{tmp" + std::to_string(i + 1) + "}";
}

// Replaces every "<tmpdir>/ccXXXXXX<suffix>" by "{tmpN}<suffix>".
std::string normalise(const std::string& text, const std::string& tmpdir) {
  std::string out;
  std::string marker = tmpdir + "/cc";
  size_t i = 0;
  while (i < text.size()) {
    size_t at = tmpdir.empty() ? std::string::npos : text.find(marker, i);
    if (at == std::string::npos || at + marker.size() + 6 > text.size()) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, at - i);
    size_t name_end = at + marker.size() + 6;
    size_t suffix_end = name_end;
    while (suffix_end < text.size() && is_name_char(text[suffix_end])) ++suffix_end;
    out += token_for(text.substr(at, name_end - at)) + text.substr(name_end, suffix_end - name_end);
    i = suffix_end;
  }
  const char* places[][2] = {{"OXA_WORK", "{work}"}, {"OXA_BIN", "{bin}"}, {"OXA_BUILD", "{build}"},
                             {"OXA_SOURCE", "{source}"}};
  for (const auto& place : places) {
    const char* value = std::getenv(place[0]);
    if (value && *value) replace_all(out, value, place[1]);
  }
  return out;
}

// "pipe" when the descriptor is a pipe other than the one the parent holds at the same number.
const char* stream_kind(int fd) {
  struct stat mine;
  if (fstat(fd, &mine) != 0) return "closed";
  if (!S_ISFIFO(mine.st_mode)) return "file";
  std::string parent = "/proc/" + std::to_string(getppid()) + "/fd/" + std::to_string(fd);
  struct stat theirs;
  if (stat(parent.c_str(), &theirs) == 0 && theirs.st_ino == mine.st_ino && theirs.st_dev == mine.st_dev)
    return "inherited";
  return "pipe";
}

void burn_cpu(long milliseconds) {
  struct timespec start, now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  volatile unsigned long sink = 0;
  for (;;) {
    for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsed >= milliseconds) break;
  }
}

void write_log(int argc, char** argv) {
  const char* log = std::getenv("STUB_LOG");
  if (!log) return;
  int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  std::string names_file = std::string(log) + ".names";
  if (FILE* f = std::fopen(names_file.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      known_names.push_back(s);
    }
    std::fclose(f);
  }
  size_t known_before = known_names.size();
  std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  while (tmpdir.size() > 1 && tmpdir.back() == '/') tmpdir.pop_back();

  std::string record = program_name(argv[0]) + ":";
  for (int i = 1; i < argc; ++i) {
    record.push_back(' ');
    record.append(normalise(argv[i], tmpdir));
  }
  record += "\n";
  const char* in = stream_kind(0);
  const char* out = stream_kind(1);
  if (std::strcmp(in, "pipe") == 0 || std::strcmp(out, "pipe") == 0)
    record += std::string("  stdin=") + in + " stdout=" + out + "\n";
  std::string marker = tmpdir + "/cc";
  for (int i = 1; i < argc; ++i) {
    if (tmpdir.empty() || std::strncmp(argv[i], marker.c_str(), marker.size()) != 0) continue;
    struct stat st;
    std::string shown = normalise(argv[i], tmpdir);
    if (lstat(argv[i], &st) != 0) record += "  " + shown + ": absent\n";
    else {
      char buf[64];
      std::snprintf(buf, sizeof buf, ": mode %03o size %lld\n", static_cast<unsigned>(st.st_mode & 0777),
                    static_cast<long long>(st.st_size));
      record += "  " + shown + buf;
    }
  }
  if (const char* names = std::getenv("STUB_ENV")) {
    std::string list = names;
    size_t i = 0;
    while (i < list.size()) {
      size_t sp = list.find(' ', i);
      std::string name = list.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
      if (!name.empty()) {
        const char* value = std::getenv(name.c_str());
        record += "  " + name + (value ? "=" + normalise(value, tmpdir) : std::string(" unset")) + "\n";
      }
      if (sp == std::string::npos) break;
      i = sp + 1;
    }
  }
  ssize_t ignored = write(fd, record.data(), record.size());
  (void)ignored;
  if (known_names.size() > known_before) {
    if (FILE* f = std::fopen(names_file.c_str(), "a")) {
      for (size_t i = known_before; i < known_names.size(); ++i) std::fprintf(f, "%s\n", known_names[i].c_str());
      std::fclose(f);
    }
  }
  flock(fd, LOCK_UN);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::string key = program_key(argv[0]);
  write_log(argc, argv);

  if (setting("CLOSEIN", key)) close(0);
  if (const char* ms = setting("CPU", key)) burn_cpu(std::atol(ms));
  if (setting("COPY", key)) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(0, buffer, sizeof buffer)) > 0)
      if (write(1, buffer, static_cast<size_t>(n)) != n) break;
  }
  if (setting("FLOOD", key)) {
    static char buffer[65536];
    std::memset(buffer, 'x', sizeof buffer);
    for (;;)
      if (write(1, buffer, sizeof buffer) < 0) break;
  }
  if (setting("OUTPUT", key)) {
    std::vector<const char*> outputs;
    for (int i = 1; i + 1 < argc; ++i)
      if (std::strcmp(argv[i], "-o") == 0) outputs.push_back(argv[i + 1]);
    const char* fallback = setting("DEFAULT_OUTPUT", key);
    if (outputs.empty() && fallback) outputs.push_back(fallback);
    for (const char* name : outputs) {
      if (std::strcmp(name, "-") == 0) continue;
      if (FILE* f = std::fopen(name, "w")) {
        std::fprintf(f, "%s output\n", program_name(argv[0]).c_str());
        std::fclose(f);
      }
    }
  }
  if (const char* sig = setting("KILLPARENT", key)) {
    kill(getppid(), std::atoi(sig));
    sleep(2);
  }
  if (const char* sig = setting("SIGNAL", key)) {
    signal(std::atoi(sig), SIG_DFL);
    raise(std::atoi(sig));
  }
  if (const char* ms = setting("SLEEP", key)) {
    struct timespec ts = {std::atol(ms) / 1000, (std::atol(ms) % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
  }
  if (const char* text = setting("FAILIF", key))
    for (int i = 1; i < argc; ++i)
      if (std::strstr(argv[i], text)) return 1;
  if (const char* status = setting("EXIT", key)) return std::atoi(status);
  return 0;
}

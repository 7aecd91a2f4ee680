// Command execution: echo, pipeline start, waiting, times and the exit-status rules.
#include "driver/execute.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/output_guard.h"
#include "driver/prefixes.h"
#include "driver/temp_files.h"
#include "kpl_config.h"

// Turns the words collected in argbuf into running processes and judges how they ended. Spec
// expansion fills argbuf through argbuf_append; run_commands splits it at "|" words, finds the
// programs, starts them through spawn_pipeline_member and reaps them all before deciding the
// result. Exit codes and signal deaths are gathered in the driver state, where later pipelines and
// the final exit status see them. The switches are also offered to child processes as quoted text
// in the environment, cached until collect_options_stale is set.
std::vector<std::string> argbuf;
// Code that changes the switches must set this, or children keep getting the old text. It starts
// as true so that the first request builds the cache.
bool collect_options_stale = true;
// When set, it takes over the whole run: nothing is split, echoed or spawned here, and its result
// is returned unchanged.
int (*command_runner_hook)() = nullptr;

namespace {

std::string collect_options_cache;
bool collect_options_exported = false;   // the environment holds collect_options_cache

struct pipeline_command {
  std::string program;               // the name as the spec wrote it
  std::vector<std::string> argv;     // argv[0] is the full path when found along the prefixes
  pid_t pid = -1;
  bool found = false;
};

// A single quote cannot appear inside single quotes, so it closes the quoted text, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
void quote_into(std::string& out, const std::string& text) {
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
}

void echo_commands(const std::vector<pipeline_command>& commands) {
  if (driver.print_help) std::fputc('\n', stderr);
  for (size_t j = 0; j < commands.size(); ++j) {
    for (const std::string& word : commands[j].argv) {
      // Commands that are only shown get quotes and escapes, so words with blanks stay
      // recognizable; commands that do run are echoed plainly.
      if (driver.commands_not_run) {
        std::fputs(" \"", stderr);
        for (char c : word) {
          if (c == '"' || c == '\\' || c == '$') std::fputc('\\', stderr);
          std::fputc(c, stderr);
        }
        std::fputc('"', stderr);
      } else {
        std::fputc(' ', stderr);
        std::fputs(word.c_str(), stderr);
      }
    }
    if (j + 1 < commands.size()) std::fputs(" |", stderr);
    std::fputc('\n', stderr);
  }
  std::fflush(stderr);
}

double seconds(const struct timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

}  // namespace

void argbuf_clear() { argbuf.clear(); }

void argbuf_append(const std::string& word, bool delete_always, bool delete_failure) {
  argbuf.push_back(word);
  if (delete_always || delete_failure) queue_temp_file(word, delete_always, delete_failure);
}

const std::string& collect_options_text() {
  if (!collect_options_stale) return collect_options_cache;
  std::string text;
  bool first = true;
  for (const switch_record& sw : driver.switches) {
    // Only removed switches are left out; cancelled ones remain in the text.
    if (sw.live_cond == SWITCH_REMOVED) continue;
    if (!first) text += ' ';
    first = false;
    quote_into(text, "-" + sw.part1);
    for (const std::string& arg : sw.args) {
      text += ' ';
      quote_into(text, arg);
    }
  }
  collect_options_cache = std::move(text);
  collect_options_stale = false;
  collect_options_exported = false;
  return collect_options_cache;
}

// Every command gets the options, so the environment is set again only when they changed.
void export_collect_options() {
  // The text is fetched before the flag is tested, because a rebuild of the cache clears that
  // flag.
  const std::string& text = collect_options_text();
  if (collect_options_exported) return;
  if (setenv("COLLECT_KPL_OPTIONS", text.c_str(), 1) != 0) fatal_errno_for("COLLECT_KPL_OPTIONS");
  collect_options_exported = true;
}

// pipe_read carries the pipeline from call to call: on entry it is the previous member's read end,
// on return the one for the next member, or -1 after the last. On failure the result is -1, with
// errno and the message parts set.
int spawn_pipeline_member(const char* program, char* const* argv, const char* driver_name,
                          const char** errmsg_fmt, const char** errmsg_arg, int flags,
                          int* pipe_read) {
  int input = (flags & SPAWN_FIRST) ? STDIN_FILENO : *pipe_read;
  int output = STDOUT_FILENO;
  int next_read = -1;
  if (!(flags & SPAWN_LAST)) {
    int fds[2];
    if (pipe(fds) < 0) {
      *errmsg_fmt = "pipe";
      *errmsg_arg = nullptr;
      return -1;
    }
    output = fds[1];
    next_read = fds[0];
  }
  pid_t pid = -1;
  unsigned sleep_seconds = 1;
  // A failed fork is tried up to four times with pauses of 1, 2 and 4 seconds, so a brief shortage
  // of processes does not end the run.
  for (int attempt = 0; attempt < 4; ++attempt) {
    pid = fork();
    if (pid >= 0) break;
    if (attempt < 3) {
      sleep(sleep_seconds);
      sleep_seconds *= 2;
    }
  }
  if (pid < 0) {
    // close may overwrite errno, which the caller needs for its message.
    int saved = errno;
    if (next_read >= 0) {
      close(next_read);
      close(output);
    }
    errno = saved;
    *errmsg_fmt = "fork";
    *errmsg_arg = nullptr;
    return -1;
  }
  if (pid == 0) {
    if (input != STDIN_FILENO) {
      dup2(input, STDIN_FILENO);
      close(input);
    }
    if (output != STDOUT_FILENO) {
      dup2(output, STDOUT_FILENO);
      close(output);
    }
    // If the writer kept this read end, it would not get SIGPIPE when the reader quits early.
    if (next_read >= 0) close(next_read);
    // A child keeps the default disposition of the signals the driver catches.
    signal(SIGPIPE, SIG_DFL);
    if (flags & SPAWN_SEARCH_PATH) execvp(argv[0], argv);
    else execv(argv[0], argv);
    int saved = errno;
    char message[4096];
    int n = std::snprintf(message, sizeof message, "%s: installation problem, cannot exec `%s': %s\n",
                          driver_name, program, errno_text(saved));
    if (n > 0) {
      // snprintf returns the length it wanted, so a longer message is cut to the 4095 characters
      // that were stored.
      size_t len = static_cast<size_t>(n) < sizeof message ? static_cast<size_t>(n) : sizeof message - 1;
      ssize_t ignored = write(STDERR_FILENO, message, len);
      (void)ignored;
    }
    // _exit leaves the stdio buffers copied from the parent unflushed, so pending output is not
    // printed twice. The parent sees 255 as a failed exit code.
    _exit(255);
  }
  if (input != STDIN_FILENO) close(input);
  // The parent must drop its write end, or the next member would never see the end of its input.
  if (output != STDOUT_FILENO) close(output);
  *pipe_read = next_read;
  return pid;
}

int run_commands() {
  if (driver.linking) refuse_default_link_output();
  if (command_runner_hook) return command_runner_hook();
  std::vector<pipeline_command> commands(1);
  for (const std::string& word : argbuf) {
    if (word == "|") commands.emplace_back();
    else commands.back().argv.push_back(word);
  }
  for (pipeline_command& c : commands) {
    // Catches an empty argbuf as well as a leading, trailing or doubled "|", before argv[0] is
    // read.
    if (c.argv.empty()) fatal_with_cleanup("empty command in a pipeline");
    c.program = c.argv[0];
    std::string found;
    if (search_prefixes(exec_prefixes, c.program, X_OK, false, &found)) {
      c.argv[0] = found;
      c.found = true;
    }
  }

  if (driver.verbose_flag) {
    echo_commands(commands);
    if (driver.commands_not_run) {
      // Commands that are only shown still count as executed, so driver_main does not report
      // linker inputs as unused.
      ++driver.execution_count;
      return 0;
    }
  }

  int pipe_read = -1;
  for (size_t i = 0; i < commands.size(); ++i) {
    pipeline_command& c = commands[i];
    std::vector<char*> vec;
    for (std::string& w : c.argv) vec.push_back(w.data());
    vec.push_back(nullptr);
    int flags = (i == 0 ? SPAWN_FIRST : 0) | (i + 1 == commands.size() ? SPAWN_LAST : 0) |
                (c.found ? 0 : SPAWN_SEARCH_PATH) | (driver.verbose_flag ? SPAWN_VERBOSE : 0);
    const char* fmt = nullptr;
    const char* arg = nullptr;
    c.pid = spawn_pipeline_member(c.program.c_str(), vec.data(), driver.programname.c_str(), &fmt,
                                  &arg, flags, &pipe_read);
    if (c.pid < 0) {
      int saved = errno;
      std::string message = fmt ? fmt : "";
      if (arg) message += arg;
      // Children already started are reaped before the run ends.
      for (size_t k = 0; k < i; ++k) waitpid(commands[k].pid, nullptr, 0);
      fatal_with_cleanup("%s: %s", message.c_str(), errno_text(saved));
    }
  }
  ++driver.execution_count;

  struct finished {
    size_t index;
    int status;
  };
  std::vector<finished> done;
  struct rusage previous;
  if (driver.report_times) getrusage(RUSAGE_CHILDREN, &previous);
  for (size_t n = 0; n < commands.size(); ++n) {
    int status;
    pid_t pid;
    do {
      pid = waitpid(-1, &status, 0);
    } while (pid < 0 && errno == EINTR);
    if (pid < 0) internal_abort();
    size_t index = commands.size();
    for (size_t k = 0; k < commands.size(); ++k)
      if (commands[k].pid == pid) index = k;
    if (index == commands.size()) {
      // At n = 0 the unsigned counter wraps and the loop's increment brings it back to 0, so a
      // foreign child does not use up a turn.
      --n;   // not one of ours
      continue;
    }
    if (driver.report_times) {
      struct rusage now;
      getrusage(RUSAGE_CHILDREN, &now);
      // The system reports totals over all reaped children, so one member's time is the difference
      // from the last reading: 0.50 then 0.80 gives 0.30.
      double user = seconds(now.ru_utime) - seconds(previous.ru_utime);
      double system = seconds(now.ru_stime) - seconds(previous.ru_stime);
      previous = now;
      if (user != 0 || system != 0)
        print_notice("# %s %.2f %.2f\n", commands[index].program.c_str(), user, system);
    }
    done.push_back({index, status});
  }

  // The whole pipeline is reaped before deciding, so the outcome does not depend on which
  // member happened to finish first.
  int result = 0;
  for (const finished& f : done) {
    if (WIFEXITED(f.status) && WEXITSTATUS(f.status) >= 1) {
      if (WEXITSTATUS(f.status) > driver.greatest_status) driver.greatest_status = WEXITSTATUS(f.status);
      result = -1;
    }
  }
  for (const finished& f : done) {
    if (!WIFSIGNALED(f.status)) continue;
    int sig = WTERMSIG(f.status);
    // A SIGPIPE death after another failure is taken as its consequence. If the reader exits with
    // 1, the loop above has already raised greatest_status, so the writer's signal is only
    // counted; without such a failure it is fatal.
    if (sig == SIGPIPE && (driver.signal_count > 0 || driver.greatest_status > 0)) {
      ++driver.signal_count;
      result = -1;
    } else {
      fatal_with_cleanup("Internal error: %s (program %s)\nPlease submit a full bug report.\nSee %s for instructions.",
                         strsignal(sig), commands[f.index].program.c_str(), KPL_BUG_URL);
    }
  }
  return result;
}

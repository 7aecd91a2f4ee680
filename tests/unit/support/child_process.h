// Runs a piece of test code in a forked child and collects its exit and standard error, for
// code that ends the process or keeps process-wide state that each case must see fresh.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

struct child_result {
  int exit_status = -1;  // when the child exited
  int signal = 0;        // when a signal ended it
  std::string err;       // its standard error
  std::string out;       // its standard output
};

inline std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// Runs body in a child; a body that returns exits with status 0.
inline child_result run_in_child(const std::function<void()>& body) {
  int err_pipe[2], out_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(out_pipe) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    dup2(out_pipe[1], 1);
    close(err_pipe[0]);
    close(err_pipe[1]);
    close(out_pipe[0]);
    close(out_pipe[1]);
    body();
    std::fflush(nullptr);
    _exit(0);
  }
  close(err_pipe[1]);
  close(out_pipe[1]);
  child_result result;
  // The outputs are small; reading one pipe fully before the other cannot block the child.
  result.out = drain(out_pipe[0]);
  result.err = drain(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Files and directories undone at a fatal exit or a signal. The registry, the handlers and
// the signal mask are process-wide, so every case runs in a child of its own.
#include "support/temp_cleanup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/alloc.h"
#include "tests/unit/support/child_process.h"

namespace {

class TempCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oxa-cleanup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const char* name) const { return dir_ + "/" + name; }
  void write(const std::string& p, const char* text) const {
    FILE* f = std::fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  bool exists(const std::string& p) const {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }
  off_t size(const std::string& p) const {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }

  // In a child: a directory with a file, a file that is then forgotten, and an empty file
  // behind a link, written to; then `end` ends the child.
  child_result run_and_end(void (*end)()) {
    std::string directory = path("dir");
    std::string inner = path("dir/member");
    std::string kept = path("kept");
    std::string target = path("target");
    std::string link_path = path("link");
    write(target, "");
    EXPECT_EQ(symlink(target.c_str(), link_path.c_str()), 0);
    return run_in_child([&] {
      install_temporary_cleanup();
      mkdir(directory.c_str(), 0700);
      register_temporary_directory(directory.c_str());
      register_temporary_file(inner.c_str());
      write(inner, "partial");
      register_temporary_file(kept.c_str());
      write(kept, "renamed");
      forget_temporary(kept.c_str());
      register_emptied_file(link_path.c_str());
      write(link_path, "partial output");
      end();
    });
  }

  void expect_undone() {
    EXPECT_FALSE(exists(path("dir")));
    EXPECT_TRUE(exists(path("kept")));
    EXPECT_TRUE(exists(path("link")));
    EXPECT_EQ(size(path("target")), 0);
  }

  std::string dir_;
};

TEST_F(TempCleanup, SignalsUndoEverythingAndEndTheProcessByTheSignal) {
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    SCOPED_TRACE(s);
    static int which;
    which = s;
    child_result r = run_and_end([] {
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT ends with a core dump
      raise(which);
    });
    EXPECT_EQ(r.signal, s);
    expect_undone();
    std::system(("rm -rf '" + dir_ + "'/*").c_str());
  }
}

TEST_F(TempCleanup, FatalExitUndoesEverything) {
  child_result r = run_and_end([] { exit_with_hook(1); });
  EXPECT_EQ(r.exit_status, 1);
  expect_undone();
}

TEST_F(TempCleanup, RemovingOneUndoesItAlone) {
  std::string file = path("file");
  std::string other = path("other");
  std::string target = path("target");
  std::string link_path = path("link");
  write(target, "");
  ASSERT_EQ(symlink(target.c_str(), link_path.c_str()), 0);
  child_result r = run_in_child([&] {
    register_temporary_file(file.c_str());
    write(file, "x");
    register_emptied_file(link_path.c_str());
    write(link_path, "x");
    if (remove_temporary(file.c_str()) != 0 || remove_temporary(link_path.c_str()) != 0) _exit(2);
    write(other, "never registered");
    if (remove_temporary(other.c_str()) != 0) _exit(3);
  });
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(other));
  EXPECT_TRUE(exists(link_path));
  EXPECT_EQ(size(target), 0);
}

// A signal that arrives while a work must not be cut short waits for its end, and then undoes
// what is registered by then.
TEST_F(TempCleanup, HeldSignalsArriveAfterTheWork) {
  std::string kept = path("kept");
  std::string partial = path("partial");
  std::string finished = path("finished");
  child_result r = run_in_child([&] {
    install_temporary_cleanup();
    register_temporary_file(kept.c_str());
    register_temporary_file(partial.c_str());
    write(partial, "x");
    {
      signal_hold hold;
      raise(SIGTERM);
      write(finished, "the work ran to its end");
      forget_temporary(kept.c_str());
      write(kept, "kept");
    }
    write(finished, "never");
  });
  EXPECT_EQ(r.signal, SIGTERM);
  std::FILE* f = std::fopen(finished.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char text[64] = {};
  std::fgets(text, sizeof text, f);
  std::fclose(f);
  EXPECT_STREQ(text, "the work ran to its end");
  EXPECT_TRUE(exists(kept));
  EXPECT_FALSE(exists(partial));
}

// A background job starts with SIGINT ignored; it stays so. A write past the file size limit
// fails instead of ending the process.
TEST_F(TempCleanup, IgnoredSignalsStayIgnoredAndTheFileSizeLimitFailsWrites) {
  std::string file = path("file");
  child_result r = run_in_child([&] {
    signal(SIGINT, SIG_IGN);
    install_temporary_cleanup();
    register_temporary_file(file.c_str());
    write(file, "x");
    raise(SIGINT);
    std::printf("%s\n", raise(SIGXFSZ) == 0 ? "still running" : "raise failed");
  });
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "still running\n");
  EXPECT_TRUE(exists(file));
}

}  // namespace

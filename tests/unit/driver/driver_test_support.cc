// Helpers for the driver's unit tests.
#include "driver_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/driver_main.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/prefixes.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/switches.h"
#include "driver/temp_files.h"

namespace {

// Installed as fatal_exit_hook, so a fatal error unwinds to the test's EXPECT_THROW instead of
// ending the test program.
[[noreturn]] void throw_fatal() { throw fatal_error(); }

}  // namespace

std::string test_temp_dir() {
  static std::string dir;
  // Only the first call makes the directory; mkdtemp fills in the X's of templ in place. TMPDIR is
  // set with it so that the driver's temporary files land there too.
  if (dir.empty()) {
    char templ[] = "/tmp/kpl-unit-XXXXXX";
    dir = mkdtemp(templ);
    setenv("TMPDIR", dir.c_str(), 1);
    // The handler is registered after dir was constructed, so it runs before dir is destroyed. The
    // error_code keeps a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return dir;
}

void reset_driver(const std::vector<std::string>& switches, const char* input) {
  test_temp_dir();
  fatal_exit_hook = throw_fatal;
  remove_temp_files();
  clear_failure_queue();
  driver = driver_state{};
  for (const std::string& text : switches) {
    switch_record sw;
    size_t pos = 0;
    size_t blank = text.find(' ');
    sw.part1 = text.substr(0, blank);
    // Each blank starts a new argument: "MQ a b" gives part1 "MQ" and the arguments "a" and "b".
    // Two blanks in a row would give an empty argument.
    while (blank != std::string::npos) {
      pos = blank + 1;
      blank = text.find(' ', pos);
      sw.args.push_back(text.substr(pos, blank == std::string::npos ? std::string::npos : blank - pos));
    }
    driver.switches.push_back(sw);
  }
  reset_switch_liveness();
  collect_options_stale = true;
  install_builtin_specs();
  copy_compiler_table();
  reset_prefix_lists();
  reset_spec_state();
  driver.machine_suffix = "armeb-linux-uclibc/1.0/";
  driver.just_machine_suffix = "armeb-linux-uclibc/";
  // The per-input lists run parallel to infiles, so each gets one entry here; a test that adds
  // inputs has to extend the lists it uses.
  driver.infiles.push_back({input, std::nullopt});
  driver.outfiles.assign(1, input);
  driver.outfile_set.assign(1, true);
  driver.linker_input.assign(1, false);
  driver.input_index = 0;
  select_input_file(input);
  input_file_compiler = nullptr;
}

std::vector<std::string> expand_words(const std::string& spec, int* value) {
  int v = expand_spec_only(spec);
  if (value) *value = v;
  // The words are copied before argbuf is cleared, so the next expansion does not begin with them.
  std::vector<std::string> words = argbuf;
  argbuf_clear();
  return words;
}

std::vector<std::string> name_temps(const std::vector<std::string>& words) {
  std::string prefix = test_temp_dir() + "/cc";
  std::map<std::string, std::string> names;
  std::vector<std::string> out;
  for (const std::string& w : words) {
    // A temporary name is the prefix and six more characters; what follows is kept, so
    // "/ccAbc123.s" under the directory becomes "T1.s". Shorter or foreign words pass unchanged.
    if (w.compare(0, prefix.size(), prefix) == 0 && w.size() >= prefix.size() + 6) {
      std::string base = w.substr(0, prefix.size() + 6);
      auto it = names.find(base);
      if (it == names.end()) {
        std::string token(1, 'T');
        token.append(std::to_string(names.size() + 1));
        it = names.emplace(base, token).first;
      }
      out.push_back(it->second + w.substr(prefix.size() + 6));
    } else {
      out.push_back(w);
    }
  }
  return out;
}

// Process-wide state of one driver run: flags from the command line, counters, the switch and
// input arrays, and the current input file. The driver is single-threaded and runs once.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// One switch of the command line, in the order given.
struct switch_record {
  std::string part1;               // text without the leading "-" ("+e..." keeps its "+")
  std::vector<std::string> args;   // arguments, each its own word
  int live_cond = 0;               // SWITCH_* below
  bool validated = false;
  int ordering = 0;                // used while "&" lists are emitted
};

enum : int {
  SWITCH_UNKNOWN = 0,
  SWITCH_LIVE = 1,
  SWITCH_CANCELLED = -1,
  SWITCH_REMOVED = -2,
};

// One input file; no language means by suffix, "*" a linker input as it stands.
struct input_entry {
  std::string name;
  std::optional<std::string> language;
};

struct driver_state {
  std::string programname = "kpl";
  int error_count = 0;
  int signal_count = 0;
  int greatest_status = 0;
  int execution_count = 0;

  bool verbose_flag = false;
  bool commands_not_run = false;   // -###
  bool pass_exit_codes = false;
  bool save_temps = false;
  bool use_pipes = false;
  bool report_times = false;
  bool print_help = false;
  bool print_target_help = false;
  bool print_search_dirs = false;
  bool print_multi_lib = false;
  bool print_multi_directory = false;
  bool print_multi_os_directory = false;
  bool combine_inputs = false;
  bool linking = false;            // the link command is being expanded and run
  bool pass_help_to_preprocessor = false;
  const char* print_file_name = nullptr;
  const char* print_prog_name = nullptr;

  std::vector<switch_record> switches;
  std::vector<input_entry> infiles;
  std::vector<std::string> outfiles;       // output-file slot per input
  std::vector<bool> outfile_set;
  std::vector<bool> linker_input;          // marked per input
  std::vector<size_t> combined_inputs;     // the inputs of one combined compile (-c/-S with -o)
  // Device and inode of each regular input file with the first input naming it; made once,
  // when first asked for, before any command runs (output_guard.cc).
  std::optional<std::map<std::pair<dev_t, ino_t>, size_t>> input_identities;

  std::vector<std::string> preprocessor_options;  // %Z
  std::vector<std::string> assembler_options;     // %Y
  std::vector<std::string> linker_options;        // %X
  // The texts of linker_options[0 .. linker_options_indexed), for the test of "%x"; the
  // options only grow while the driver state lives.
  std::unordered_set<std::string> linker_option_texts;
  size_t linker_options_indexed = 0;

  std::vector<std::string> user_specs_files;

  // Current input file.
  int input_index = 0;
  std::string input_filename;
  std::string input_basename;        // after the last "/"
  size_t basename_length = 0;        // up to the suffix
  std::string input_suffix;
  bool input_stat_cached = false;
  bool input_stat_ok = false;
  unsigned long input_dev = 0, input_ino = 0;

  std::string machine_suffix;        // machine + "/" + version + "/"
  std::string just_machine_suffix;   // machine + "/"
  std::string env_exec_prefix;       // from KPL_EXEC_PREFIX or derived; empty when none
  bool have_env_exec_prefix = false;
  std::string target_system_root;    // none in this build
  std::string target_sysroot_suffix;
  std::string target_sysroot_hdrs_suffix;
};

extern driver_state driver;

// The deliverable's own parts: compiler table rows and the argument filter.
struct compiler_entry;
extern const compiler_entry default_compilers[];
extern const int n_default_compilers;
void filter_arguments(int* argc, char*** argv);

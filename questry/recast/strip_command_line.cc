// The strip mode's command line: options into the option state, then every named file
// stripped in place or into the one "-o" file.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/common/version_banner.h"
#include "questry/recast/command_line.h"
#include "questry/recast/options.h"
#include "questry/recast/output_files.h"
#include "questry/recast/section_options.h"
#include "questry/recast/symbol_lists.h"
#include "questry/recast/usage.h"

namespace {

// Options with only a long spelling. Their values lie above the ASCII range, so the one switch on
// getopt_long's result can hold them beside the letter cases without a clash.
enum : int {
  OPTION_STRIP_UNNEEDED = 165,
  OPTION_FORMATS_INFO = 185,
  OPTION_ONLY_KEEP_DEBUG = 187,
  OPTION_KEEP_FILE_SYMBOLS = 188,
};

// A null flag pointer makes getopt_long return the entry's last field, so a long spelling reaches
// the same case as its letter: "--target" returns 'F'. The entry with a null name ends the table.
const struct option strip_options[] = {
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"format", required_argument, nullptr, 'F'},
    {"help", no_argument, nullptr, 'h'},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"output-file", required_argument, nullptr, 'o'},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"remove-section", required_argument, nullptr, 'R'},
    {"strip-all", no_argument, nullptr, 's'},
    {"strip-debug", no_argument, nullptr, 'S'},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"wildcard", no_argument, nullptr, 'w'},
    {nullptr, no_argument, nullptr, 0},
};

}  // namespace

// Options go into shared state that filter_symbols and decide_keep read, so parsing and the
// defaults below must be finished before the first file is copied. The returned exit_status stays
// nonzero once one file has failed, even if later ones succeed.
int strip_mode_main(int argc, char** argv) {
  const char* input_target = nullptr;
  const char* output_target = nullptr;
  const char* output_file = nullptr;
  bool show_version = false;

  int c;
  while ((c = getopt_long(argc, argv, "I:O:F:K:N:R:o:sSpdgxXHhVvw", strip_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'I': input_target = optarg; break;
      case 'O': output_target = optarg; break;
      // Order matters, as each option overwrites what came before: "-F a -O b" reads a and writes
      // b, while "-O b -F a" uses a for both.
      case 'F': input_target = output_target = optarg; break;
      case 'R': {
        // Creating on demand lets a repeated "-R" of one name reuse its record instead of adding a
        // duplicate.
        section_option* p = find_section_option(optarg, true);
        p->remove = true;
        sections_removed = true;
        break;
      }
      // The strip levels share one variable, so the last such option on the command line wins.
      case 's': strip_level = STRIP_LEVEL_ALL; break;
      case 'S':
      case 'g':
      case 'd': strip_level = STRIP_LEVEL_DEBUG; break;
      case OPTION_STRIP_UNNEEDED: strip_level = STRIP_LEVEL_UNNEEDED; break;
      case OPTION_ONLY_KEEP_DEBUG: strip_level = STRIP_LEVEL_DEBUG_ONLY; break;
      case 'K': add_symbol_name(optarg, keep_symbol_list); break;
      case 'N': add_symbol_name(optarg, strip_symbol_list); break;
      case 'o': output_file = optarg; break;
      case 'p': preserve_dates = true; break;
      case 'w': use_wildcards = true; break;
      case 'x': local_discard_level = LOCALS_DISCARD_ALL; break;
      case 'X': local_discard_level = LOCALS_DISCARD_GENERATED; break;
      case OPTION_KEEP_FILE_SYMBOLS: keep_file_symbols = true; break;
      case OPTION_FORMATS_INFO: show_info = true; break;
      case 'v': verbose = true; break;
      case 'V': show_version = true; break;
      case 'H':
      case 'h': strip_mode_usage(stdout, 0);
      case 0: break;
      default: strip_mode_usage(stderr, 1);
    }
  }

  // Handled ahead of the file count check, so the listing needs no file name.
  if (show_info) {
    display_target_info();
    return exit_status;
  }
  if (show_version) print_version_banner("strip");
  // A full strip is the default only when none of these three choices was made. "-R" or "-K" alone
  // still gets it; "-x" or "-N name" leaves the level unset.
  if (strip_level == STRIP_LEVEL_UNSET && local_discard_level == LOCALS_KEEP &&
      strip_symbol_list.empty())
    strip_level = STRIP_LEVEL_ALL;
  // With only an input format given, the output uses the same one; with neither, both stay null.
  if (output_target == nullptr) output_target = input_target;

  int file_count = argc - optind;
  // One "-o" name cannot hold the results of several inputs.
  if (file_count == 0 || (output_file && file_count > 1)) strip_mode_usage(stderr, 1);

  for (int i = optind; i < argc; ++i) {
    const char* file = argv[i];
    // Saved because the status is cleared before the copy.
    int remembered = exit_status;
    int64_t file_size = get_regular_file_size(file);
    // A missing or irregular file fails the run (the check has said so); the other files are
    // still stripped. An empty file is skipped without a word.
    if (file_size < 0) exit_status = 1;
    if (file_size < 1) continue;
    struct stat file_stat;
    const struct stat* times = nullptr;
    if (preserve_dates) {
      // The times cannot be kept: the file is not stripped.
      if (stat(file, &file_stat) != 0) {
        nonfatal_message("warning: could not locate '%s'.  System error message: %s", file,
                         std::strerror(errno));
        exit_status = 1;
        continue;
      }
      times = &file_stat;
    }
    // Cleared so that a nonzero value after the copy belongs to this file alone.
    exit_status = 0;
    // "-o" naming the file itself (under any name) is an in-place strip.
    bool replace_failed = false;
    copy_as_asked(file, output_file, input_target, output_target, times, &replace_failed);
    // A clean copy brings back the earlier status: with 1 remembered and no replace failure, 1 | 0
    // keeps the run failed. A nonzero status from the copy is left as it is.
    if (exit_status == 0) exit_status = remembered | (replace_failed ? 1 : 0);
  }
  return exit_status;
}

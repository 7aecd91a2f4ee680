// The main flow of the driver, in its fixed order of phases.
#include "driver/driver_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/command_line.h"
#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/multilib.h"
#include "driver/output_guard.h"
#include "driver/prefixes.h"
#include "driver/spec_lang.h"
#include "driver/spec_store.h"
#include "driver/specs_file.h"
#include "driver/temp_files.h"
#include "kpl_config.h"

namespace {

// Runs the driver from an argument vector to an exit code: it parses the command line, loads the
// specs, derives search prefixes and the multilib choice, compiles the inputs and then links.
// driver_main owns the order, while its helpers pass most results on through the global driver
// state, the prefix lists and the spec store. Specs must be loaded before prefixes are derived
// from them, and switches are checked only once the last specs file is in. Failures that do not
// end the run at once are counted in driver.error_count, which blocks the link and decides the
// exit code.
struct help_line {
  const char* option;    // null for a continuation line
  const char* text;
};

// Three row shapes share this table: an option with its text, a null option for text that
// continues the row above, and a null text for the hint that display_help words itself.
const help_line help_lines[] = {
    {"-pass-exit-codes", "Exit with highest error code from a phase"},
    {"--help", "Display this information"},
    {"--target-help", "Display target specific command line options"},
    {"", nullptr},   // the "-v --help" hint, only without -v
    {"-dumpspecs", "Display all of the built in spec strings"},
    {"-dumpversion", "Display the version of the compiler"},
    {"-dumpmachine", "Display the compiler's target processor"},
    {"-print-search-dirs", "Display the directories in the compiler's search path"},
    {"-print-libkpl-file-name", "Display the name of the compiler's companion library"},
    {"-print-file-name=<lib>", "Display the full path to library <lib>"},
    {"-print-prog-name=<prog>", "Display the full path to compiler component <prog>"},
    {"-print-multi-directory", "Display the root directory for versions of libkpl"},
    {"-print-multi-lib", "Display the mapping between command line options and"},
    {nullptr, "multiple library search directories"},
    {"-print-multi-os-directory", "Display the relative path to OS libraries"},
    {"-Wa,<options>", "Pass comma-separated <options> on to the assembler"},
    {"-Wp,<options>", "Pass comma-separated <options> on to the preprocessor"},
    {"-Wl,<options>", "Pass comma-separated <options> on to the linker"},
    {"-Xassembler <arg>", "Pass <arg> on to the assembler"},
    {"-Xpreprocessor <arg>", "Pass <arg> on to the preprocessor"},
    {"-Xlinker <arg>", "Pass <arg> on to the linker"},
    {"-save-temps", "Do not delete intermediate files"},
    {"-pipe", "Use pipes rather than intermediate files"},
    {"-time", "Time the execution of each subprocess"},
    {"-specs=<file>", "Override built-in specs with the contents of <file>"},
    {"-std=<standard>", "Assume that the input sources are for <standard>"},
    {"-B <directory>", "Add <directory> to the compiler's search paths"},
    {"-b <machine>", "Run kpl for target <machine>, if installed"},
    {"-V <version>", "Run kpl version number <version>, if installed"},
    {"-v", "Display the programs invoked by the compiler"},
    {"-###", "Like -v but options quoted and commands not executed"},
    {"-E", "Preprocess only; do not compile, assemble or link"},
    {"-S", "Compile only; do not assemble or link"},
    {"-c", "Compile and assemble, but do not link"},
    {"-o <file>", "Place the output into <file>"},
    {"-x <language>", "Specify the language of the following input files"},
    {nullptr, "Permissible languages include: c c++ assembler none"},
    {nullptr, "'none' means revert to the default behavior of"},
    {nullptr, "guessing the language based on the file's extension"},
};

void display_help() {
  std::printf("Usage: %s [options] file...\n", driver.programname.c_str());
  std::printf("Options:\n");
  for (const help_line& line : help_lines) {
    if (line.option && !line.text) {
      if (!driver.verbose_flag)
        std::printf("  %-25s%s\n", "", "(Use '-v --help' to display command line options of sub-processes)");
      continue;
    }
    // The option column is 2 blanks plus 25 characters, so continuation text is indented by 27. An
    // option that fills the column, such as -print-multi-os-directory with exactly 25 characters,
    // takes the branch with an explicit blank, or its text would stick to it.
    if (!line.option) std::printf("%27s%s\n", "", line.text);
    else if (std::strlen(line.option) >= 25) std::printf("  %s %s\n", line.option, line.text);
    else std::printf("  %-25s%s\n", line.option, line.text);
  }
  std::printf("\nOptions starting with -g, -f, -m, -O, -W, or --param are automatically\n"
              " passed on to the various sub-processes invoked by %s.  In order to pass\n"
              " other options on to these processes the -W<letter> options must be used.\n",
              driver.programname.c_str());
}

void print_bug_lines() {
  std::printf("\nFor bug reporting instructions, please see:\n%s\n", KPL_BUG_URL);
}

// Splits the result of a spec expansion into words (used for derived values).
std::vector<std::string> expand_to_words(const std::string& spec, bool* ok) {
  *ok = expand_spec_only(spec) == 0;
  // The words are copied out before argbuf is cleared, so they do not leak into the next command.
  // They are returned even when the expansion failed, so callers test ok first.
  std::vector<std::string> words = argbuf;
  argbuf_clear();
  return words;
}

// A specs file found along the startfile prefixes takes the place of the built-in specs, and the
// machine's own file is then read after whichever was used. just_machine_suffix must already be
// set, or the second path would lack its machine directory.
void load_main_specs() {
  std::string found;
  if (search_prefixes(startfile_prefixes, "specs", R_OK, true, &found)) load_specs_file(found.c_str(), true);
  else install_builtin_specs();
  std::string machine_specs = std::string(KPL_STANDARD_EXEC_PREFIX) + driver.just_machine_suffix + "specs";
  if (access(machine_specs.c_str(), R_OK) == 0) load_specs_file(machine_specs.c_str(), true);
}

// Each suffix spec may expand to at most one word. An empty spec, a failed expansion or an
// expansion to no words leaves the suffix as it was; two or more words are reported as an error
// and none is taken.
void set_sysroot_suffixes() {
  bool ok;
  const char* names[] = {"sysroot_suffix_spec", "sysroot_hdrs_suffix_spec"};
  const char* messages[] = {"spec failure: more than one arg to SYSROOT_SUFFIX_SPEC.",
                            "spec failure: more than one arg to SYSROOT_HEADERS_SUFFIX_SPEC."};
  std::string* targets[] = {&driver.target_sysroot_suffix, &driver.target_sysroot_hdrs_suffix};
  for (int k = 0; k < 2; ++k) {
    const std::string& spec = spec_value(names[k]);
    if (spec.empty()) continue;
    std::vector<std::string> words = expand_to_words(spec, &ok);
    if (!ok) continue;
    if (words.size() > 1) error("%s", messages[k]);
    else if (words.size() == 1) *targets[k] = words[0];
  }
}

// A startfile_prefix_spec that expands without failure replaces the whole default list, even if it
// yields no words. When the expansion fails, control falls through to the defaults below.
void set_startfile_prefixes() {
  bool ok;
  const std::string& spec = spec_value("startfile_prefix_spec");
  if (!spec.empty()) {
    std::vector<std::string> words = expand_to_words(spec, &ok);
    if (ok) {
      for (const std::string& w : words) insert_sysroot_prefix(startfile_prefixes, w, KEY_QUESTRY, 1, 0, nullptr, true);
      return;
    }
  }
  bool native = spec_value("cross_compile") == "0";
  // A cross compiler without a target system root stops here, so the host's /lib/ and /usr/lib/
  // are not added as places to find target files.
  if (!native && driver.target_system_root.empty()) return;
  for (const char* name : {"md_exec_prefix", "md_startfile_prefix", "md_startfile_prefix_1"}) {
    const std::string& v = spec_value(name);
    if (!v.empty()) insert_sysroot_prefix(startfile_prefixes, v, KEY_KPL, 1, 0, nullptr, true);
  }
  std::string std_startfile = KPL_STANDARD_STARTFILE_PREFIX;
  // An absolute prefix is inserted as it stands through the sysroot variant. A relative one is
  // joined to the exec prefixes, and only in a native compiler; a cross compiler skips it.
  if (std_startfile[0] == '/') {
    insert_sysroot_prefix(startfile_prefixes, std_startfile, KEY_QUESTRY, 1, 0, nullptr, true);
  } else if (native) {
    // env_exec_prefix must still lack the machine and version at this point, because
    // machine_suffix is joined to it here. driver_main extends the stored prefix only after this
    // call.
    if (driver.have_env_exec_prefix)
      insert_prefix(startfile_prefixes, driver.env_exec_prefix + driver.machine_suffix + std_startfile, KEY_NONE, 1, 0, nullptr, true);
    insert_prefix(startfile_prefixes, std::string(KPL_STANDARD_EXEC_PREFIX) + driver.machine_suffix + std_startfile, KEY_NONE, 1, 0, nullptr, true);
  }
  insert_sysroot_prefix(startfile_prefixes, "/lib/", KEY_QUESTRY, 1, 0, nullptr, true);
  insert_sysroot_prefix(startfile_prefixes, "/usr/lib/", KEY_QUESTRY, 1, 0, nullptr, true);
}

// Walks the specs that could consume a switch: compiler rows, named specs and the link command.
// driver_main then reports the switches whose validated flag is still unset, so a new source of
// specs has to be visited here too.
void validate_all_switches() {
  for (const compiler_row& row : compilers) {
    // Redirects ("@") and rows for compilers that are not installed ("#") hold a name instead of
    // spec text, so they are not scanned. Their cpp_spec, when present, still is.
    if (!row.spec.empty() && row.spec[0] != '@' && row.spec[0] != '#') mark_spec_switches_valid(row.spec);
    if (row.has_cpp_spec) mark_spec_switches_valid(row.cpp_spec);
  }
  for_each_spec([](const spec_record& r) { mark_spec_switches_valid(*r.value_ptr); });
  mark_spec_switches_valid(link_command_spec);
}

// Answers one request per run: the first flag set in this order wins, and true tells driver_main
// to stop before anything is compiled.
bool answer_informational_requests() {
  if (driver.print_search_dirs) {
    std::printf("install: %s%s\n", KPL_STANDARD_EXEC_PREFIX, driver.machine_suffix.c_str());
    std::printf("programs: %s\n", join_prefix_list(exec_prefixes, "", false).c_str());
    std::printf("libraries: %s\n", join_prefix_list(startfile_prefixes, "", false).c_str());
    return true;
  }
  if (driver.print_file_name) {
    std::printf("%s\n", find_startfile(driver.print_file_name).c_str());
    return true;
  }
  if (driver.print_prog_name) {
    std::string found;
    // A program not found along the prefixes is printed under the name that was asked for, so the
    // caller still gets something to look up itself.
    if (!search_prefixes(exec_prefixes, driver.print_prog_name, X_OK, false, &found)) found = driver.print_prog_name;
    std::printf("%s\n", found.c_str());
    return true;
  }
  if (driver.print_multi_lib) {
    print_multilib_info();
    return true;
  }
  if (driver.print_multi_directory) {
    std::printf("%s\n", multilib_dir.empty() ? "." : multilib_dir.c_str());
    return true;
  }
  if (driver.print_multi_os_directory) {
    std::printf("%s\n", multilib_os_dir.empty() ? "." : multilib_os_dir.c_str());
    return true;
  }
  return false;
}

const compiler_row* compiler_for(const input_entry& in) {
  return find_compiler(in.name.c_str(), in.name.size(), in.language ? in.language->c_str() : nullptr);
}

// A signal death outranks everything and gives 2. Otherwise no errors give 0, and errors give 1
// unless pass_exit_codes is set and a sub-program failed: with a greatest status of 4 the result
// is then 4.
int exit_status() {
  if (driver.signal_count > 0) return 2;
  if (driver.error_count == 0) return 0;
  // An error that no sub-program reported must not turn into success.
  if (driver.pass_exit_codes && driver.greatest_status > 0) return driver.greatest_status;
  return 1;
}

}  // namespace

// Splits the name for later spec expansion: "src/foo.tar.c" gives basename "foo.tar.c",
// basename_length 7 and suffix "c".
void select_input_file(const char* name) {
  driver.input_filename = name;
  const char* slash = std::strrchr(name, '/');
  driver.input_basename = slash ? slash + 1 : name;
  const std::string& base = driver.input_basename;
  size_t dot = base.rfind('.');
  // A leading dot does not start a suffix: ".profile" keeps its full length of 8 and an empty
  // suffix, like a name with no dot.
  if (dot == std::string::npos || dot == 0) {
    driver.basename_length = base.size();
    driver.input_suffix.clear();
  } else {
    driver.basename_length = dot;
    driver.input_suffix = base.substr(dot + 1);
  }
  // Cached stat data belongs to the previous input, so it is marked invalid whenever the current
  // file changes.
  driver.input_stat_cached = false;
}

// A nonzero result would count as an error and so stop the link; this one lets it go ahead.
int before_link_hook() { return 0; }

int driver_main(int argc, char** argv) {
  // A caller may start the driver without any argument vector at all.
  static char default_name[] = "kpl";
  static char* default_argv[] = {default_name, nullptr};
  if (argc < 1 || !argv || !argv[0]) {
    argc = 1;
    argv = default_argv;
  }
  // Phase 1: name, signals, environment.
  set_program_name(argv[0]);
  install_fatal_signal_handlers();
  setenv("COLLECT_KPL", argv[0], 1);

  // Phase 2.
  parse_command_line(argc, argv);

  // Phase 3.
  copy_compiler_table();
  // Both suffixes must exist before load_main_specs and set_startfile_prefixes, which build paths
  // from them. The first has the form machine/version/, the second machine/.
  driver.machine_suffix = std::string(KPL_MACHINE) + "/" + KPL_VERSION + "/";
  driver.just_machine_suffix = std::string(KPL_MACHINE) + "/";

  // Phases 4 to 8: specs, prefixes and user specs files.
  load_main_specs();
  apply_self_spec("");
  if (spec_value("cross_compile") == "0" && !spec_value("md_exec_prefix").empty())
    insert_prefix(exec_prefixes, spec_value("md_exec_prefix"), KEY_KPL, 1, 0, nullptr, false);
  set_sysroot_suffixes();
  set_startfile_prefixes();
  // User specs files are looked up along the startfile prefixes, so they can be read only after
  // those are set. A name not found there is opened as given.
  for (const std::string& name : driver.user_specs_files) {
    std::string found;
    if (!search_prefixes(startfile_prefixes, name, R_OK, true, &found)) found = name;
    load_specs_file(found.c_str(), false);
  }
  if (driver.have_env_exec_prefix)
    driver.env_exec_prefix += std::string(KPL_MACHINE) + "/" + KPL_VERSION + "/";
  // This has to follow the user specs files, or switches that only those files mention would be
  // reported as unrecognized below.
  validate_all_switches();

  // Phase 9: multilib and unknown switches.
  set_multilib_defaults(spec_value("multilib_defaults"));
  set_multilib_dir();
  for (const switch_record& sw : driver.switches)
    if (!sw.validated) error("unrecognized option `-%s'", sw.part1.c_str());

  // Phases 10 to 12: informational requests, help and version notices.
  if (answer_informational_requests()) return 0;
  if (driver.print_help) {
    display_help();
    // With -v the help goes on to the later phases, and the bug lines are held back until the end
    // of the run.
    if (!driver.verbose_flag) {
      print_bug_lines();
      return 0;
    }
  }
  if (driver.verbose_flag) {
    print_notice("Configured with: %s\n", KPL_CONFIGURE_LINE);
    print_notice("Thread model: %s\n", "posix");
    std::string own = KPL_VERSION;
    // The version is compared up to its first blank, so extra text after the number does not make
    // it look different from the spec's version. Without a blank the whole string is used.
    own = own.substr(0, own.find(' '));
    if (spec_value("version") == own) print_notice("kpl version %s\n", KPL_VERSION);
    else print_notice("kpl driver version %s executing kpl version %s\n", KPL_VERSION, spec_value("version").c_str());
    if (driver.infiles.empty()) return 0;
  }

  // Phase 13.
  if (driver.infiles.empty()) fatal_with_cleanup("no input files");
  // This check comes before the first command, while the inputs are still intact.
  refuse_output_over_input();

  size_t n = driver.infiles.size();
  driver.outfiles.assign(n, "");
  driver.outfile_set.assign(n, false);
  driver.linker_input.assign(n, false);

  // Phase 14: all inputs in one compiler run. Every input that has a compiler goes into it
  // (the run is led by the first of them); the others are reported here, once.
  std::vector<const compiler_row*> combined_rows(n);
  if (driver.combine_inputs) {
    for (size_t i = 0; i < n; ++i) {
      combined_rows[i] = compiler_for(driver.infiles[i]);
      if (!combined_rows[i]) {
        error("%s: linker input file unused because linking not done", driver.infiles[i].name.c_str());
        continue;
      }
      // Rows are compared by address, so all combined inputs must have resolved to the very same
      // table row as the first one.
      if (!driver.combined_inputs.empty() && combined_rows[i] != combined_rows[driver.combined_inputs[0]])
        fatal_with_cleanup("cannot specify -o with -c or -S and multiple languages");
      driver.combined_inputs.push_back(i);
    }
  }

  // Phase 15: compile each input, or the leader of the combined run alone.
  for (size_t i = 0; i < n; ++i) {
    // For inputs a.o, b.c and c.c, combined_inputs is {1, 2}: only index 1 runs here and stands
    // for both sources. If no input has a compiler, the loop runs nothing.
    if (driver.combine_inputs && (driver.combined_inputs.empty() || i != driver.combined_inputs[0])) continue;
    const input_entry& in = driver.infiles[i];
    driver.input_index = static_cast<int>(i);
    select_input_file(in.name.c_str());
    // The slot starts out as the input's own name, which is what an input without a compiler, such
    // as an object file, needs to be counted for the link below.
    driver.outfiles[i] = in.name;
    driver.outfile_set[i] = true;
    const compiler_row* row = driver.combine_inputs ? combined_rows[i] : compiler_for(in);
    if (row) {
      if (!row->spec.empty() && row->spec[0] == '#') {
        error("%s: %s compiler not installed on this system", in.name.c_str(), row->spec.c_str() + 1);
        remove_failure_files();
        ++driver.error_count;
      } else {
        // Set before the expansion so that it can refer to the row in use; it is cleared again for
        // the link, which belongs to no input.
        input_file_compiler = row;
        if (expand_and_run_spec(row->spec) != 0) {
          remove_failure_files();
          ++driver.error_count;
        }
      }
    } else {
      driver.linker_input[i] = true;
    }
    // Clearing the queue after each input keeps a later failure from deleting the results of
    // inputs that already succeeded.
    clear_failure_queue();
  }

  // Phases 16 and 17: the link.
  driver.input_index = 0;
  // The link has no input of its own, so the current-file state goes back to the first input
  // rather than staying on the last one compiled.
  select_input_file(driver.infiles[0].name.c_str());
  if (driver.error_count == 0 && before_link_hook() != 0) ++driver.error_count;
  size_t linker_inputs = 0;
  for (size_t i = 0; i < n; ++i)
    if (driver.outfile_set[i]) ++linker_inputs;
  bool link_done = false;
  if (linker_inputs > 0 && driver.error_count == 0) {
    std::string& linker = spec_value("linker");
    std::string found;
    // linker is a reference into the spec store, so falling back to klink changes the value that
    // the link command expands. A linker other than kwrap is left alone.
    if (linker == "kwrap" && !search_prefixes(exec_prefixes, "kwrap", X_OK, false, &found)) linker = "klink";
    export_prefix_list(exec_prefixes, "COMPILER_PATH");
    export_prefix_list(startfile_prefixes, "LIBRARY_PATH");
    // An expansion can succeed without running a command, so the count before and after shows
    // whether a link took place. If not, the inputs meant for the linker are reported as unused.
    int before = driver.execution_count;
    input_file_compiler = nullptr;
    // While this flag is set, run_commands checks the default link output first; it must be reset
    // as soon as the link is over.
    driver.linking = true;
    if (expand_and_run_spec(link_command_spec) < 0) driver.error_count = 1;
    driver.linking = false;
    link_done = driver.execution_count > before;
  }

  // Phase 18.
  if (!link_done && driver.error_count == 0)
    for (size_t i = 0; i < n; ++i)
      if (driver.linker_input[i])
        error("%s: linker input file unused because linking not done", driver.infiles[i].name.c_str());

  // Phase 19.
  if (driver.error_count) remove_failure_files();
  // Temporary files go on success and failure alike, whereas the failure files above are removed
  // only after an error.
  remove_temp_files();
  if (driver.print_help) print_bug_lines();
  return exit_status();
}

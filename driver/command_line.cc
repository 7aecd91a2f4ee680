// Command-line parsing of the driver.
#include "driver/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/prefixes.h"
#include "driver/relocate.h"
#include "driver/spec_store.h"
#include "driver/switches.h"
#include "kpl_config.h"

namespace {

// Turns the program's arguments into driver state. A leading -V or -b hands the run to another
// program and does not return. Otherwise the executable prefix and the environment's directory
// lists are read, long options are rewritten as short ones, and two passes walk the same words.
// The first pass acts on immediate options, collects options for the subprograms and adds -B
// directories; the second fills driver.switches and driver.infiles. Both passes must step over the
// same argument words, and the second relies on missing-argument checks made by the first.
struct option_alias {
  const char* long_option;
  const char* short_option;
  const char* letters;
};

// In the letters column, 'a' means an argument is required, 'o' that it is optional, 'j' that it
// is joined to the short option in one word, and '*' that it is whatever directly follows the long
// name. Order matters: "--dump" stands before "--dumpbase", or the exact word would be rejected as
// an ambiguous abbreviation. The "--" row must stay last, as it takes any word left over: "--help"
// becomes "-fhelp", which parse_command_line looks for.
const option_alias option_map[] = {
    {"--all-warnings", "-Wall", ""},
    {"--ansi", "-ansi", ""},
    {"--assemble", "-S", ""},
    {"--assert", "-A", "a"},
    {"--classpath", "-fclasspath=", "aj"},
    {"--bootclasspath", "-fbootclasspath=", "aj"},
    {"--CLASSPATH", "-fclasspath=", "aj"},
    {"--comments", "-C", ""},
    {"--comments-in-macros", "-CC", ""},
    {"--compile", "-c", ""},
    {"--debug", "-g", "oj"},
    {"--define-macro", "-D", "aj"},
    {"--dependencies", "-M", ""},
    {"--dump", "-d", "a"},
    {"--dumpbase", "-dumpbase", "a"},
    {"--entry", "-e", ""},
    {"--extra-warnings", "-W", ""},
    {"--for-assembler", "-Wa", "a"},
    {"--for-linker", "-Xlinker", "a"},
    {"--force-link", "-u", "a"},
    {"--imacros", "-imacros", "a"},
    {"--include", "-include", "a"},
    {"--include-barrier", "-I-", ""},
    {"--include-directory", "-I", "aj"},
    {"--include-directory-after", "-idirafter", "a"},
    {"--include-prefix", "-iprefix", "a"},
    {"--include-with-prefix", "-iwithprefix", "a"},
    {"--include-with-prefix-before", "-iwithprefixbefore", "a"},
    {"--include-with-prefix-after", "-iwithprefix", "a"},
    {"--language", "-x", "a"},
    {"--library-directory", "-L", "a"},
    {"--machine", "-m", "aj"},
    {"--machine-", "-m", "*j"},
    {"--no-integrated-cpp", "-no-integrated-cpp", ""},
    {"--no-line-commands", "-P", ""},
    {"--no-precompiled-includes", "-noprecomp", ""},
    {"--no-standard-includes", "-nostdinc", ""},
    {"--no-standard-libraries", "-nostdlib", ""},
    {"--no-warnings", "-w", ""},
    {"--optimize", "-O", "oj"},
    {"--output", "-o", "a"},
    {"--output-class-directory", "-foutput-class-dir=", "ja"},
    {"--param", "--param", "a"},
    {"--pedantic", "-pedantic", ""},
    {"--pedantic-errors", "-pedantic-errors", ""},
    {"--pie", "-pie", ""},
    {"--pipe", "-pipe", ""},
    {"--prefix", "-B", "a"},
    {"--preprocess", "-E", ""},
    {"--print-search-dirs", "-print-search-dirs", ""},
    {"--print-file-name", "-print-file-name=", "aj"},
    {"--print-libkpl-file-name", "-print-libkpl-file-name", ""},
    {"--print-missing-file-dependencies", "-MG", ""},
    {"--print-multi-lib", "-print-multi-lib", ""},
    {"--print-multi-directory", "-print-multi-directory", ""},
    {"--print-multi-os-directory", "-print-multi-os-directory", ""},
    {"--print-prog-name", "-print-prog-name=", "aj"},
    {"--profile", "-p", ""},
    {"--profile-blocks", "-a", ""},
    {"--quiet", "-q", ""},
    {"--resource", "-fcompile-resource=", "aj"},
    {"--save-temps", "-save-temps", ""},
    {"--shared", "-shared", ""},
    {"--silent", "-q", ""},
    {"--specs", "-specs=", "aj"},
    {"--static", "-static", ""},
    {"--std", "-std=", "aj"},
    {"--symbolic", "-symbolic", ""},
    {"--time", "-time", ""},
    {"--trace-includes", "-H", ""},
    {"--traditional", "-traditional", ""},
    {"--traditional-cpp", "-traditional-cpp", ""},
    {"--trigraphs", "-trigraphs", ""},
    {"--undefine-macro", "-U", "aj"},
    {"--user-dependencies", "-MM", ""},
    {"--verbose", "-v", ""},
    {"--warn-", "-W", "*j"},
    {"--write-dependencies", "-MD", ""},
    {"--write-user-dependencies", "-MMD", ""},
    {"--", "-f", "*j"},
};
const size_t n_option_map = sizeof option_map / sizeof option_map[0];

// These are compared as whole words before the single-letter rule applies. Without its entry,
// "-Tdata" would be read as -T with "data" already joined, and the address after it would be taken
// for an input file.
const char* const word_switches_with_arg[] = {
    "-Tdata", "-Ttext", "-Tbss", "-include", "-imacros", "-aux-info", "-idirafter", "-iprefix",
    "-iwithprefix", "-iwithprefixbefore", "-isystem", "--param", "-specs", "-MF", "-MT", "-MQ",
    "-Xlinker", "-Xpreprocessor", "-Xassembler",
};

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A missing spec counts as cross-compiling, as does any value other than exactly "0".
bool cross_compiling() {
  const std::string* v = lookup_spec("cross_compile", 13);
  return !v || *v != "0";
}

// Splits a colon-separated environment list; an empty element is the current directory.
std::vector<std::string> split_env_list(const char* value) {
  std::vector<std::string> out;
  std::string list = value;
  size_t i = 0;
  for (;;) {
    size_t colon = list.find(':', i);
    std::string elem = list.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    // "a::b" yields "a/", "./" and "b/", and an empty list yields one "./".
    if (elem.empty()) elem = "./";
    // Callers append a name such as "include" directly, so each element must end in a slash.
    if (elem.back() != '/') elem += '/';
    out.push_back(elem);
    if (colon == std::string::npos) break;
    i = colon + 1;
  }
  return out;
}

// Replaces this process with the driver for another version or machine. Started as "/usr/bin/kpl
// -V 3.1 -b m68k x.c", it runs "/usr/bin/m68k-kpl-3.1 x.c". The leading -V and -b words are not
// passed on, so the new program does not find them and re-execute in turn. An option that is not
// given keeps its built-in default.
[[noreturn]] void reexecute(int argc, char** argv) {
  std::string version = KPL_VERSION;
  std::string machine = KPL_MACHINE;
  int i = 1;
  while (i < argc && argv[i][0] == '-' && (argv[i][1] == 'V' || argv[i][1] == 'b')) {
    char c = argv[i][1];
    const char* value;
    // Accepts both "-V3.1" and "-V 3.1"; in the second form i moves on to the value.
    if (argv[i][2]) {
      value = argv[i] + 2;
    } else {
      if (i + 1 >= argc) fatal_with_cleanup("`-%c' option must have argument", c);
      value = argv[++i];
    }
    // The value becomes part of a program path; a "/" would let it name any program.
    if (std::strchr(value, '/'))
      fatal_with_cleanup("`-%c' argument `%s' must not contain `/'", c, value);
    if (c == 'V') version = value;
    else machine = value;
    ++i;
  }
  std::string program;
  // Keeps the directory of argv[0] with its slash. Without a directory the bare name is left to
  // execvp, which searches PATH.
  const char* slash = std::strrchr(argv[0], '/');
  if (slash) program.assign(argv[0], static_cast<size_t>(slash + 1 - argv[0]));
  program += machine + "-kpl-" + version;
  std::vector<char*> new_argv;
  // The pointer leads into program's own buffer, so program must be complete by now and stay
  // unchanged until execvp.
  new_argv.push_back(program.data());
  for (; i < argc; ++i) new_argv.push_back(argv[i]);
  new_argv.push_back(nullptr);
  // execvp returns only on failure, so the next line is reached only then.
  execvp(program.c_str(), new_argv.data());
  fatal_with_cleanup("couldn't run `%s': %s", program.c_str(), errno_text(errno));
}

// Finds the executable prefix, either from a non-empty KPL_EXEC_PREFIX or by relocating the
// standard directories relative to argv[0]. The result goes into driver.env_exec_prefix, with
// have_env_exec_prefix telling whether there is one; add_standard_prefixes reads both later, so
// this must run first.
void set_exec_prefixes(const char* argv0) {
  const char* env = std::getenv("KPL_EXEC_PREFIX");
  std::string libexec_prefix;
  if (env && *env) {
    driver.env_exec_prefix = env;
    driver.have_env_exec_prefix = true;
    libexec_prefix = relative_prefix_for_program(env, KPL_STANDARD_EXEC_PREFIX, KPL_STANDARD_LIBEXEC_PREFIX);
  } else {
    driver.env_exec_prefix = relative_prefix_for_program(argv0, KPL_STANDARD_BINDIR_PREFIX, KPL_STANDARD_EXEC_PREFIX);
    libexec_prefix = relative_prefix_for_program(argv0, KPL_STANDARD_BINDIR_PREFIX, KPL_STANDARD_LIBEXEC_PREFIX);
    if (!driver.env_exec_prefix.empty()) {
      driver.have_env_exec_prefix = true;
      // Child processes inherit the derived prefix through the environment. The final 1 overwrites
      // a variable that was set but empty.
      setenv("KPL_EXEC_PREFIX", driver.env_exec_prefix.c_str(), 1);
    }
  }
  if (!driver.have_env_exec_prefix) return;
  const std::string& ep = driver.env_exec_prefix;
  // For "/opt/x/lib/kpl/", 15 characters long, the length passed is 6, which covers "/opt/x". A
  // bare "/lib/kpl/" is left out by the size test, since nothing would remain in front.
  if (ep.size() > 9 && ep.compare(ep.size() - 9, 9, "/lib/kpl/") == 0)
    reset_install_prefix(ep, ep.size() - 9);
  if (!libexec_prefix.empty()) insert_prefix(exec_prefixes, libexec_prefix, KEY_KPL, 1, 0, nullptr, false);
  insert_prefix(startfile_prefixes, ep, KEY_KPL, 1, 0, nullptr, false);
}

void read_environment_lists() {
  if (const char* cp = std::getenv("COMPILER_PATH")) {
    for (const std::string& elem : split_env_list(cp)) {
      insert_prefix(exec_prefixes, elem, KEY_NONE, 1, 0, nullptr, false);
      // elem already ends in a slash, so "a/" gives "a/include".
      insert_prefix(include_prefixes, elem + "include", KEY_NONE, 1, 0, nullptr, false);
    }
  }
  // The library lists below are skipped when cross-compiling, while COMPILER_PATH above applies in
  // both cases.
  if (cross_compiling()) return;
  for (const char* name : {"LIBRARY_PATH", "LPATH"}) {
    if (const char* lp = std::getenv(name))
      for (const std::string& elem : split_env_list(lp))
        insert_prefix(startfile_prefixes, elem, KEY_NONE, 1, 0, nullptr, true);
  }
}

// Adds one -B directory to the program, startfile and include lists. The trailing slash added
// first is what the length arithmetic below counts on.
void add_B_prefix(const char* value) {
  std::string dir = value;
  if (dir.empty() || dir.back() != '/') dir += '/';
  // ".../stageN/" also names the include directory beside it.
  size_t n = dir.size();
  // For "/b/stage2/", n is 10: "stage" starts at index 3, the digit is at 8 and the slash before
  // the component is at 2, so "/b/include" is added. The last test demands a whole component, so
  // "/b/mystage2/" does not match; n == 7 covers a bare "stage2/".
  if (n >= 7 && dir.compare(n - 7, 5, "stage") == 0 && dir[n - 2] >= '0' && dir[n - 2] <= '9' &&
      (n == 7 || dir[n - 8] == '/')) {
    insert_prefix(include_prefixes, dir.substr(0, n - 7) + "include", KEY_NONE, 0, 0, nullptr, false);
  }
  insert_prefix(exec_prefixes, dir, KEY_NONE, 0, 0, &warn_B, false);
  insert_prefix(startfile_prefixes, dir, KEY_NONE, 0, 0, &warn_B, false);
  insert_prefix(include_prefixes, dir + "include", KEY_NONE, 0, 0, nullptr, false);
}

// Called after the first pass, when the environment and -B directories are already in the lists.
// It needs the result of set_exec_prefixes for the relocated tool directories.
void add_standard_prefixes() {
  insert_prefix(exec_prefixes, KPL_STANDARD_LIBEXEC_PREFIX, KEY_KPL, 1, 1, nullptr, false);
  insert_prefix(exec_prefixes, KPL_STANDARD_LIBEXEC_PREFIX, KEY_QUESTRY, 1, 2, nullptr, false);
  insert_prefix(exec_prefixes, KPL_STANDARD_EXEC_PREFIX, KEY_QUESTRY, 1, 2, nullptr, false);
  insert_prefix(exec_prefixes, "/usr/libexec/kpl/", KEY_QUESTRY, 1, 2, nullptr, false);
  insert_prefix(exec_prefixes, "/usr/lib/kpl/", KEY_QUESTRY, 1, 2, nullptr, false);
  insert_prefix(startfile_prefixes, KPL_STANDARD_EXEC_PREFIX, KEY_QUESTRY, 1, 1, nullptr, false);
  insert_prefix(startfile_prefixes, "/usr/lib/kpl/", KEY_QUESTRY, 1, 1, nullptr, false);

  // Climbs four levels from the versioned directory. With the prefix "/usr/lib/kpl/", the steps up
  // drop the version, the machine, "kpl" and "lib", which leaves "/usr/" followed by the machine
  // name, and below that "bin/" or "lib/".
  const std::string tooldir = std::string("../../../../") + KPL_MACHINE + "/";
  const std::string machine_version = std::string(KPL_MACHINE) + "/" + KPL_VERSION + "/";
  if (driver.have_env_exec_prefix) {
    std::string base = driver.env_exec_prefix + machine_version + tooldir;
    insert_prefix(exec_prefixes, base + "bin/", KEY_KPL, 1, 0, nullptr, false);
    insert_prefix(startfile_prefixes, base + "lib/", KEY_KPL, 1, 0, nullptr, true);
  }
  std::string base = std::string(KPL_STANDARD_EXEC_PREFIX) + machine_version + tooldir;
  insert_prefix(exec_prefixes, base + "bin/", KEY_QUESTRY, 1, 0, nullptr, false);
  insert_prefix(startfile_prefixes, base + "lib/", KEY_QUESTRY, 1, 0, nullptr, true);
}

// Calls pass for each comma-separated piece. The pieces point into text and are not
// NUL-terminated, so the length is essential. Empty pieces are passed too: "a,,b" gives three
// calls, and an empty text gives one.
void split_to_list(const char* text, void (*pass)(const char*, size_t)) {
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      pass(start, static_cast<size_t>(p - start));
      if (!*p) break;
      start = p + 1;
    }
  }
}

// The test for c comes first because strchr also finds the terminating NUL, which would make a
// lone "-" seem to take an argument.
bool single_letter_takes_arg(char c) { return c && std::strchr("DUoexTuImLAVBb", c) != nullptr; }

}  // namespace

void pass_to_preprocessor(const char* text, size_t length) {
  driver.preprocessor_options.emplace_back(text, length);
}
void pass_to_assembler(const char* text, size_t length) {
  driver.assembler_options.emplace_back(text, length);
}
void pass_to_linker(const char* text, size_t length) {
  driver.linker_options.emplace_back(text, length);
}

bool word_switch_takes_arg(const char* word) {
  for (const char* w : word_switches_with_arg)
    if (std::strcmp(word, w) == 0) return true;
  return false;
}

// Whole-word switches are tried first, then single letters. "-o" gives 1, but "-ofile" gives 0
// because its argument is already joined. Both passes and the long-option translation use this
// count to step over arguments, so a change here affects all of them.
int switch_arg_count(const char* word) {
  if (word[0] != '-') return 0;
  if (word_switch_takes_arg(word)) return 1;
  if (single_letter_takes_arg(word[1])) return word[2] ? 0 : 1;
  return 0;
}

// Rewrites each word that starts with "--" through option_map and copies the others. Element 0 of
// the result is argv[0], so indexes match the usual argv layout. A faulty option is reported and
// dropped or stripped of its argument, and the scan goes on; only a missing argument ends it
// early, with the words gathered so far.
std::vector<std::string> translate_long_options(int argc, char** argv) {
  std::vector<std::string> out;
  out.push_back(argv[0]);
  int i = 1;
  while (i < argc) {
    const char* word = argv[i];
    if (word[0] == '-' && word[1] == '-') {
      size_t arglen = std::strlen(word);
      size_t j;
      const char* arg = nullptr;
      bool dropped = false;
      for (j = 0; j < n_option_map; ++j) {
        const option_alias& row = option_map[j];
        size_t optlen = std::strlen(row.long_option);
        // Comparing just the shorter length lets a row match when the word abbreviates it and also
        // when the word continues past it; the tests below tell these cases apart.
        size_t complen = arglen < optlen ? arglen : optlen;
        if (std::strncmp(word, row.long_option, complen) != 0) continue;
        if (arglen < optlen) {
          bool ambiguous = false;
          // Only later rows need checking, since an earlier row that the word abbreviates would
          // have stopped the search already. "--asse" fits both "--assemble" and "--assert", so it
          // is rejected.
          for (size_t k = j + 1; k < n_option_map; ++k)
            if (std::strlen(option_map[k].long_option) >= arglen &&
                std::strncmp(word, option_map[k].long_option, arglen) == 0)
              ambiguous = true;
          if (ambiguous) {
            error("ambiguous abbreviation %s", word);
            dropped = true;
            break;
          }
        }
        if (arglen <= optlen) {
          // A '*' row needs text after its name, so "--warn-" alone is incomplete.
          if (std::strchr(row.letters, '*')) {
            error("incomplete `%s' option", row.long_option);
            dropped = true;
          }
          arg = nullptr;
          break;
        }
        // "--std=c99" leaves arg at "c99". A row whose name merely begins the word, as "--dump"
        // does for "--dumpbase", passes both this test and the next, and the search goes on.
        if (word[optlen] == '=') {
          arg = word + optlen + 1;
          break;
        }
        // The rest of the word is the argument: "--warn-unused" becomes "-Wunused".
        if (std::strchr(row.letters, '*')) {
          arg = word + optlen;
          break;
        }
      }
      // Stepping over the word before any of the continue statements ensures that the loop
      // advances.
      ++i;
      if (dropped) continue;
      if (j == n_option_map) {
        out.push_back(word);
        continue;
      }
      const option_alias& row = option_map[j];
      // The argument was not given with "=", so a row that requires one takes the next word. An
      // 'o' row does not: "--debug" becomes plain "-g", while "--debug=3" becomes "-g3".
      if (!arg && std::strchr(row.letters, 'a')) {
        if (i >= argc) {
          error("missing argument to `%s' option", word);
          return out;
        }
        arg = argv[i++];
      } else if (arg && !std::strchr(row.letters, 'a') && !std::strchr(row.letters, '*') &&
                 !std::strchr(row.letters, 'o')) {
        error("extraneous argument to `%s' option", row.long_option);
        arg = nullptr;
      }
      if (!arg) out.push_back(row.short_option);
      else if (std::strchr(row.letters, 'j')) out.push_back(std::string(row.short_option) + arg);
      else {
        // Without 'j' the argument stays a word of its own, so "--output=x" becomes "-o" and "x".
        out.push_back(row.short_option);
        out.push_back(arg);
      }
      continue;
    }
    int n = switch_arg_count(word);
    out.push_back(word);
    ++i;
    // Arguments of short switches are copied untranslated, so a file name after -o may begin with
    // "--". If the argument is missing, the copy simply stops, and the check is left to the
    // passes.
    for (int k = 0; k < n && i < argc; ++k) out.push_back(argv[i++]);
  }
  return out;
}

// Fills the global driver state from the arguments; the order of the steps is significant.
// Prefixes and environment lists come before the words are read, the first pass settles the
// options that act at once, and only then are the standard directories added and the arrays built.
void parse_command_line(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-' && (argv[1][1] == 'V' || argv[1][1] == 'b')) reexecute(argc, argv);

  set_exec_prefixes(argv[0]);
  read_environment_lists();

  // The translated words stay alive for the whole run: the flags keep pointers into them.
  static std::vector<std::string> translated;
  static std::vector<char*> words;
  translated = translate_long_options(argc, argv);
  words.clear();
  // Pointers are taken only once translated is complete, because growing the vector could move the
  // strings and leave the pointers dangling.
  for (std::string& w : translated) words.push_back(w.data());
  words.push_back(nullptr);
  int nwords = static_cast<int>(translated.size());
  char** wv = words.data();
  // The filter receives the addresses of both the count and the array pointer and may change
  // either, so the code below uses nwords and wv, not translated or words.
  filter_arguments(&nwords, &wv);

  // First pass: options that act at once, and the counts.
  int n_switches = 0, n_infiles = 0, n_combinable = 0;
  bool saw_c_or_S = false, saw_o = false;
  for (int i = 1; i < nwords; ++i) {
    const char* w = wv[i];
    if (std::strcmp(w, "-dumpspecs") == 0) {
      // The specs must be installed before they can be listed; at this point the command line has
      // not yet been fully read.
      install_builtin_specs();
      for_each_spec([](const spec_record& r) { std::printf("*%s:\n%s\n\n", r.name.c_str(), r.value_ptr->c_str()); });
      if (have_link_command) std::printf("*link_command:\n%s\n\n", link_command_spec.c_str());
      std::exit(0);
    }
    if (std::strcmp(w, "-dumpversion") == 0) {
      std::printf("%s\n", KPL_VERSION);
      std::exit(0);
    }
    if (std::strcmp(w, "-dumpmachine") == 0) {
      std::printf("%s\n", KPL_MACHINE);
      std::exit(0);
    }
    if (std::strcmp(w, "-fversion") == 0) {
      std::printf("%s (KPL) %s\n", driver.programname.c_str(), KPL_VERSION);
      std::printf("%s", KPL_NOTICE);
      std::exit(0);
    }
    // These are the forms that "--help" and "--target-help" have after translation. The request is
    // passed on to the subprograms as well as noted in the driver.
    if (std::strcmp(w, "-fhelp") == 0 || std::strcmp(w, "-ftarget-help") == 0) {
      // The character at index 2 is 'h' in "-fhelp" and 't' in "-ftarget-help".
      bool help = w[2] == 'h';
      const char* text = help ? "--help" : "--target-help";
      if (help) driver.print_help = true;
      else driver.print_target_help = true;
      ++n_infiles;
      ++n_switches;
      if (driver.pass_help_to_preprocessor) pass_to_preprocessor(text, std::strlen(text));
      pass_to_assembler(text, std::strlen(text));
      pass_to_linker(text, std::strlen(text));
      continue;
    }
    if (std::strcmp(w, "-pass-exit-codes") == 0) { driver.pass_exit_codes = true; ++n_switches; continue; }
    if (std::strcmp(w, "-print-search-dirs") == 0) { driver.print_search_dirs = true; continue; }
    if (std::strcmp(w, "-print-libkpl-file-name") == 0) { driver.print_file_name = "libkpl.a"; continue; }
    // 17 is the length of "-print-file-name=", and likewise of "-print-prog-name=" below.
    if (starts_with(w, "-print-file-name=")) { driver.print_file_name = w + 17; continue; }
    if (starts_with(w, "-print-prog-name=")) { driver.print_prog_name = w + 17; continue; }
    if (std::strcmp(w, "-print-multi-lib") == 0) { driver.print_multi_lib = true; continue; }
    if (std::strcmp(w, "-print-multi-directory") == 0) { driver.print_multi_directory = true; continue; }
    if (std::strcmp(w, "-print-multi-os-directory") == 0) { driver.print_multi_os_directory = true; continue; }
    if (starts_with(w, "-Wa,")) { split_to_list(w + 4, pass_to_assembler); continue; }
    if (starts_with(w, "-Wp,")) { split_to_list(w + 4, pass_to_preprocessor); continue; }
    if (starts_with(w, "+e")) { ++n_switches; continue; }
    if (starts_with(w, "-Wl,")) {
      for (const char* p = w + 4; *p; ++p)
        if (*p == ',') ++n_infiles;
      ++n_infiles;
      continue;
    }
    if (std::strcmp(w, "-Xlinker") == 0) {
      // This check lets the second pass read wv[++i] without testing; the same holds for
      // -Xpreprocessor, -Xassembler, a bare -l and -specs.
      if (i + 1 >= nwords) fatal_with_cleanup("argument to `-Xlinker' is missing");
      ++n_infiles;
      ++i;
      continue;
    }
    if (std::strcmp(w, "-Xpreprocessor") == 0 || std::strcmp(w, "-Xassembler") == 0) {
      bool pre = w[2] == 'p';
      if (i + 1 >= nwords)
        fatal_with_cleanup(pre ? "argument to `-Xpreprocessor' is missing" : "argument to `-Xassembler' is missing");
      ++i;
      if (pre) pass_to_preprocessor(wv[i], std::strlen(wv[i]));
      else pass_to_assembler(wv[i], std::strlen(wv[i]));
      continue;
    }
    if (w[0] == '-' && w[1] == 'l') {
      if (!w[2]) {
        if (i + 1 >= nwords) fatal_with_cleanup("argument to `-l' is missing");
        ++i;
      }
      ++n_infiles;
      continue;
    }
    if (std::strcmp(w, "-save-temps") == 0) { driver.save_temps = true; ++n_switches; continue; }
    if (std::strcmp(w, "-pipe") == 0) { driver.use_pipes = true; ++n_switches; continue; }
    if (std::strcmp(w, "-time") == 0) { driver.report_times = true; continue; }
    if (std::strcmp(w, "-###") == 0) { driver.commands_not_run = true; driver.verbose_flag = true; continue; }
    if (std::strcmp(w, "-specs") == 0) {
      if (i + 1 >= nwords) fatal_with_cleanup("argument to `-specs' is missing");
      driver.user_specs_files.push_back(wv[++i]);
      continue;
    }
    if (starts_with(w, "-specs=")) {
      if (!w[7]) fatal_with_cleanup("argument to `-specs=' is missing");
      driver.user_specs_files.push_back(w + 7);
      continue;
    }
    // The directory is added here, before the standard ones. The second pass meets the same word
    // again and merely records it as a switch.
    if (w[0] == '-' && w[1] == 'B') {
      const char* value = w + 2;
      if (!*value) {
        if (i + 1 >= nwords) fatal_with_cleanup("argument to `-B' is missing");
        value = wv[++i];
      }
      add_B_prefix(value);
      ++n_switches;
      continue;
    }
    // reexecute has dealt with leading -V and -b words, so one found here came after some other
    // argument.
    if (w[0] == '-' && (w[1] == 'V' || w[1] == 'b')) {
      fatal_with_cleanup("`-%c' must come at the start of the command line", w[1]);
    }
    if (std::strcmp(w, "-c") == 0 || std::strcmp(w, "-S") == 0) { saw_c_or_S = true; ++n_switches; continue; }
    if (w[0] == '-' && w[1] == 'o') {
      saw_o = true;
      ++n_switches;
      // Steps over the file name so that it is not counted as an input. If it is missing, the
      // second pass reports that.
      if (!w[2]) ++i;
      continue;
    }
    if (w[0] == '-' && w[1] == 'v') {
      ++n_switches;
      if (!w[2]) driver.verbose_flag = true;
      continue;
    }
    // A lone "-" counts as an input, not as a switch. Libraries and linker options never reach
    // this test, so n_combinable counts only source-like words.
    if (w[0] != '-' || w[1] == '\0') {
      ++n_infiles;
      ++n_combinable;
      continue;
    }
    ++n_switches;
    // Skips separate arguments, or the "dir" of "-I dir" would be counted as an input.
    i += switch_arg_count(w);
  }
  (void)n_switches;
  (void)n_infiles;

  // "-c a.c b.c -o x" sets this, as one output is named for two inputs. Without -o, or with a
  // single input, it stays false.
  driver.combine_inputs = saw_c_or_S && saw_o && n_combinable > 1;
  if (driver.save_temps && driver.use_pipes) {
    error("warning: -pipe ignored because -save-temps specified");
    driver.use_pipes = false;
  }
  if (driver.report_times && driver.use_pipes) {
    error("warning: -pipe ignored because -time specified");
    driver.use_pipes = false;
  }
  // have_env_exec_prefix has been settled by now, and the -B directories have been inserted.
  add_standard_prefixes();

  // Second pass: the switch and input arrays.
  const std::string* need_spaces = lookup_spec("switches_need_spaces", 20);
  std::string spaces = need_spaces ? *need_spaces : "";
  std::optional<std::string> language;   // from -x; none: by suffix
  int last_language_word = -1, last_input_word = -1;
  std::string last_language;
  for (int i = 1; i < nwords; ++i) {
    const char* w = wv[i];
    // The first pass has fully handled these words, so they must not become switches or inputs.
    if (starts_with(w, "-Wa,") || starts_with(w, "-Wp,") || std::strcmp(w, "-pass-exit-codes") == 0 ||
        starts_with(w, "-print-") || std::strcmp(w, "-ftarget-help") == 0 ||
        std::strcmp(w, "-fhelp") == 0 || starts_with(w, "-specs=") || std::strcmp(w, "-time") == 0 ||
        std::strcmp(w, "-###") == 0)
      continue;
    if (std::strcmp(w, "-specs") == 0) {
      ++i;
      continue;
    }
    if (starts_with(w, "+e")) {
      // The whole word is kept, plus sign included, unlike the ordinary switches below, which lose
      // their leading dash.
      switch_record sw;
      sw.part1 = w;
      driver.switches.push_back(std::move(sw));
      continue;
    }
    if (starts_with(w, "-Wl,")) {
      const char* start = w + 4;
      for (const char* p = start;; ++p) {
        if (*p == ',' || !*p) {
          // Linker options go into the input list to keep their place among the files. The
          // language "*" makes find_compiler return null, so no compiler row is chosen for them.
          // "-Wl,-a,b" gives two entries.
          driver.infiles.push_back({std::string(start, p), "*"});
          if (!*p) break;
          start = p + 1;
        }
      }
      last_input_word = i;
      continue;
    }
    if (std::strcmp(w, "-Xlinker") == 0) {
      driver.infiles.push_back({wv[++i], "*"});
      last_input_word = i;
      continue;
    }
    if (std::strcmp(w, "-Xpreprocessor") == 0 || std::strcmp(w, "-Xassembler") == 0) {
      ++i;
      continue;
    }
    if (w[0] == '-' && w[1] == 'l') {
      // "-l foo" and "-lfoo" both end up as the single entry "-lfoo".
      if (!w[2]) driver.infiles.push_back({std::string("-l") + wv[++i], "*"});
      else driver.infiles.push_back({w, "*"});
      last_input_word = i;
      continue;
    }
    if (w[0] == '-' && w[1] == 'x') {
      const char* lang = w + 2;
      if (!*lang) {
        if (i + 1 >= nwords) fatal_with_cleanup("argument to `-x' is missing");
        lang = wv[++i];
      }
      // Only "none" returns to choice by suffix; any other word, the empty one included,
      // names a language.
      if (std::strcmp(lang, "none") == 0) language.reset();
      else language = lang;
      last_language = lang;
      // i is compared with last_input_word after the loop to see whether any input followed this
      // -x.
      last_language_word = i;
      continue;
    }
    if (std::strcmp(w, "-") == 0) {
      driver.infiles.push_back({"-", language});
      last_input_word = i;
      continue;
    }
    if (w[0] == '-') {
      switch_record sw;
      const char* text = w + 1;
      int n_args = switch_arg_count(w);
      // Letters listed in the switches_need_spaces spec have a joined argument split off: if 'o'
      // is listed, "-ofile" becomes the switch "o" with the argument "file". Whole-word switches
      // such as "-include" are left intact. n_args is 0 for the words split here, so the argument
      // is not taken twice.
      if (text[0] && text[1] && !word_switch_takes_arg(w) && spaces.find(text[0]) != std::string::npos) {
        sw.part1.assign(1, text[0]);
        sw.args.push_back(text + 1);
      } else {
        sw.part1 = text;
      }
      // Catches a switch at the end of the line that still needs a word; with n_args 0 the test
      // cannot succeed.
      if (i + n_args >= nwords) fatal_with_cleanup("argument to `-%s' is missing", text);
      for (int k = 0; k < n_args; ++k) sw.args.push_back(wv[++i]);
      if (sw.part1 == "save-temps" || sw.part1 == "static-libkpl" || sw.part1 == "shared-libkpl" ||
          sw.part1 == "pipe" || sw.part1[0] == 'B')
        sw.validated = true;
      driver.switches.push_back(std::move(sw));
      continue;
    }
    struct stat st;
    // A file that cannot be examined is reported and left out of the inputs, and the scan goes on
    // so that others are reported in the same run.
    if (stat(w, &st) != 0) {
      error("%s: %s", w, errno_text(errno));
      ++driver.error_count;
      continue;
    }
    driver.infiles.push_back({w, language});
    last_input_word = i;
  }
  // After "-x none" language is empty, so a final reset to choice by suffix gives no warning.
  if (last_language_word > last_input_word && language)
    error("warning: `-x %s' after last input file has no effect", last_language.c_str());
  if (driver.print_help || driver.print_target_help) {
    // Real inputs are dropped for a help request. The dummy goes straight into the list, so it is
    // not looked up on disk, and its language "c" selects a compiler row without a suffix.
    driver.infiles.clear();
    driver.infiles.push_back({"help-dummy", "c"});
    if (driver.print_help) {
      switch_record sw;
      sw.part1 = "--help";
      driver.switches.push_back(std::move(sw));
    }
    if (driver.print_target_help) {
      switch_record sw;
      sw.part1 = "--target-help";
      driver.switches.push_back(std::move(sw));
    }
  }
  // Comes last because the switch array is complete only now, after the help switches have been
  // added.
  reset_switch_liveness();
  collect_options_stale = true;
}

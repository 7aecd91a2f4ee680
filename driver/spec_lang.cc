// The spec interpreter: literal words, "%" escapes, command ends and spec functions.
#include "driver/spec_lang.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/execute.h"
#include "driver/messages.h"
#include "driver/multilib.h"
#include "driver/output_guard.h"
#include "driver/prefixes.h"
#include "driver/spec_interp.h"
#include "driver/spec_store.h"
#include "driver/switches.h"
#include "driver/temp_files.h"

// Expands spec text into command words and runs the commands it describes. expand_spec walks the
// text, gathering the current word in spec_word until end_going_arg moves it to argbuf; a newline
// hands the finished words to run_commands. Named specs, brace bodies and spec function results go
// back through expand_spec and share this state, so a word may begin in one text and finish in
// another. A non-zero value stops every enclosing expansion. Entry points clear argbuf and the
// word state first and close the last word themselves, because expand_spec leaves it open.
spec_word_state spec_word;
// May be null; "%C" then falls back to the spec named "cpp", as it does when the row has no
// cpp_spec of its own.
const compiler_row* input_file_compiler = nullptr;

namespace {

// Specs refer to each other and brace bodies nest; a spec that refers to itself must end in
// an error, not in a stack overflow.
const int max_spec_depth = 200;
// Counts the expand_spec calls now active; the value 1 marks the outermost one, which starts the
// expansion bound.
int spec_depth = 0;
// While set, finished words are not checked against the input files, and a newline that would run
// a command aborts instead.
bool in_spec_function_args = false;

// The last temporary name made for each suffix and uniqueness.
std::map<std::pair<std::string, bool>, std::string> temp_names;

// Only options appended since the last call are put in the set: with three options and two
// indexed, one is inserted. This relies on the list only growing, since an option removed or
// altered in place would leave its old text behind.
bool is_linker_option(const std::string& option) {
  const std::vector<std::string>& options = driver.linker_options;
  for (; driver.linker_options_indexed < options.size(); ++driver.linker_options_indexed)
    driver.linker_option_texts.insert(options[driver.linker_options_indexed]);
  return driver.linker_option_texts.count(option) != 0;
}

// The result is itself spec text that gets expanded; null stands for no text at all.
typedef const char* (*spec_function_type)(const std::vector<std::string>&);

const char* spec_if_exists(const std::vector<std::string>& argv);
const char* spec_if_exists_else(const std::vector<std::string>& argv);

struct spec_function_row {
  const char* name;
  spec_function_type func;
};

// The null row ends the search in call_spec_function and has to stay last.
const spec_function_row static_spec_functions[] = {
    {"if-exists", spec_if_exists},
    {"if-exists-else", spec_if_exists_else},
    {nullptr, nullptr},
};

// Keeps the returned pointer valid after the function ends. The next spec function overwrites it,
// so the caller copies the text before expanding it.
std::string function_result;

// A relative path counts as absent even when such a file exists in the current directory.
bool readable_absolute(const std::string& path) {
  return !path.empty() && path[0] == '/' && access(path.c_str(), R_OK) == 0;
}

const char* spec_if_exists(const std::vector<std::string>& argv) {
  if (argv.size() == 1 && readable_absolute(argv[0])) {
    function_result = argv[0];
    return function_result.c_str();
  }
  return nullptr;
}

const char* spec_if_exists_else(const std::vector<std::string>& argv) {
  // A wrong number of arguments gives no text and no error.
  if (argv.size() != 2) return nullptr;
  // The second argument is the fallback and is returned untested, so it may name a file that does
  // not exist.
  function_result = readable_absolute(argv[0]) ? argv[0] : argv[1];
  return function_result.c_str();
}

// Device and inode are compared, so two spellings of a path, or links to one file, count as the
// same. If either file cannot be examined the answer is false, which is the usual case for an
// output not yet made.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Both vectors are indexed by the input number, so the shorter one sets the limit; a negative
// index means no input is current.
bool has_output_slot() {
  size_t slots = std::min(driver.outfiles.size(), driver.outfile_set.size());
  return driver.input_index >= 0 && static_cast<size_t>(driver.input_index) < slots;
}

bool is_suffix_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
}

// The suffix substitute is left alone because it belongs to the enclosing body, not to a word or
// command; expand_body restores it and reset_spec_state clears it.
void reset_word_state() {
  spec_word.arg_text.clear();
  spec_word.arg_going = false;
  spec_word.delete_this_arg = false;
  spec_word.this_is_output_file = false;
  spec_word.this_is_library_file = false;
  spec_word.names_derived_file = false;
  spec_word.input_from_pipe = false;
}

// A temporary name for "%g", "%u", "%U", "%j", "%m" or "%|" with the suffix that follows.
void temp_name_escape(char c, const char*& p) {
  const char* start = p;
  while (is_suffix_char(*p)) ++p;
  // The suffix is read before any choice is made, so it is consumed even where no file name
  // results. "%g.s" gives ".s" and "%g.x%O" gives ".x.o".
  std::string suffix(start, p);
  if (p[0] == '%' && p[1] == 'O') {
    suffix += ".o";
    p += 2;
  }
  if (c == '|' && driver.use_pipes) {
    add_word_text("-");
    return;
  }
  // With pipes "%m" adds nothing, where "%|" adds "-" to stand for the standard stream.
  if (c == 'm' && driver.use_pipes) return;
  if (c == 'j' && !driver.save_temps) {
    count_expansion_act(EXPANSION_LOOKUP);
    struct stat st;
    if (stat("/dev/null", &st) == 0 && !S_ISDIR(st.st_mode) && access("/dev/null", W_OK) == 0) {
      add_word_text("/dev/null");
      // An earlier "%d" in the same word must not get the null device deleted.
      spec_word.delete_this_arg = false;
      return;
    }
  }
  if (driver.save_temps) {
    count_expansion_act(EXPANSION_LOOKUP);
    std::string name = driver.input_basename.substr(0, driver.basename_length) + suffix;
    // A saved name must not be the input itself. With the stem "foo" and the input "foo.i", "%g.i"
    // would name "foo.i", so the code falls through to a temporary file.
    if (name != driver.input_filename && !same_file(name, driver.input_filename)) {
      add_word_text(name);
      spec_word.delete_this_arg = false;
      spec_word.names_derived_file = true;
      return;
    }
  }
  // Names are kept in two families for each suffix: "%u", "%U" and "%j" share one, "%g", "%m" and
  // "%|" the other. In "%u.s %U.s %g.s" the first two words are the same name and the third is
  // different.
  bool unique = (c == 'u' || c == 'U' || c == 'j');
  auto entry = temp_names.try_emplace({suffix, unique}).first;
  std::string& name = entry->second;
  // "%u" and "%j" make a new file each time and replace the remembered name, so a later "%U" gets
  // the newest; the others create one only when none is remembered.
  if (name.empty() || !(c == 'g' || c == 'U' || c == 'm' || c == '|')) {
    count_expansion_act(EXPANSION_FILE);
    name = create_temp_file(suffix.c_str());
  }
  // The file itself is already on the always-delete list (it went there as it was made), so
  // the word need not be: text around the name ("-MF%g.d") would make it name no file.
  add_word_text(name);
}

// The text joins a word already in progress: with "x" pending, adding "y" yields the single word
// "xy". An empty text still closes the pending word.
void add_word(const std::string& text) {
  count_expansion(1);   // an empty text makes no word, yet it was looked at
  add_word_text(text);
  end_going_arg();
}

void add_words(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) add_word(text);
}

// "-L" options for the startfile prefixes the linker would not search by itself.
void library_directory_options() {
  // At most four directories looked at for each prefix.
  count_expansion_act(EXPANSION_LOOKUP, 4 * startfile_prefixes.entries.size());
  for (const prefix_entry& pl : startfile_prefixes.entries) {
    std::string base = pl.prefix;
    // Multilib directories are added before the plain ones of the same prefix, because the linker
    // searches "-L" directories in the order given.
    if (!multilib_dir.empty()) {
      if (prefix_is_directory(base + driver.machine_suffix, multilib_dir.c_str(), true))
        add_word("-L" + base + driver.machine_suffix + multilib_dir);
      // A prefix that requires the machine suffix contributes only its suffixed directories, here
      // and in the last test below.
      if (pl.require_machine_suffix == 0) {
        const std::string& dir = (pl.os_multilib && !multilib_os_dir.empty()) ? multilib_os_dir : multilib_dir;
        if (prefix_is_directory(base, dir.c_str(), true)) add_word("-L" + base + dir);
      }
    }
    if (!driver.machine_suffix.empty() && prefix_is_directory(base, driver.machine_suffix.c_str(), true)) {
      std::string d = base + driver.machine_suffix;
      if (!d.empty() && d.back() == '/') d.pop_back();
      add_word("-L" + d);
    }
    if (pl.require_machine_suffix == 0 && prefix_is_directory(base, nullptr, true)) {
      std::string d = base;
      // The size test keeps the root directory as "-L/" instead of a bare "-L".
      if (d.size() > 1 && d.back() == '/') d.pop_back();
      add_word("-L" + d);
    }
  }
}

// While it lives, a named spec is being expanded: the expansion bound's message names it.
struct named_spec_expansion {
  explicit named_spec_expansion(const std::string& name) { enter_named_spec(name); }
  ~named_spec_expansion() { leave_named_spec(); }
  named_spec_expansion(const named_spec_expansion&) = delete;
  named_spec_expansion& operator=(const named_spec_expansion&) = delete;
};

int expand_named(const char* name) {
  const std::string* value = lookup_spec(name, std::strlen(name));
  // An unknown name expands to nothing and counts as success.
  if (!value) return 0;
  // The expansion walks a private copy, so it does not depend on the stored string staying
  // unchanged meanwhile.
  std::string copy = *value;
  named_spec_expansion named(name);
  return expand_spec(copy.c_str(), false, nullptr);
}

// "%[name]": the named spec with every "-DNAME" turned into "-D__NAME__".
std::string underscore_macros(const std::string& value) {
  std::string out;
  size_t i = 0;
  while (i < value.size()) {
    // "-DFOO=1" becomes "-D__FOO__=1". The name also stops at "}", so "%{a:-DX}" turns into
    // "%{a:-D__X__}" with its brace intact.
    if (value.compare(i, 2, "-D") == 0) {
      out += "-D__";
      i += 2;
      while (i < value.size() && !std::strchr(" \t=}", value[i])) out += value[i++];
      out += "__";
    } else {
      out += value[i++];
    }
  }
  return out;
}

// Starts just after "%:" and leaves p just after the closing parenthesis. The arguments are
// expanded into words of their own, the function is called on them, and its result is expanded in
// the caller's state.
int call_spec_function(const char*& p) {
  const char* name_start = p;
  while (*p && *p != '(') {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) fatal_with_cleanup("malformed spec function name");
    ++p;
  }
  if (!*p) fatal_with_cleanup("no arguments for spec function");
  std::string name(name_start, p);
  ++p;
  const char* args_start = p;
  int nesting = 0;
  // Inner parentheses are counted, so in "f(a(b)c)" the argument text is "a(b)c".
  while (*p && !(*p == ')' && nesting == 0)) {
    if (*p == '(') ++nesting;
    else if (*p == ')') --nesting;
    ++p;
  }
  if (!*p) fatal_with_cleanup("malformed spec function arguments");
  std::string args(args_start, p);
  ++p;

  const spec_function_row* row = static_spec_functions;
  while (row->name && name != row->name) ++row;
  if (!row->name) fatal_with_cleanup("unknown spec function `%s'", name.c_str());
  count_expansion_act(EXPANSION_LOOKUP);
  count_expansion(spec_word.arg_text.size() + spec_word.suffix_subst.size());

  std::vector<std::string> saved_argbuf;
  // The caller's finished words are set aside so that argbuf holds nothing but the arguments; the
  // unfinished word is saved with spec_word just below.
  saved_argbuf.swap(argbuf);
  spec_word_state saved_word = spec_word;
  bool saved_in_args = in_spec_function_args;
  reset_word_state();
  in_spec_function_args = true;
  int value = expand_spec(args.c_str(), false, nullptr);
  // The last argument has no blank after it and must be closed here, while the argument flag still
  // holds back the output check.
  end_going_arg();
  in_spec_function_args = saved_in_args;
  if (value != 0) fatal_with_cleanup("error in args to spec function `%s'", name.c_str());
  std::vector<std::string> words;
  words.swap(argbuf);
  const char* result = row->func(words);
  // Copied first, since expanding the result may call another spec function and overwrite the
  // buffer behind the pointer.
  std::string text = result ? result : "";
  argbuf.swap(saved_argbuf);
  spec_word = saved_word;
  // The caller's word is restored by now, so the result continues it: text before "%:" and the
  // first word of the result join unless a blank separates them.
  if (result) return expand_spec(text.c_str(), false, nullptr);
  return 0;
}

// Being an object, it lowers the count on every return path of expand_spec. The 200th nested level
// is still accepted and the 201st ends the run.
struct depth_guard {
  depth_guard() {
    if (++spec_depth > max_spec_depth) fatal_with_cleanup("spec nesting too deep");
  }
  ~depth_guard() { --spec_depth; }
};

}  // namespace

void add_word_text(const std::string& text) {
  // An empty text does not start a word, so an escape with nothing to say leaves no empty argument
  // behind.
  if (text.empty()) return;
  count_expansion(text.size());
  spec_word.arg_text += text;
  spec_word.arg_going = true;
}

void end_going_arg() {
  if (spec_word.arg_going) {
    count_expansion_act(EXPANSION_WORD);
    std::string word;
    word.swap(spec_word.arg_text);
    if (spec_word.this_is_library_file) {
      count_expansion_act(EXPANSION_LOOKUP, 2 * startfile_prefixes.entries.size() + 1);
      // The lookup comes before the checks and the append, so they all see the name the command
      // will really get.
      word = find_startfile(word);
    }
    // The words a command may write: the output mark, the word after "-o" (every sub-program
    // takes its output there) and the names the driver derives. The words of a spec function's
    // arguments are no command's; the text the function returns is expanded into one.
    bool written = spec_word.this_is_output_file || spec_word.names_derived_file ||
                   (!argbuf.empty() && argbuf.back() == "-o");
    if (written && !in_spec_function_args) {
      count_expansion_act(EXPANSION_LOOKUP);
      refuse_output_if_input(word);
    }
    if (spec_word.delete_this_arg || spec_word.this_is_output_file)
      count_expansion_act(EXPANSION_FILE);
    argbuf_append(word, spec_word.delete_this_arg, spec_word.this_is_output_file);
    // Specs expanded for derived values, before the inputs are set up, have no slot to mark.
    if (spec_word.this_is_output_file && has_output_slot()) {
      // Recording the name here is what lets a later "%o" pass this output on.
      driver.outfiles[driver.input_index] = word;
      driver.outfile_set[driver.input_index] = true;
    }
  }
  // The marks are cleared even when no word was going, so they must stand in the word they
  // describe: "%w%b.o" marks the output, while the blank in "%w %b.o" drops the mark.
  // input_from_pipe is kept, because it belongs to the whole command.
  spec_word.arg_text.clear();
  spec_word.arg_going = false;
  spec_word.delete_this_arg = false;
  spec_word.this_is_output_file = false;
  spec_word.this_is_library_file = false;
  spec_word.names_derived_file = false;
}

std::string substitute_suffix(const std::string& arg) {
  if (!spec_word.have_suffix_subst) return arg;
  // The mark applies to the word being built, so callers close the previous word before calling
  // this; closing it afterwards would drop the mark.
  spec_word.names_derived_file = true;
  size_t slash = arg.rfind('/');
  size_t dot = arg.rfind('.');
  // A dot before the last slash belongs to a directory. With the substitute ".o", "d/a.c" becomes
  // "d/a.o" and "d.x/a" becomes "d.x/a.o".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return arg + spec_word.suffix_subst;
  return arg.substr(0, dot) + spec_word.suffix_subst;
}

void emit_switch(int switchnum, bool omit_first_word) {
  switch_record& sw = driver.switches[switchnum];
  // A removed switch is dropped without setting its validated mark here.
  if (sw.live_cond == SWITCH_REMOVED) return;
  if (!omit_first_word) add_word_text("-" + sw.part1);
  // Each argument is a separate word: the switch "o" with the argument "x" gives "-o" and then
  // "x". Ending the word inside the loop also closes the switch name.
  for (const std::string& arg : sw.args) {
    end_going_arg();
    add_word_text(substitute_suffix(arg));
  }
  end_going_arg();
  sw.validated = true;
}

// Returns 0 or the first non-zero value of a command, nested text or "%e". The last word is left
// open on purpose, so that text after a nested spec can continue it.
int expand_spec(const char* spec, bool inswitch, const star_match* star) {
  depth_guard guard;
  if (spec_depth == 1) begin_expansion(spec);
  if (inswitch) {
    add_word_text(spec);
    return 0;
  }
  const char* end = spec + std::strlen(spec);
  count_expansion_act(EXPANSION_TEXT);
  count_expansion(static_cast<size_t>(end - spec));
  const char* p = spec;
  int value;
  while (char c = *p++) {
    switch (c) {
      case '\n':
        end_going_arg();
        // A "|" at the end of a line joins it to the next one. With pipes the words stay in argbuf
        // and nothing runs yet; without pipes the bar is dropped and this command runs alone.
        if (!argbuf.empty() && argbuf.back() == "|") {
          if (driver.use_pipes) {
            spec_word.input_from_pipe = true;
            break;
          }
          argbuf.pop_back();
        }
        if (collect_options_stale) count_expansion(collect_options_text().size());
        export_collect_options();
        if (!argbuf.empty()) {
          // Running here would treat a spec function's arguments as a command.
          if (in_spec_function_args) internal_abort();
          count_expansion_act(EXPANSION_COMMAND);
          value = run_commands();
          if (value != 0) return value;
        }
        argbuf_clear();
        reset_word_state();
        break;
      case '|':
        end_going_arg();
        add_word_text("|");
        break;
      case '\\':
        // The next character loses its meaning, so an escaped blank stays inside the word; a
        // backslash at the very end is ignored.
        if (*p) add_word_text(std::string(1, *p++));
        break;
      case ' ':
      case '\t':
        end_going_arg();
        break;
      case '%':
        c = *p++;
        switch (c) {
          case '\0':
            // The read has gone past the terminator, so the walk must not continue from here.
            fatal_with_cleanup("invalid specification!  Bug in cc");
          case '%':
            add_word_text("%");
            break;
          case 'i':
            if (driver.combine_inputs) {
              // Every input of the combined run; those without a compiler are not its to read.
              const std::vector<size_t>& combined = driver.combined_inputs;
              count_expansion(combined.size());
              for (size_t k = 0; k < combined.size(); ++k) {
                add_word_text(driver.infiles[combined[k]].name);
                // The last name is left open, as a single input name is, so text after "%i" can
                // still join it.
                if (k + 1 < combined.size()) end_going_arg();
              }
            } else {
              add_word_text(driver.input_filename);
            }
            break;
          case 'b':
            add_word_text(driver.input_basename.substr(0, driver.basename_length));
            // The base name followed by a suffix names a file ("%b.s", "%b%O"); alone it is a
            // stem the sub-program is told ("-auxbase %b").
            if (*p == '.' || (p[0] == '%' && p[1] == 'O')) spec_word.names_derived_file = true;
            break;
          case 'B':
            add_word_text(driver.input_basename);
            break;
          case 'd':
            spec_word.delete_this_arg = true;
            break;
          case 'g':
          case 'u':
          case 'U':
          case 'j':
          case 'm':
          case '|':
            temp_name_escape(c, p);
            break;
          case 'o':
            count_expansion(driver.outfiles.size());
            for (size_t i = 0; i < driver.outfiles.size(); ++i)
              if (driver.outfile_set[i]) add_word(driver.outfiles[i]);
            break;
          case 'w':
            spec_word.this_is_output_file = true;
            break;
          case 's':
            spec_word.this_is_library_file = true;
            break;
          case 'V':
            // Clearing the flag withholds this input's output from "%o" until an output is
            // recorded again.
            if (has_output_slot()) driver.outfile_set[driver.input_index] = false;
            break;
          case 'W': {
            if (*p != '{') fatal_with_cleanup("spec '%s' has invalid '%%W%c'", spec, *p);
            ++p;
            // Only words finished inside the braces raise the count. If there are any, the last
            // one is queued for deletion; a body that leaves its word open, or matches nothing,
            // queues nothing.
            size_t before = argbuf.size();
            value = expand_braces(&p, end, star);
            if (value != 0) return value;
            if (argbuf.size() > before) {
              count_expansion_act(EXPANSION_FILE);
              queue_temp_file(argbuf.back(), false, true);
            }
            break;
          }
          case 'x': {
            if (*p != '{') fatal_with_cleanup("spec '%s' has invalid '%%x%c'", spec, *p);
            const char* start = ++p;
            while (*p && *p != '}') ++p;
            if (!*p) fatal_with_cleanup("braced spec '%s' is invalid at '%c'", spec, '}');
            std::string option(start, p);
            ++p;
            // An option already in the list is not added again, so a spec expanded for several
            // inputs passes it once.
            if (!is_linker_option(option)) driver.linker_options.push_back(option);
            break;
          }
          case 'X':
            add_words(driver.linker_options);
            break;
          case 'Y':
            add_words(driver.assembler_options);
            break;
          case 'Z':
            add_words(driver.preprocessor_options);
            break;
          case 'D':
            library_directory_options();
            break;
          case 'I':
            if (driver.have_env_exec_prefix) {
              add_word("-iprefix");
              add_word(driver.env_exec_prefix);
            }
            if (!driver.target_system_root.empty() || !driver.target_sysroot_hdrs_suffix.empty()) {
              add_word("-isysroot");
              add_word(driver.target_system_root + driver.target_sysroot_hdrs_suffix);
            }
            for (const prefix_entry& pl : include_prefixes.entries) {
              add_word("-isystem");
              add_word(pl.prefix);
            }
            break;
          case 'R':
            // Without a system root nothing is added, even when a sysroot suffix is set.
            if (!driver.target_system_root.empty())
              add_word_text(driver.target_system_root + driver.target_sysroot_suffix);
            break;
          case 'M':
            // The directory "a/b" gives "_a_b"; an empty one or "." adds nothing.
            if (!multilib_dir.empty() && multilib_dir != ".") {
              std::string m = "_" + multilib_dir;
              for (char& ch : m)
                if (ch == '/') ch = '_';
              add_word_text(m);
            }
            break;
          case 'O':
            add_word_text(".o");
            break;
          case 'e':
          case 'n': {
            const char* start = p;
            while (*p && *p != '\n') ++p;
            std::string text(start, p);
            if (c == 'e') {
              error("%s", text.c_str());
              return -1;
            }
            count_expansion_act(EXPANSION_MESSAGE);
            print_notice("%s\n", text.c_str());
            break;
          }
          case '1':
          case '2':
          case 'a':
          case 'A':
          case 'l':
          case 'L':
          case 'G':
          case 'S':
          case 'E': {
            const char* name = c == '1' ? "kcomp" : c == '2' ? "kcompxx" : c == 'a' ? "asm"
                             : c == 'A' ? "asm_final" : c == 'l' ? "link" : c == 'L' ? "lib"
                             : c == 'G' ? "libkpl" : c == 'S' ? "startfile" : "endfile";
            value = expand_named(name);
            if (value != 0) return value;
            break;
          }
          case 'C': {
            if (input_file_compiler && input_file_compiler->has_cpp_spec) {
              std::string copy = input_file_compiler->cpp_spec;
              value = expand_spec(copy.c_str(), false, nullptr);
            } else {
              value = expand_named("cpp");
            }
            if (value != 0) return value;
            break;
          }
          case '(':
          case '[': {
            char close = c == '(' ? ')' : ']';
            const char* start = p;
            while (*p && *p != close) ++p;
            if (!*p) fatal_with_cleanup("spec '%s' has an unterminated %%%c", spec, c);
            std::string name(start, p);
            ++p;
            const std::string* found = lookup_spec(name.data(), name.size());
            if (c == '[') {
              count_expansion_act(EXPANSION_MESSAGE);
              error("warning: use of obsolete %%[ operator in specs");
            }
            // An unknown name adds nothing and is no error; for "%[" the warning has been given by
            // then.
            if (!found) break;
            std::string text = c == '[' ? underscore_macros(*found) : *found;
            {
              named_spec_expansion named(name);
              value = expand_spec(text.c_str(), false, nullptr);
            }
            if (value != 0) return value;
            break;
          }
          case '.': {
            const char* start = p;
            while (*p && *p != ' ' && *p != '\t' && *p != '%') ++p;
            spec_word.suffix_subst.assign(1, '.');
            spec_word.suffix_subst.append(start, p);
            spec_word.have_suffix_subst = true;
            break;
          }
          case '*':
            if (!star) {
              count_expansion_act(EXPANSION_MESSAGE);
              error("spec failure: '%%*' has not been initialized by pattern match");
              break;
            }
            // An attached argument is the text after the pattern; a separate one is the
            // switch's own argument. The "%." substitute applies to whichever it is.
            // The first argument continues the word ("--output-pch=%*"); further ones are
            // words of their own.
            if (star->switchnum < 0 || driver.switches[star->switchnum].args.empty()) {
              if (!star->text.empty()) add_word_text(substitute_suffix(star->text));
            } else {
              add_word_text(star->text);
              // If the star text is empty, the first argument joins the pending word; otherwise
              // the text is a word first. With arguments "a" and "b", star text "foo" gives "foo",
              // "a", "b", and an empty one gives "a", "b".
              bool first_arg = star->text.empty();
              for (const std::string& arg : driver.switches[star->switchnum].args) {
                if (!first_arg) end_going_arg();
                first_arg = false;
                add_word_text(substitute_suffix(arg));
              }
            }
            // The word always ends here, so in "%*.o" the ".o" becomes a word of its own.
            end_going_arg();
            break;
          case '<': {
            const char* start = p;
            while (*p && *p != ' ' && *p != '\t' && *p != '\n') ++p;
            std::string name(start, p);
            bool prefix = !name.empty() && name.back() == '*';
            if (prefix) name.pop_back();
            count_expansion(driver.switches.size());
            for (switch_record& sw : driver.switches) {
              bool match = prefix ? sw.part1.compare(0, name.size(), name) == 0 : sw.part1 == name;
              if (match) {
                // The record stays in the vector, because switch numbers held by the brace code
                // and by star matches are positions in it.
                sw.live_cond = SWITCH_REMOVED;
                sw.validated = true;
                // The exported options text must be rebuilt before the next command, or it would
                // still describe the removed switch.
                collect_options_stale = true;
              }
            }
            break;
          }
          case ':':
            value = call_spec_function(p);
            if (value != 0) return value;
            break;
          case '{':
            value = expand_braces(&p, end, star);
            if (value != 0) return value;
            break;
          default:
            count_expansion_act(EXPANSION_MESSAGE);
            // The unknown letter is reported and skipped, and the expansion goes on with the
            // following text.
            error("spec failure: unrecognized spec option '%c'", c);
            break;
        }
        break;
      default:
        // Appended without counting, because the length of the whole text was counted on entry.
        spec_word.arg_text += c;
        spec_word.arg_going = true;
        break;
    }
  }
  return 0;
}

// Leaves the finished words in argbuf for the caller. A newline inside the spec still runs a
// command and empties argbuf, so only the words after the last one remain.
int expand_spec_only(const std::string& spec) {
  argbuf_clear();
  reset_word_state();
  std::string copy = spec;
  int value = expand_spec(copy.c_str(), false, nullptr);
  end_going_arg();
  return value;
}

int expand_and_run_spec(const std::string& spec) {
  int value = expand_spec_only(spec);
  if (value != 0) return value;
  // No command follows the last bar, so it is dropped before running.
  if (!argbuf.empty() && argbuf.back() == "|") argbuf.pop_back();
  export_collect_options();
  if (!argbuf.empty()) value = run_commands();
  return value;
}

// Each word becomes a switch without arguments: "-foo" is stored as "foo". If the expansion fails
// no switch is added. Appending may move the vector, so references to switch records must not be
// held across this call.
void apply_self_spec(const std::string& spec) {
  if (expand_spec_only(spec) != 0) return;
  std::vector<std::string> words = argbuf;
  argbuf_clear();
  for (const std::string& w : words) {
    if (w.empty() || w[0] != '-') fatal_with_cleanup("switch '%s' does not start with '-'", w.c_str());
    switch_record sw;
    sw.part1 = w.substr(1);
    driver.switches.push_back(std::move(sw));
    collect_options_stale = true;
  }
  // Done once after the loop, when all the new switches are in place, since they can affect
  // whether earlier ones are live.
  reset_switch_liveness();
}

void apply_option_default_spec(const char* /*name*/, const std::string& /*spec*/) {
  // This build has no configure-time option defaults, so no option-default spec applies.
}

// Must not be called during an expansion: active depth guards would lower the zeroed count below
// zero. Forgetting the temporary names makes the next "%g" create a new file.
void reset_spec_state() {
  temp_names.clear();
  reset_word_state();
  spec_word.have_suffix_subst = false;
  spec_word.suffix_subst.clear();
  argbuf_clear();
  spec_depth = 0;
  in_spec_function_args = false;
}

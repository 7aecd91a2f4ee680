// Specs-file reader.
#include "driver/specs_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver/compiler_table.h"
#include "driver/driver_state.h"
#include "driver/messages.h"
#include "driver/prefixes.h"
#include "driver/spec_store.h"

namespace {

// Included files may include others; a file that includes itself must not recurse for ever.
const int max_include_depth = 32;
// Number of specs files currently being read, one inside another; raised and lowered by
// load_specs_file.
int include_depth = 0;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string read_whole_file(const char* filename) {
  int fd = open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fatal_errno_for(filename);
  struct stat st;
  if (fstat(fd, &st) != 0) fatal_errno_for(filename);
  // The size from the status is what is read, so a device or a growing file cannot keep
  // the reader going.
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  std::string text(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = read(fd, &text[done], size - done);
    if (n < 0) {
      // A signal interrupted the read before any data arrived; try again.
      if (errno == EINTR) continue;
      fatal_errno_for(filename);
    }
    // The file became shorter after fstat; the resize below drops the unread tail, which would
    // otherwise stay as NUL characters.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  text.resize(done);
  close(fd);
  return text;
}

// A CR next to a newline goes; any other CR becomes a newline.
std::string convert_carriage_returns(const std::string& raw) {
  std::string text;
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      text += raw[i];
      continue;
    }
    // Both neighbours are looked up in the raw text, not in the output: "a\r\nb" and "a\rb" both
    // become "a\nb".
    bool after_newline = i > 0 && raw[i - 1] == '\n';
    bool before_newline = i + 1 < raw.size() && raw[i + 1] == '\n';
    if (!after_newline && !before_newline) text += '\n';
  }
  return text;
}

// The offset counts characters in the text after CR conversion, so it can differ from the position
// in a file with CR line ends.
[[noreturn]] void malformed(const char* format, size_t offset) {
  fatal_with_cleanup(format, static_cast<long>(offset));
}

// Reads "<name>" to the end of the line after an %include directive.
std::string include_name(const std::string& text, size_t& p) {
  while (p < text.size() && is_blank(text[p])) ++p;
  if (p >= text.size() || text[p] != '<') malformed("specs %%include syntax malformed after %ld characters", p);
  size_t start = ++p;
  size_t eol = text.find('\n', p);
  if (eol == std::string::npos) eol = text.size();
  // The ">" must be the last character of the line; even a trailing blank is malformed.
  if (eol == start || text[eol - 1] != '>') malformed("specs %%include syntax malformed after %ld characters", p);
  std::string name = text.substr(start, eol - 1 - start);
  // Stops on the newline, not after it; the caller's whitespace skipping takes it from there.
  p = eol;
  return name;
}

}  // namespace

size_t skip_spec_whitespace(const std::string& text, size_t p) {
  while (p < text.size()) {
    char c = text[p];
    // Three newlines in a row stop the skip at the second, so the caller sees "\n\n" at once and
    // reads an empty value. After "*lib:" it thus takes two blank lines to define an empty spec;
    // with a single one, the next text would be taken as the value.
    if (c == '\n' && p + 2 < text.size() + 0 && text[p + 1] == '\n' && text[p + 2] == '\n')
      return p + 1;
    if (c == '\n' || c == ' ' || c == '\t') {
      ++p;
    } else if (c == '#') {
      while (p < text.size() && text[p] != '\n') ++p;
    } else {
      break;
    }
  }
  return p;
}

void read_specs_text(const std::string& text, const char* filename, bool main_file) {
  size_t p = 0;
  for (;;) {
    // Between definitions any number of blank lines may stand; the stop at a blank line only
    // matters where a value begins.
    for (;;) {
      p = skip_spec_whitespace(text, p);
      if (p >= text.size() || text[p] != '\n') break;
      ++p;
    }
    if (p >= text.size()) break;

    // Directives are recognised only outside the main file; there a "%" line is parsed as a
    // definition.
    if (text[p] == '%' && !main_file) {
      size_t directive = p;
      // The blank required after the word keeps "%include_noerr" from matching here.
      if (text.compare(p, 8, "%include") == 0 && p + 8 < text.size() && is_blank(text[p + 8])) {
        p += 9;
        std::string name = include_name(text, p);
        std::string found;
        // When the prefix search fails, the name is opened as given, and a file that cannot be
        // opened is then fatal. The _noerr form below skips the file instead.
        if (!search_prefixes(startfile_prefixes, name, R_OK, true, &found)) found = name;
        // The included text is handled in full before the rest of this one, so later definitions
        // here override those it made.
        load_specs_file(found.c_str(), false);
        continue;
      }
      if (text.compare(p, 14, "%include_noerr") == 0 && p + 14 < text.size() &&
          is_blank(text[p + 14])) {
        p += 15;
        std::string name = include_name(text, p);
        std::string found;
        if (search_prefixes(startfile_prefixes, name, R_OK, true, &found))
          load_specs_file(found.c_str(), false);
        else if (driver.verbose_flag)
          print_notice("could not find specs file %s\n", name.c_str());
        continue;
      }
      if (text.compare(p, 7, "%rename") == 0 && p + 7 < text.size() && is_blank(text[p + 7])) {
        p += 8;
        while (p < text.size() && is_blank(text[p])) ++p;
        auto is_letter = [&](size_t at) {
          return at < text.size() && ((text[at] >= 'a' && text[at] <= 'z') || (text[at] >= 'A' && text[at] <= 'Z'));
        };
        if (!is_letter(p)) malformed("specs %%rename syntax malformed after %ld characters", p);
        size_t old_start = p;
        while (p < text.size() && !std::strchr(" \t\n", text[p])) ++p;
        std::string old_name = text.substr(old_start, p - old_start);
        while (p < text.size() && is_blank(text[p])) ++p;
        // Also catches a missing new name, since a newline or the end of the text is not a letter.
        if (!is_letter(p)) malformed("specs %%rename syntax malformed after %ld characters", p);
        size_t new_start = p;
        while (p < text.size() && !std::strchr(" \t\n", text[p])) ++p;
        std::string new_name = text.substr(new_start, p - new_start);
        if (p < text.size() && text[p] != '\n')
          malformed("specs %%rename syntax malformed after %ld characters", p);
        // lookup_spec does not fill the store itself, so without this a built-in spec could be
        // reported as not found.
        install_builtin_specs();
        if (!lookup_spec(old_name.data(), old_name.size()))
          fatal_with_cleanup("specs %s spec was not found to be renamed", old_name.c_str());
        bool same = old_name == new_name;
        if (!same && lookup_spec(new_name.data(), new_name.size()))
          fatal_with_cleanup("%s: attempt to rename spec '%s' to already defined spec '%s'",
                             filename, old_name.c_str(), new_name.c_str());
        if (driver.verbose_flag) print_notice("rename spec %s to %s\n", old_name.c_str(), new_name.c_str());
        // Renaming a spec to itself keeps it: emptying it would lose its text.
        if (!same) rename_spec(old_name, new_name);
        continue;
      }
      malformed("specs unknown %% command after %ld characters", directive);
    }

    // A definition: "name:" then the value up to a blank line.
    size_t name_start = p;
    while (p < text.size() && text[p] != ':' && text[p] != '\n') ++p;
    // The colon must stand on the same line as the name.
    if (p >= text.size() || text[p] == '\n') malformed("specs file malformed after %ld characters", p);
    size_t name_end = p;
    while (name_end > name_start && is_blank(text[name_end - 1])) --name_end;
    std::string name = text.substr(name_start, name_end - name_start);
    ++p;
    p = skip_spec_whitespace(text, p);
    if (p >= text.size()) malformed("specs file malformed after %ld characters", p);
    size_t value_start = p;
    // The value ends before the newline that precedes the blank line, so "*lib:\n-lc\n\n" gives
    // "-lc".
    size_t value_end = text.find("\n\n", p);
    if (value_end == std::string::npos) value_end = text.size();
    std::string value;
    for (size_t i = value_start; i < value_end; ++i) {
      // A backslash at a line end joins the lines, and both characters are dropped.
      if (text[i] == '\\' && i + 1 < value_end && text[i + 1] == '\n') {
        ++i;
        continue;
      }
      // A "#" anywhere in a value starts a comment up to the line end; the newline itself is kept.
      if (text[i] == '#') {
        while (i < value_end && text[i] != '\n') ++i;
        if (i < value_end) value += '\n';
        continue;
      }
      value += text[i];
    }
    p = value_end;
    // The last value of a file without a closing blank line keeps no final newline.
    if (value_end == text.size() && !value.empty() && value.back() == '\n') value.pop_back();

    // Tested before the general "*" case, which would file the text as an ordinary named spec and
    // leave link_command_spec unchanged.
    if (name == "*link_command") {
      link_command_spec = value;
      have_link_command = true;
    } else if (!name.empty() && name[0] == '*') {
      define_spec(name.substr(1), value);
    } else {
      // A name without "*" is a compiler row; an empty name, a line starting with ":", also sets
      // the link command.
      add_compiler_row(name, value);
      if (name.empty()) {
        link_command_spec = value;
        have_link_command = true;
      }
    }
  }
  if (!have_link_command) fatal_with_cleanup("spec file has no spec for linking");
}

void load_specs_file(const char* filename, bool main_file) {
  if (driver.verbose_flag) print_notice("Reading specs from %s\n", filename);
  // Checked before the file is opened: 32 files may be nested, and the 33rd is fatal.
  if (include_depth >= max_include_depth)
    fatal_with_cleanup("%s: specs files nested too deeply", filename);
  ++include_depth;
  // The parser knows only "\n", so CRs must go first, or a blank line written as "\r\n\r\n" would
  // not end a value.
  std::string text = convert_carriage_returns(read_whole_file(filename));
  read_specs_text(text, filename, main_file);
  --include_depth;
}

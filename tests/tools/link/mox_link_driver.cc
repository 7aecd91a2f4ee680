// The test link driver (mox-link). It drives one link through the object-file library's public
// link interface in the order mox/elf/link/LINKING.md fixes, with a fixed placement map in
// place of a link script. Never installed; it has only the options the tests need.
//
//   mox-link [--relocatable | --shared] [--be8] [--blx] [--fix-v4bx] [--gc-sections]
//            [--start ADDRESS] [--entry SYMBOL] [--map FILE] [--target NAME] [--soname NAME]
//            [--version-script FILE] [--eh-frame-hdr] [--needed-when-used FILE]
//            [--never-needed FILE] [--quiet] [--help] -o OUTPUT INPUT...
//
// A program starts at --entry's symbol (_start without it), at an odd address when that is a
// Thumb function; the symbol is a reference of the link, so an archive member defining it
// comes in.
//
// --needed-when-used and --never-needed give the shared object FILE (named as among the
// inputs) its library class: recorded as needed only once a regular object uses it, or never
// recorded (a regular object's use of it fails the link).
//
// Without --start the first section starts 0x100 bytes into the page at 0x8000, or further
// when the file and program headers need more room: they share the first load segment's
// page, and a start closer to the page's beginning would stretch that segment down to the
// page before (address 0, which no kernel maps). --start is taken as given.
//
// --eh-frame-hdr gives a static program the ".eh_frame_hdr" lookup table that dynamic links
// make with their dynamic sections: the driver makes the section, as the dynamic-section code
// does, and asks for the header decision before the frames are edited.
//
// A shared object among the inputs makes the program dynamic. A version script names
// versions with their global and local names: "NAME { global: a; b*; local: *; } PARENT;"
// ("{ ... };" for the anonymous version).
//
// A placement map has one line per output section: "NAME: PATTERN..." where a pattern is a
// section name, or a prefix ending in '*'; a pattern written "!PATTERN" marks the sections it
// places as roots that collection keeps. Output sections come in map order; input sections in
// input order, each going to the first line that names it. A pattern written "(PATTERN)"
// orders by priority: the sections it places go by the decimal number that follows its prefix
// (".init_array.00101" and ".init_array.101" alike are 101), ascending, a name with no number
// there after every number, ties in input order; a line with such a pattern places its
// sections pattern by pattern, in the order of its patterns. Sections no line names go to an
// output section of their own name, placed by what they hold: after the last output section
// of the same kind (code, read-only data, thread-local data, zeroed thread-local data, data,
// zeroed data, unallocated), or after the last one of an earlier kind when the map has none.
// A relocatable link ignores the map: every input section goes to the output section of its
// own name, but a group that is not a duplicate keeps its section and each of its members an
// output section of their own, so that the output's group lists them. The pattern DYNRELOCS
// places the dynamic relocation sections the link makes, all but those of the PLT. Output
// sections whose every input was dropped after placement (link-made sections the link found
// it did not need) are left out.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mox/elf/arm/arm_link.h"
#include "mox/elf/elf_segments.h"
#include "mox/elf/link/elf_link.h"
#include "mox/link/final_link.h"
#include "mox/mox.h"
#include "support/byte_copy.h"
#include "support/temp_cleanup.h"
#include "support/temp_file.h"
#include "tests/tools/link/mox_link.h"

namespace {

// ---- options ----

struct options {
  bool relocatable = false;
  bool shared = false;
  bool be8 = false;
  bool blx = false;
  bool fix_v4bx = false;
  bool gc = false;
  bool eh_frame_hdr = false;
  mox_vma start = 0;
  bool start_given = false;
  const char* entry = "_start";
  const char* map = nullptr;
  const char* target = "elf32-bigarm";
  const char* output = nullptr;
  const char* soname = nullptr;
  const char* version_script = nullptr;
  std::vector<const char*> inputs;
  std::map<std::string, int> library_classes;  // by input path
};

struct map_pattern {
  std::string text;
  bool keep;         // collection keeps the sections it places
  bool by_priority;  // its sections go in the order of the number after its prefix
};

struct map_line {
  std::string name;
  std::vector<map_pattern> patterns;
};

// The map of an ordinary program: the dynamic tables (when the link makes them), code,
// read-only data, thread-local data, the arrays of start and exit functions, the dynamic
// section and GOT, data, then the rest. ".eh_frame" is a root of collection, or collection
// would drop every frame: the frames keep only themselves, and the FDEs of code that goes are
// removed with it. The arrays are roots too: nothing refers to their entries, and a start
// routine or loader walks each whole, the prioritised entries first, lowest number first.
const char* const default_map =
    ".interp: .interp\n"
    ".hash: .hash\n"
    ".dynsym: .dynsym\n"
    ".dynstr: .dynstr\n"
    ".gnu.version: .gnu.version\n"
    ".gnu.version_d: .gnu.version_d\n"
    ".gnu.version_r: .gnu.version_r\n"
    ".rel.dyn: DYNRELOCS\n"
    ".rel.plt: .rel.plt\n"
    ".plt: .plt\n"
    ".text: !.text.start .text .text.* .gnu.linkonce.t.* .glue_7 .glue_7t\n"
    ".ARM.exidx: .ARM.exidx .ARM.exidx.*\n"
    ".rodata: .rodata .rodata.* .gnu.linkonce.r.*\n"
    ".eh_frame_hdr: .eh_frame_hdr\n"
    ".eh_frame: !.eh_frame\n"
    ".tdata: .tdata .tdata.* .gnu.linkonce.td.*\n"
    ".tbss: .tbss .tbss.* .gnu.linkonce.tb.* .tcommon\n"
    ".preinit_array: !.preinit_array\n"
    ".init_array: !(.init_array.*) !.init_array\n"
    ".fini_array: !(.fini_array.*) !.fini_array\n"
    ".dynamic: .dynamic\n"
    ".got: .got.plt .got\n"
    ".data: .data .data.* .gnu.linkonce.d.*\n"
    ".bss: .bss .bss.* .gnu.linkonce.b.* .dynbss COMMON\n"
    ".ARM.attributes: .ARM.attributes\n"
    ".comment: .comment\n";

std::vector<map_line> parse_map(const std::string& text) {
  std::vector<map_line> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head;
    if (!(words >> head) || head[0] == '#' || head.back() != ':') continue;
    map_line entry;
    entry.name = head.substr(0, head.size() - 1);
    std::string pattern;
    while (words >> pattern) {
      bool keep = pattern[0] == '!';
      if (keep) pattern.erase(0, 1);
      bool by_priority = pattern.size() > 2 && pattern.front() == '(' && pattern.back() == ')';
      if (by_priority) pattern = pattern.substr(1, pattern.size() - 2);
      entry.patterns.push_back({pattern, keep, by_priority});
    }
    lines.push_back(entry);
  }
  return lines;
}

// A relocation section the link made for its dynamic relocations (not the PLT's).
bool is_dynamic_reloc_section(const mox_section* s) {
  const char* name = s->name;
  return (s->flags & SEC_LINKER_CREATED) && strncmp(name, ".rel", 4) == 0 &&
         strcmp(name, ".rel.plt") != 0 && strcmp(name, ".rela.plt") != 0 &&
         strncmp(name + (name[4] == 'a' ? 5 : 4), ".plt.unloaded", 13) != 0;
}

bool pattern_matches(const std::string& pattern, const mox_section* s) {
  const char* name = s->name;
  if (pattern == "DYNRELOCS") return is_dynamic_reloc_section(s);
  if (!pattern.empty() && pattern.back() == '*') {
    return strncmp(name, pattern.c_str(), pattern.size() - 1) == 0;
  }
  return pattern == name;
}

// The priority a "(PREFIX*)" pattern orders a section by: the decimal number after the
// prefix, by value however many digits it has, as its digits without leading zeros, their
// count first; a name with no number there sorts after every number.
using priority = std::pair<size_t, std::string_view>;

priority priority_of(const map_pattern& pattern, const mox_section* s) {
  std::string_view rest = s->name;
  const std::string& text = pattern.text;
  const size_t prefix = !text.empty() && text.back() == '*' ? text.size() - 1 : text.size();
  rest.remove_prefix(std::min(prefix, rest.size()));
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) {
    return {SIZE_MAX, {}};
  }
  rest.remove_prefix(std::min(rest.find_first_not_of('0'), rest.size()));
  return {rest.size(), rest};
}

// ---- messages and the callbacks ----

bool link_failed = false;
bool quiet = false;  // no messages of the driver or the library (the fuzz harnesses)
std::set<std::string> reported_undefined;

const char* file_name(const mox_descriptor* d) {
  if (d == nullptr) return "<none>";
  static std::string text;
  if (d->containing_archive != nullptr) {
    text = std::string(d->containing_archive->file_name) + "(" + d->file_name + ")";
    return text.c_str();
  }
  return d->file_name;
}

void error(const char* format, ...) {
  link_failed = true;
  if (quiet) return;
  va_list arguments;
  va_start(arguments, format);
  fputs("mox-link: ", stderr);
  vfprintf(stderr, format, arguments);
  fputc('\n', stderr);
  va_end(arguments);
}

// Names a temporary file that could not be removed. The output is as the link left it, whole
// or not: the status is the link's own.
void report_left_behind(const char* path, int error_code) {
  if (!quiet) fprintf(stderr, "mox-link: cannot remove `%s': %s\n", path, strerror(error_code));
}

bool add_archive_element(mox_link_info* info, mox_descriptor* member, const char*);

bool multiple_definition(mox_link_info*, const char* name, mox_descriptor* old_file,
                         mox_section*, mox_vma, mox_descriptor* new_file, mox_section*, mox_vma) {
  std::string first = file_name(old_file);
  error("%s: multiple definition of `%s'; first defined in %s", file_name(new_file), name,
        first.c_str());
  return false;
}

bool multiple_common(mox_link_info*, const char*, mox_descriptor*, mox_link_hash_type, mox_size,
                     mox_descriptor*, mox_link_hash_type, mox_size) {
  return true;
}

bool add_to_set(mox_link_info*, mox_link_hash_entry*, mox_reloc_code, mox_descriptor*,
                mox_section*, mox_vma) {
  return true;
}

bool constructor(mox_link_info*, bool, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}

bool warning(mox_link_info*, const char* text, const char* symbol, mox_descriptor* file,
             mox_section* section, mox_vma address) {
  if (quiet) return true;
  if (file != nullptr && section != nullptr) {
    fprintf(stderr, "mox-link: %s(%s+0x%" PRIx32 "): warning: %s (%s)\n", file_name(file),
            section->name, address, text, symbol != nullptr ? symbol : "");
  } else {
    fprintf(stderr, "mox-link: warning: %s%s%s\n", text, symbol != nullptr ? " for " : "",
            symbol != nullptr ? symbol : "");
  }
  return true;
}

bool undefined_symbol(mox_link_info*, const char* name, mox_descriptor* file, mox_section* section,
                      mox_vma, bool fatal) {
  if (reported_undefined.insert(name).second && !quiet) {
    if (fatal) {
      error("%s(%s): undefined reference to `%s'", file_name(file),
            section != nullptr ? section->name : "", name);
    } else {
      fprintf(stderr, "mox-link: warning: %s: undefined reference to `%s'\n", file_name(file),
              name);
    }
  }
  if (fatal) link_failed = true;
  return true;
}

bool reloc_overflow(mox_link_info*, mox_link_hash_entry*, const char* name, const char* howto,
                    mox_vma, mox_descriptor* file, mox_section* section, mox_vma address) {
  error("%s(%s+0x%" PRIx32 "): relocation %s out of range for `%s'", file_name(file),
        section != nullptr ? section->name : "", address, howto != nullptr ? howto : "",
        name != nullptr ? name : "");
  return true;
}

bool reloc_dangerous(mox_link_info*, const char* message, mox_descriptor* file,
                     mox_section* section, mox_vma address) {
  error("%s(%s+0x%" PRIx32 "): dangerous relocation: %s", file_name(file),
        section != nullptr ? section->name : "", address, message);
  return true;
}

bool unattached_reloc(mox_link_info*, const char* name, mox_descriptor*, mox_section*, mox_vma) {
  error("relocation against `%s' has no symbol to attach to", name);
  return true;
}

bool notice(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) { return true; }

// The library's own message printer: %X fails the link, %A names a section, %B a file.
void message(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string out = "mox-link: ";
  for (const char* p = format; *p != '\0'; p++) {
    if (*p != '%' || p[1] == '\0') {
      out += *p;
      continue;
    }
    switch (*++p) {
      case 'X': link_failed = true; break;
      case 'A': {
        mox_section* s = va_arg(arguments, mox_section*);
        out += s != nullptr && s->name != nullptr ? s->name : "";
        break;
      }
      case 'B': out += file_name(va_arg(arguments, mox_descriptor*)); break;
      case 's': {
        const char* s = va_arg(arguments, const char*);
        out += s != nullptr ? s : "";
        break;
      }
      case 'd': out += std::to_string(va_arg(arguments, int)); break;
      case '%': out += '%'; break;
      default: out += '%'; out += *p; break;
    }
  }
  va_end(arguments);
  if (!out.empty() && out.back() != '\n') out += '\n';
  if (!quiet) fputs(out.c_str(), stderr);
}

const mox_link_callbacks callbacks = {
    .add_archive_element = add_archive_element,
    .multiple_definition = multiple_definition,
    .multiple_common = multiple_common,
    .add_to_set = add_to_set,
    .constructor = constructor,
    .warning = warning,
    .undefined_symbol = undefined_symbol,
    .reloc_overflow = reloc_overflow,
    .reloc_dangerous = reloc_dangerous,
    .unattached_reloc = unattached_reloc,
    .notice = notice,
    .message = message,
};

// ---- the link ----

// A version script, read into the records the ELF link settings take.
struct version_script {
  std::deque<std::string> names;
  std::deque<elf_version_expression> expressions;
  std::deque<elf_version_dependency> dependencies;
  std::deque<elf_version_tree> versions;
  elf_version_tree* head = nullptr;
};

struct link_run {
  options opts;
  version_script script;
  mox_descriptor* output = nullptr;
  mox_link_info info{};
  std::vector<mox_descriptor*> opened;  // everything to close at the end
  mox_descriptor** chain_tail = nullptr;
  std::string temporary;
};

link_run* current = nullptr;

void chain_input(link_run& run, mox_descriptor* d) {
  d->next_link_input = nullptr;
  *run.chain_tail = d;
  run.chain_tail = &d->next_link_input;
}

// Duplicate link-once and group sections go before the file's symbols are added.
void check_duplicates(link_run& run, mox_descriptor* d) {
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    run.output->target->check_duplicate_section(*d, *s);
  }
}

bool add_archive_element(mox_link_info*, mox_descriptor* member, const char*) {
  chain_input(*current, member);
  check_duplicates(*current, member);
  return true;
}

bool is_elf_regular_input(const mox_descriptor* d) {
  return d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF &&
         d->format == MOX_FORMAT_OBJECT && !(d->flags & FILE_DYNAMIC);
}

// The first regular input, where the link makes its own sections; null when there is none.
mox_descriptor* first_regular_input(const mox_link_info& info) {
  for (mox_descriptor* d = info.input_descriptors; d != nullptr; d = d->next_link_input) {
    if (is_elf_regular_input(d)) return d;
  }
  return nullptr;
}

// Sections that take no part in placement: they are discarded like the dropped ones, so that
// no section of a regular input is left without an output section (the final link takes a
// definition in such a section for one in a shared object). A group stays a group only in a
// relocatable output, the input of a later link.
bool never_placed(const mox_section* s, bool relocatable) {
  if ((s->flags & SEC_GROUP) && !relocatable) return true;
  if (strcmp(s->name, ".note.GNU-stack") == 0) return true;
  return false;
}

// The whole of a text file the link reads (a map, a version script); 0, or the errno of the
// open, read or close that failed, so that a file that could not be read is never taken for
// a shorter one.
int read_file(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::string read_so_far;
  char block[1 << 16];
  for (;;) {
    ssize_t got = read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      close(fd);
      return error;
    }
    if (got == 0) break;
    read_so_far.append(block, static_cast<size_t>(got));
  }
  if (close(fd) != 0) return errno;
  *text = std::move(read_so_far);
  return 0;
}

// Reads "NAME { global: a; b; local: c*; } PARENT...;" blocks; false for a malformed script.
bool parse_version_script(const std::string& text, version_script& script) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (isspace(static_cast<unsigned char>(c))) {
      i++;
    } else if (c == '{' || c == '}' || c == ';' || c == ':') {
      tokens.emplace_back(1, c);
      i++;
    } else {
      size_t start = i;
      while (i < text.size() && !isspace(static_cast<unsigned char>(text[i])) &&
             strchr("{};:", text[i]) == nullptr) {
        i++;
      }
      tokens.push_back(text.substr(start, i - start));
    }
  }
  elf_version_tree** tail = &script.head;
  uint32_t next_index = 1;
  size_t i = 0;
  auto intern = [&](const std::string& name) { return script.names.emplace_back(name).c_str(); };
  while (i < tokens.size()) {
    std::string name;
    if (tokens[i] != "{") name = tokens[i++];
    if (i >= tokens.size() || tokens[i++] != "{") return false;
    elf_version_tree& t = script.versions.emplace_back();
    t.name = intern(name);
    t.index = name.empty() ? 0 : next_index++;
    t.name_index = -1;
    bool global = true;
    elf_version_expression** globals = &t.globals;
    elf_version_expression** locals = &t.locals;
    for (;;) {
      if (i >= tokens.size()) return false;
      const std::string& token = tokens[i++];
      if (token == "}") break;
      if ((token == "global" || token == "local") && i < tokens.size() && tokens[i] == ":") {
        global = token == "global";
        i++;
        continue;
      }
      if (token == ";") continue;
      elf_version_expression& e = script.expressions.emplace_back();
      e.pattern = intern(token);
      e.wildcard = token.find_first_of("*?[") != std::string::npos;
      elf_version_expression*** list = global ? &globals : &locals;
      **list = &e;
      *list = &e.next;
    }
    elf_version_dependency** dependencies = &t.dependencies;
    while (i < tokens.size() && tokens[i] != ";") {
      const std::string& parent = tokens[i++];
      elf_version_tree* found = nullptr;
      for (elf_version_tree* v = script.head; v != nullptr; v = v->next) {
        if (parent == v->name) found = v;
      }
      if (found == nullptr) return false;
      elf_version_dependency& d = script.dependencies.emplace_back();
      d.version = found;
      *dependencies = &d;
      dependencies = &d.next;
    }
    if (i >= tokens.size()) return false;
    i++;  // ';'
    *tail = &t;
    tail = &t.next;
  }
  return true;
}

// Leaves out of the output the sections whose every input was dropped after placement.
void drop_empty_output_sections(mox_descriptor* output) {
  for (mox_section* o = output->first_section; o != nullptr;) {
    mox_section* next = o->next;
    bool dropped = o->first_link_order != nullptr;
    for (mox_link_order* p = o->first_link_order; p != nullptr && dropped; p = p->next) {
      if (p->type != MOX_LINK_ORDER_INDIRECT || !(p->u.indirect.section->flags & SEC_EXCLUDE)) {
        dropped = false;
      }
    }
    if (dropped) {
      (o->prev != nullptr ? o->prev->next : output->first_section) = o->next;
      (o->next != nullptr ? o->next->prev : output->last_section) = o->prev;
      output->section_count--;
    }
    o = next;
  }
  int32_t index = 0;
  for (mox_section* o = output->first_section; o != nullptr; o = o->next) o->index = index++;
}

// What an output section holds, in the order a program's memory takes them: the kind decides
// where a section that no map line names goes.
enum class section_kind { code, read_only, tls_data, tls_zero, data, zero, unallocated, count };

section_kind kind_of(mox_flags flags) {
  if (!(flags & SEC_ALLOC)) return section_kind::unallocated;
  const bool loaded = (flags & SEC_LOAD) != 0;
  if (flags & SEC_THREAD_LOCAL) return loaded ? section_kind::tls_data : section_kind::tls_zero;
  if (!loaded) return section_kind::zero;
  if (flags & SEC_CODE) return section_kind::code;
  if (flags & SEC_READONLY) return section_kind::read_only;
  return section_kind::data;
}

// The output order of the places (`kinds` gives each place's kind, `count` for an empty one;
// the map's lines come first): the map's lines in map order, and each place of sections no
// line names after the last line of its kind (after the place before it of the same kind),
// or, when no line holds that kind, after the last line of a kind that comes earlier. So
// code goes with code, read-only data with read-only data, data ahead of ".bss", zeroed
// sections after it and thread-local with thread-local: zeroed sections end their segment,
// and a program needs no more segments than the map's own sections make.
std::vector<size_t> output_order(const std::vector<section_kind>& kinds, size_t map_lines) {
  constexpr int kind_count = static_cast<int>(section_kind::count);
  // The line each kind's other places follow: its own last line, else the last line of an
  // earlier kind; -1 ahead of every line.
  long after[kind_count];
  long last = -1;
  for (int k = 0; k < kind_count; k++) {
    after[k] = last;
    for (size_t i = 0; i < map_lines; i++) {
      if (static_cast<int>(kinds[i]) == k) after[k] = static_cast<long>(i);
    }
    last = std::max(last, after[k]);
  }
  std::vector<size_t> order;
  for (long line = -1; line < static_cast<long>(map_lines); line++) {
    if (line >= 0) order.push_back(static_cast<size_t>(line));
    for (int k = 0; k < kind_count; k++) {
      if (after[k] != line) continue;
      for (size_t i = map_lines; i < kinds.size(); i++) {
        if (static_cast<int>(kinds[i]) == k) order.push_back(i);
      }
    }
  }
  return order;
}

// The flags of an output section made of `inputs`: what any of them has, read-only when all
// are, mergeable only when all are alike.
mox_flags output_flags(const std::vector<mox_section*>& inputs) {
  mox_flags flags = 0;
  mox_flags all_readonly = SEC_READONLY;
  bool mergeable = true;
  for (const mox_section* s : inputs) {
    flags |= s->flags & (SEC_ALLOC | SEC_LOAD | SEC_CODE | SEC_DATA | SEC_CONTENTS |
                         SEC_THREAD_LOCAL | SEC_DEBUG | SEC_MERGE | SEC_STRINGS);
    // A group's own section (placed in relocatable links only) stays a group, COMDAT or not.
    if (s->flags & SEC_GROUP) flags |= s->flags & (SEC_GROUP | SEC_LINK_ONCE);
    all_readonly &= s->flags;
    mergeable = mergeable && (s->flags & SEC_MERGE) && s->entry_size == inputs[0]->entry_size;
  }
  if (!mergeable) flags &= ~(SEC_MERGE | SEC_STRINGS);
  return flags | all_readonly;
}

bool place_sections(link_run& run, const std::vector<map_line>& map) {
  mox_descriptor* output = run.output;
  mox_link_info* info = &run.info;
  elf_link_table* table = elf_link_table_of(info);
  mox_descriptor* dynobj = table != nullptr ? table->dynobj : nullptr;
  struct placement {
    std::string name;
    std::vector<mox_section*> inputs;
    std::vector<size_t> ranks;  // index of the pattern that placed each input
  };
  std::vector<placement> places;
  std::map<std::string, size_t> index_of;
  for (const map_line& line : map) {
    index_of[line.name] = places.size();
    places.push_back({line.name, {}, {}});
  }
  for (mox_descriptor* d = info->input_descriptors; d != nullptr; d = d->next_link_input) {
    // A shared object brings no sections; it may hold the link's own ones, though.
    if ((d->flags & FILE_DYNAMIC) && d != dynobj) continue;
    for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
      const bool duplicate =
          s->output_section != nullptr && mox_is_absolute_section(s->output_section);
      // A group's own section comes excluded, as final links place none; a relocatable
      // output keeps every group that is not a duplicate.
      if (run.opts.relocatable && (s->flags & SEC_GROUP) && !duplicate) s->flags &= ~SEC_EXCLUDE;
      bool dropped = (s->flags & SEC_EXCLUDE) || never_placed(s, run.opts.relocatable) || duplicate;
      if (dropped) {
        s->output_section = mox_absolute_section();
        continue;
      }
      // The fixed address map has no use for alignments beyond 64 KiB; larger ones (hostile
      // inputs) would only spread the output over gigabytes of padding.
      if (s->alignment_power > 16) {
        error("%s: section %s: alignment 2**%u is beyond the driver's map", file_name(d),
              s->name, s->alignment_power);
        return false;
      }
      size_t where = SIZE_MAX;
      size_t rank = 0;
      if (!run.opts.relocatable) {
        for (size_t i = 0; i < map.size() && where == SIZE_MAX; i++) {
          for (size_t k = 0; k < map[i].patterns.size(); k++) {
            if (pattern_matches(map[i].patterns[k].text, s)) {
              where = i;
              rank = k;
              break;
            }
          }
        }
      }
      if (where == SIZE_MAX && run.opts.relocatable && d->target->is_section_group(*d, *s)) {
        // A kept group and each of its members keep a section of their own, which the
        // output's group lists, so that a later link can drop them all as a duplicate.
        places.push_back({s->name, {}, {}});
        where = places.size() - 1;
      } else if (where == SIZE_MAX) {
        auto found = index_of.find(s->name);
        if (found == index_of.end()) {
          index_of[s->name] = places.size();
          places.push_back({s->name, {}, {}});
          where = places.size() - 1;
        } else {
          where = found->second;
        }
      }
      places[where].inputs.push_back(s);
      places[where].ranks.push_back(rank);
    }
  }
  std::vector<mox_flags> flags_of;  // each place's output section flags
  std::vector<section_kind> kinds;
  for (const placement& p : places) {
    flags_of.push_back(output_flags(p.inputs));
    kinds.push_back(p.inputs.empty() ? section_kind::count : kind_of(flags_of.back()));
  }
  // A relocatable output keeps the order in which the names came.
  const size_t lines = run.opts.relocatable ? kinds.size() : map.size();
  for (size_t place : output_order(kinds, lines)) {
    placement& p = places[place];
    if (p.inputs.empty()) continue;
    // Sections the link made, and the sections of a line that orders by priority, follow the
    // order of their line's patterns (".got.plt" before ".got"); other inputs of the files
    // keep their input order.
    const std::vector<map_pattern>* patterns =
        !run.opts.relocatable && place < map.size() ? &map[place].patterns : nullptr;
    const bool by_priority =
        patterns != nullptr && std::any_of(patterns->begin(), patterns->end(),
                                           [](const map_pattern& m) { return m.by_priority; });
    if (by_priority ||
        std::all_of(p.inputs.begin(), p.inputs.end(),
                    [](const mox_section* s) { return (s->flags & SEC_LINKER_CREATED) != 0; })) {
      std::vector<priority> priorities(p.inputs.size());
      for (size_t i = 0; by_priority && i < p.inputs.size(); i++) {
        const map_pattern& m = (*patterns)[p.ranks[i]];
        if (m.by_priority) priorities[i] = priority_of(m, p.inputs[i]);
      }
      std::vector<size_t> order(p.inputs.size());
      for (size_t i = 0; i < order.size(); i++) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (p.ranks[a] != p.ranks[b]) return p.ranks[a] < p.ranks[b];
        return priorities[a] < priorities[b];
      });
      std::vector<mox_section*> sorted;
      for (size_t i : order) sorted.push_back(p.inputs[i]);
      p.inputs = sorted;
    }
    const mox_flags flags = flags_of[place];
    uint32_t alignment = 0;
    for (mox_section* s : p.inputs) alignment = std::max(alignment, s->alignment_power);
    char* name = static_cast<char*>(mox_alloc(output, p.name.size() + 1));
    if (name == nullptr) return false;
    memcpy(name, p.name.c_str(), p.name.size() + 1);
    // Group members keep their names, which other sections may share (".debug_types").
    mox_section* o = run.opts.relocatable ? mox_make_section_anyway_with_flags(output, name, flags)
                                          : mox_make_section_with_flags(output, name, flags);
    if (o == nullptr) {
      error("cannot make output section %s", name);
      return false;
    }
    o->alignment_power = alignment;
    if (flags & SEC_MERGE) o->entry_size = p.inputs[0]->entry_size;
    mox_section* first = p.inputs[0];
    if (!output->target->prepare_section_private_data(*first->owner, *first, *output, *o, info)) {
      return false;
    }
    for (mox_section* s : p.inputs) {
      mox_link_order* order = mox_append_link_order(output, o);
      if (order == nullptr) return false;
      order->type = MOX_LINK_ORDER_INDIRECT;
      order->u.indirect.section = s;
      s->output_section = o;
    }
  }
  return true;
}

// Gives each common symbol its place in the section its record names.
bool allocate_commons(link_run& run) {
  struct common {
    mox_link_hash_entry* entry;
    uint32_t power;
    size_t order;
  };
  std::vector<common> commons;
  mox_link_hash_traverse(
      run.info.hash,
      [](mox_link_hash_entry* h, void* data) {
        auto* list = static_cast<std::vector<common>*>(data);
        if (h->type == MOX_LINK_HASH_COMMON) {
          list->push_back({h, h->u.common.record->alignment_power, list->size()});
        }
        return true;
      },
      &commons);
  std::stable_sort(commons.begin(), commons.end(),
                   [](const common& a, const common& b) { return a.power > b.power; });
  for (const common& c : commons) {
    mox_link_hash_entry* h = c.entry;
    mox_section* s = h->u.common.record->section;
    mox_vma align = (1u << c.power) - 1;
    mox_vma value = (s->size + align) & ~align;
    s->size = value + h->u.common.size;
    if (s->alignment_power < c.power) s->alignment_power = c.power;
    s->flags |= SEC_ALLOC;
    s->flags &= ~SEC_COMMON;
    h->type = MOX_LINK_HASH_DEFINED;
    h->u.defined.section = s;
    h->u.defined.value = value;
  }
  return true;
}

// The page of the program's first load segment, and how far into it the first section
// starts unless the headers need more room (ARM pages are 0x8000 bytes).
constexpr mox_vma first_page = 0x8000;
constexpr mox_vma default_start_offset = 0x100;

// Where the first section goes. Asked once the output has all its sections (after the dynamic
// layout): the headers' size counts the program headers those sections bring.
mox_vma start_address(link_run& run) {
  if (run.opts.start_given) return run.opts.start;
  int32_t headers = run.output->target->header_size(*run.output, false);
  mox_vma room = headers > 0 ? static_cast<mox_vma>(headers) : 0;
  return first_page + std::max(default_start_offset, room);
}

void assign_addresses(link_run& run) {
  mox_vma address = run.opts.relocatable ? 0 : start_address(run);
  for (mox_section* o = run.output->first_section; o != nullptr; o = o->next) {
    mox_vma offset = 0;
    for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->type != MOX_LINK_ORDER_INDIRECT) continue;
      mox_section* s = p->u.indirect.section;
      // Link-made sections may have grown their alignment since placement (.dynbss).
      if (!(s->flags & SEC_EXCLUDE)) o->alignment_power = std::max(o->alignment_power, s->alignment_power);
      mox_vma align = (1u << s->alignment_power) - 1;
      offset = (offset + align) & ~align;
      mox_size size = (s->flags & SEC_EXCLUDE) ? 0 : s->size;
      s->output_offset = offset;
      p->offset = offset;
      p->size = size;
      offset += size;
    }
    o->size = offset;
    if (run.opts.relocatable || !(o->flags & SEC_ALLOC)) {
      o->vma = o->lma = 0;
      continue;
    }
    mox_vma align = (1u << o->alignment_power) - 1;
    address = (address + align) & ~align;
    o->vma = o->lma = address;
    o->address_set = 1;
    address += o->size;
  }
}

bool open_input(link_run& run, const char* path) {
  mox_descriptor* d = mox_open_for_reading(path, run.opts.target);
  if (d == nullptr) {
    error("%s: %s", path, mox_error_message(mox_get_error()));
    return false;
  }
  run.opened.push_back(d);
  if (mox_recognize(d, MOX_FORMAT_OBJECT)) {
    if (auto c = run.opts.library_classes.find(path); c != run.opts.library_classes.end()) {
      mox_elf_set_library_class(d, c->second);
    }
    chain_input(run, d);
    check_duplicates(run, d);
  } else if (mox_get_error() == MOX_ERROR_SYSTEM_CALL || !mox_recognize(d, MOX_FORMAT_ARCHIVE)) {
    // A file that could not be read is named with the reason, not taken for one of no format.
    if (mox_get_error() == MOX_ERROR_SYSTEM_CALL)
      error("%s: %s", path, mox_error_message(MOX_ERROR_SYSTEM_CALL));
    else
      error("%s: file format not recognized", path);
    return false;
  }
  if (!d->target->add_link_symbols(*d, &run.info)) {
    if (!link_failed) error("%s: %s", path, mox_error_message(mox_get_error()));
    return false;
  }
  return true;
}

// A static link's ".eh_frame_hdr", made in the first regular input as link-made sections are.
// A dynamic link has made its own with the dynamic sections.
bool make_eh_frame_header(link_run& run) {
  elf_link_table* table = elf_link_table_of(&run.info);
  if (table == nullptr || table->eh_info.header_section != nullptr) return true;
  mox_descriptor* owner = first_regular_input(run.info);
  if (owner == nullptr) return true;
  mox_section* s = mox_make_section_with_flags(
      owner, ".eh_frame_hdr",
      SEC_ALLOC | SEC_LOAD | SEC_READONLY | SEC_CONTENTS | SEC_IN_MEMORY | SEC_LINKER_CREATED);
  if (s == nullptr) {
    error("cannot make .eh_frame_hdr: %s", mox_error_message(mox_get_error()));
    return false;
  }
  s->alignment_power = 2;
  table->eh_info.header_section = s;
  return true;
}

// Writes the finished output's bytes into what the output's name leads to (a device, a pipe,
// the file behind a symbolic link), which keeps its place; nothing is created there. A regular
// file is emptied first, and emptied again when the copy fails or is interrupted, so that it
// never holds part of an output.
bool write_through(const char* temporary, const char* output, bool regular) {
  if (regular) register_emptied_file(output);
  int from = open(temporary, O_RDONLY | O_CLOEXEC);
  int to = from < 0 ? -1 : open(output, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  bool ok = to >= 0 && fstat(to, &st) == 0 && (!S_ISREG(st.st_mode) || ftruncate(to, 0) == 0) &&
            copy_descriptor_bytes(from, to);
  int saved = errno;
  if (to >= 0 && close(to) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (from >= 0) close(from);
  if (regular) {
    if (ok)
      forget_temporary(output);
    else if (int error_code = remove_temporary(output))
      report_left_behind(output, error_code);
  }
  if (!ok) error("%s: cannot write the output: %s", output, strerror(saved));
  return ok;
}

// Puts the finished output, written under the temporary name, in its place: a regular file at
// the name, or nothing there, gives way to it by renaming, with the mode of a relocatable
// object (0644) or of a program (0755) under the umask. A symbolic link, a device or a pipe is
// never replaced by a regular file: they get the bytes written through them.
bool deliver_output(link_run& run) {
  const char* output = run.opts.output;
  mox_output_place place = mox_look_at_output(output);
  if (mox_output_written_through(place)) {
    return write_through(run.temporary.c_str(), output,
                         place.leads_somewhere && S_ISREG(place.file.st_mode));
  }
  mode_t mask = umask(0);
  umask(mask);
  if (chmod(run.temporary.c_str(), (run.opts.relocatable ? 0644 : 0755) & ~mask) != 0) {
    error("%s: cannot set the output's mode: %s", output, strerror(errno));
    return false;
  }
  if (rename(run.temporary.c_str(), output) != 0) {
    error("%s: cannot rename the output", output);
    return false;
  }
  forget_temporary(run.temporary.c_str());
  run.temporary.clear();
  return true;
}

// Closes every input, newest first (members go with their archives), once the output no
// longer needs them; false, each failure named, when a close failed: an input that could not
// be closed is a failed read, and the link gives no output for it.
bool close_inputs(link_run& run) {
  bool closed = true;
  for (auto it = run.opened.rbegin(); it != run.opened.rend(); ++it) {
    std::string name = (*it)->file_name;
    if (!mox_close_without_writing(*it)) {
      error("%s: %s", name.c_str(), mox_error_message(mox_get_error()));
      closed = false;
    }
  }
  run.opened.clear();
  return closed;
}

bool link(link_run& run) {
  options& opts = run.opts;
  mox_link_info& info = run.info;

  // 1. The output, under a temporary name beside the real one; for one written through (a
  // link, a device), in the temporary-file directory. A pipe, FIFO or socket is refused before
  // anything is opened for writing, as the copy tool refuses it: a FIFO's open would wait.
  mox_output_place place = mox_look_at_output(opts.output);
  if (mox_output_without_positions(place)) {
    error("%s: %s", opts.output, strerror(ESPIPE));
    return false;
  }
  run.temporary = mox_output_written_through(place)
                      ? std::string(temp_directory()) + "mox-link.XXXXXX"
                      : std::string(opts.output) + ".XXXXXX";
  int fd;
  {
    // Made and registered as one step: a signal in between would leave it behind.
    signal_hold hold;
    fd = mkstemp(run.temporary.data());
    if (fd >= 0) register_temporary_file(run.temporary.c_str());
  }
  if (fd < 0) {
    error("%s: cannot create a temporary file", opts.output);
    run.temporary.clear();
    return false;
  }
  // The output carries its real name (for messages) while it is written to the temporary.
  run.output = mox_open_fd_for_writing(opts.output, opts.target, fd);
  if (run.output == nullptr) close(fd);  // a failed open leaves the descriptor to us
  if (run.output == nullptr || !mox_init_format(run.output, MOX_FORMAT_OBJECT)) {
    error("%s: %s", opts.output, mox_error_message(mox_get_error()));
    return false;
  }
  mox_descriptor* output = run.output;
  mox_flags flags = opts.relocatable ? FILE_HAS_RELOCS : FILE_EXECUTABLE | FILE_DEMAND_PAGED;
  if (opts.shared) flags = FILE_DEMAND_PAGED;
  mox_set_file_flags(output, flags);
  output->target->set_architecture(*output, MOX_ARCH_ARM, 0);

  // 2. Tables and settings.
  info.relocatable = opts.relocatable;
  info.strip = MOX_STRIP_NONE;
  info.discard = MOX_DISCARD_SEC_MERGE;
  info.callbacks = &callbacks;
  info.output = output;
  info.hash = output->target->new_link_table(*output);
  if (info.hash == nullptr) {
    error("cannot make the link table: %s", mox_error_message(mox_get_error()));
    return false;
  }
  if (elf_link_settings* settings = mox_elf_link_settings_of(&info); settings != nullptr) {
    if (opts.shared) settings->output = ELF_LINK_OUTPUT_SHARED;
    if (opts.version_script != nullptr) {
      std::string text;
      if (int failure = read_file(opts.version_script, &text); failure != 0) {
        error("%s: cannot read the version script: %s", opts.version_script, strerror(failure));
        return false;
      }
      if (!parse_version_script(text, run.script)) {
        error("%s: cannot read the version script", opts.version_script);
        return false;
      }
      settings->version_script = run.script.head;
    }
  }
  mox_elf32_arm_set_link_options(&info, false, "rel", opts.fix_v4bx, opts.blx);
  run.chain_tail = &info.input_descriptors;
  // A program's entry symbol is wanted as if an input referred to it: an archive member that
  // defines it comes in.
  if (!opts.relocatable && !opts.shared && !mox_elf_link_add_reference(&info, opts.entry)) {
    error("%s: %s", opts.entry, mox_error_message(mox_get_error()));
    return false;
  }

  // 3. Inputs.
  for (const char* path : opts.inputs) {
    if (!open_input(run, path)) return false;
  }
  if (link_failed) return false;
  if (opts.eh_frame_hdr && !opts.relocatable && !make_eh_frame_header(run)) return false;

  // 4. Private data.
  for (mox_descriptor* d = info.input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!output->target->merge_private_file_data(*d, *output)) {
      error("failed to merge target specific data of file %s", file_name(d));
      return false;
    }
  }

  // 5. Relocation scan.
  if (!mox_elf_link_scan_relocs(&info)) {
    error("relocation scan failed: %s", mox_error_message(mox_get_error()));
    return false;
  }

  // 6. Glue sections in the first regular input.
  mox_descriptor* owner = first_regular_input(info);
  if (owner != nullptr && (!mox_elf32_arm_choose_glue_owner(owner, &info) ||
                           !mox_elf32_arm_create_glue_sections(owner, &info))) {
    error("cannot make the interworking glue sections");
    return false;
  }

  std::string map_text = default_map;
  if (opts.map != nullptr) {
    if (int failure = read_file(opts.map, &map_text); failure != 0) {
      error("%s: cannot read the placement map: %s", opts.map, strerror(failure));
      return false;
    }
  }
  std::vector<map_line> map = parse_map(map_text);

  // 7. Collection, with the entry symbol's section and the map's roots kept.
  if (opts.gc) {
    mox_link_hash_entry* entry = mox_link_hash_lookup(info.hash, opts.entry, false, false, true);
    if (entry != nullptr &&
        (entry->type == MOX_LINK_HASH_DEFINED || entry->type == MOX_LINK_HASH_DEFINED_WEAK)) {
      entry->u.defined.section->flags |= SEC_KEEP;
    }
    for (mox_descriptor* d = info.input_descriptors; d != nullptr; d = d->next_link_input) {
      for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
        for (const map_line& line : map) {
          for (const map_pattern& p : line.patterns) {
            if (p.keep && pattern_matches(p.text, s)) s->flags |= SEC_KEEP;
          }
        }
      }
    }
    if (!output->target->drop_unused_sections(*output, &info)) {
      error("section collection failed: %s", mox_error_message(mox_get_error()));
      return false;
    }
  }

  // 8-9. Commons, then placement.
  if (!opts.relocatable && !allocate_commons(run)) return false;
  if (!place_sections(run, map)) return false;

  // 10. Mergeable sections.
  if (!opts.relocatable && !output->target->merge_mergeable_sections(*output, &info)) {
    error("merging sections failed: %s", mox_error_message(mox_get_error()));
    return false;
  }

  // 11. Interworking.
  for (mox_descriptor* d = info.input_descriptors; d != nullptr; d = d->next_link_input) {
    if (!is_elf_regular_input(d)) continue;
    if (!mox_elf32_arm_process_before_allocation(d, &info, opts.be8)) return false;
  }
  if (!mox_elf32_arm_allocate_glue_contents(&info)) {
    error("cannot allocate the interworking glue");
    return false;
  }

  // 12. Dynamic layout and editing.
  if (!opts.relocatable) {
    mox_section* interp = nullptr;
    if (!mox_elf_link_layout_dynamic(output, opts.soname, nullptr, nullptr, nullptr, &info,
                                     &interp, nullptr)) {
      error("dynamic layout failed: %s", mox_error_message(mox_get_error()));
      return false;
    }
    // A dynamic link's layout has asked already; asking again changes nothing.
    if (opts.eh_frame_hdr) _mox_elf_eh_frame_header_needed(&info);
    mox_elf_drop_discarded_info(output, &info);
    // Output sections the layout emptied go before the dynamic symbols are numbered, so no
    // section symbol of .dynsym names a section the output leaves out.
    drop_empty_output_sections(output);
    if (!mox_elf_size_dynsym_hash_dynstr(output, &info)) {
      error("sizing dynamic sections failed: %s", mox_error_message(mox_get_error()));
      return false;
    }
  }

  // 13. Addresses and the entry point.
  assign_addresses(run);
  if (!opts.relocatable && !opts.shared) {
    mox_vma entry;
    if (!mox_elf32_arm_entry_address(&info, opts.entry, &entry)) {
      error("cannot find entry symbol %s", opts.entry);
      return false;
    }
    mox_set_start_address(output, entry);
  }
  if (link_failed) return false;

  // 14. The final link.
  if (!output->target->write_linked_output(*output, &info)) {
    if (!link_failed) error("%s: %s", opts.output, mox_error_message(mox_get_error()));
    return false;
  }
  if (link_failed) return false;
  // Closing writes the output. A close that failed may leave the descriptor allocated (its
  // contents could not be written): release then gives it back; otherwise it is gone.
  mox_descriptor_ptr closing(run.output);
  run.output = nullptr;
  if (!mox_close(closing)) {
    error("%s: %s", opts.output, mox_error_message(mox_get_error()));
    run.output = closing.release();
    return false;
  }
  if (!close_inputs(run)) return false;
  return deliver_output(run);
}

void release(link_run& run) {
  if (run.output != nullptr) {
    // An abandoned output still gives back what its format holds.
    if (run.output->format == MOX_FORMAT_OBJECT) run.output->target->release_format_data(*run.output);
    mox_close_without_writing(run.output);
  }
  if (!run.temporary.empty()) {
    if (int error_code = remove_temporary(run.temporary.c_str()))
      report_left_behind(run.temporary.c_str(), error_code);
  }
  // Members go with their archives; close what was opened, newest first.
  for (auto it = run.opened.rbegin(); it != run.opened.rend(); ++it) {
    mox_close_without_writing(*it);
  }
  if (run.info.hash != nullptr) _mox_elf_free_link_table(run.info.hash);
  mox_already_linked_table_free();
}

// The usage text: on standard output when asked for, on standard error after a mistake.
void usage(FILE* to) {
  if (!quiet) {
    fputs("usage: mox-link [--relocatable | --shared] [--be8] [--blx] [--fix-v4bx]\n"
          "                [--gc-sections] [--start ADDRESS] [--entry SYMBOL] [--map FILE]\n"
          "                [--target NAME] [--soname NAME] [--version-script FILE]\n"
          "                [--eh-frame-hdr]\n"
          "                [--needed-when-used FILE] [--never-needed FILE] [--quiet] [--help]\n"
          "                -o OUTPUT INPUT...\n",
          to);
  }
}

void quiet_handler(const char*, ...) {}

}  // namespace

int mox_link_main(int argc, char** argv) {
  mox_library_init();
  link_failed = false;
  quiet = false;
  reported_undefined.clear();
  link_run run;
  const option long_options[] = {
      {"relocatable", no_argument, nullptr, 'r'}, {"shared", no_argument, nullptr, 's'},
      {"be8", no_argument, nullptr, '8'},         {"blx", no_argument, nullptr, 'x'},
      {"gc-sections", no_argument, nullptr, 'g'}, {"start", required_argument, nullptr, 'S'},
      {"entry", required_argument, nullptr, 'e'}, {"map", required_argument, nullptr, 'm'},
      {"target", required_argument, nullptr, 't'}, {"quiet", no_argument, nullptr, 'q'},
      {"soname", required_argument, nullptr, 'n'},
      {"version-script", required_argument, nullptr, 'V'},
      {"eh-frame-hdr", no_argument, nullptr, 'H'},
      {"needed-when-used", required_argument, nullptr, 'W'},
      {"never-needed", required_argument, nullptr, 'N'},
      {"fix-v4bx", no_argument, nullptr, '4'},   {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  optind = 0;  // a fresh scan, also when called more than once in a process
  int c;
  while ((c = getopt_long(argc, argv, "o:", long_options, nullptr)) != -1) {
    switch (c) {
      case 'o': run.opts.output = optarg; break;
      case 'r': run.opts.relocatable = true; break;
      case 's': run.opts.shared = true; break;
      case '8': run.opts.be8 = true; break;
      case 'x': run.opts.blx = true; break;
      case '4': run.opts.fix_v4bx = true; break;
      case 'g': run.opts.gc = true; break;
      case 'S':
        run.opts.start = static_cast<mox_vma>(strtoul(optarg, nullptr, 0));
        run.opts.start_given = true;
        break;
      case 'e': run.opts.entry = optarg; break;
      case 'm': run.opts.map = optarg; break;
      case 't': run.opts.target = optarg; break;
      case 'n': run.opts.soname = optarg; break;
      case 'V': run.opts.version_script = optarg; break;
      case 'H': run.opts.eh_frame_hdr = true; break;
      case 'W': run.opts.library_classes[optarg] = MOX_ELF_LIBRARY_NEEDED_WHEN_USED; break;
      case 'N': run.opts.library_classes[optarg] = MOX_ELF_LIBRARY_NEVER_NEEDED; break;
      case 'q': quiet = true; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return 2;
    }
  }
  for (int i = optind; i < argc; i++) run.opts.inputs.push_back(argv[i]);
  if (run.opts.output == nullptr || run.opts.inputs.empty()) {
    usage(stderr);
    return 2;
  }
  mox_error_handler_type previous = mox_get_error_handler();
  if (quiet) mox_set_error_handler(quiet_handler);
  current = &run;
  bool ok = link(run);
  release(run);
  current = nullptr;
  mox_set_error_handler(previous);
  return ok && !link_failed ? 0 : 1;
}

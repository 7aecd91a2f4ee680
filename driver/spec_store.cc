// Spec store: named specs in a list (newest first) with an index by name, and the built-in
// texts installed when the store is first used.
#include "driver/spec_store.h"

#include <cstring>
#include <unordered_map>

#include "driver/driver_state.h"
#include "driver/messages.h"
#include "kpl_config.h"

// Keeps named spec texts as records in a list and finds them through a hash map of list iterators,
// so the two must change together. install_builtin_specs fills an empty store from two tables,
// adjusts some of the texts and sets the link command, which is held outside the list. spec_value
// and define_spec trigger that fill themselves; lookup_spec does not, and finds nothing before it
// has run. define_spec changes an existing record in place or adds a new one at the front.
std::list<spec_record> spec_list;
std::string link_command_spec;
// True once a link command is set, by a specs file or by install_builtin_specs. The install step
// tests it, so a command read before the built-ins arrive is kept.
bool have_link_command = false;

namespace {

// Holds iterators into spec_list. List nodes do not move when others are added, so entries stay
// valid until the list is cleared.
std::unordered_map<std::string, std::list<spec_record>::iterator> spec_index;

struct builtin_spec {
  const char* name;
  const char* value;
};

// The -march= and -mcpu= mappings of the target's architecture macros.
const char cpp_cpu_arch_text[] =
    "%{march=arm2:-D__ARM_ARCH_2__} %{march=arm250:-D__ARM_ARCH_2__} %{march=arm3:-D__ARM_ARCH_2__} "
    "%{march=armv2:-D__ARM_ARCH_2__} %{march=armv2a:-D__ARM_ARCH_2__} "
    "%{march=arm6:-D__ARM_ARCH_3__} %{march=arm600:-D__ARM_ARCH_3__} %{march=arm610:-D__ARM_ARCH_3__} "
    "%{march=arm7:-D__ARM_ARCH_3__} %{march=arm700:-D__ARM_ARCH_3__} %{march=arm710:-D__ARM_ARCH_3__} "
    "%{march=arm720:-D__ARM_ARCH_3__} %{march=arm7100:-D__ARM_ARCH_3__} %{march=arm7500:-D__ARM_ARCH_3__} "
    "%{march=arm7500fe:-D__ARM_ARCH_3__} %{march=armv3:-D__ARM_ARCH_3__} "
    "%{march=arm7m:-D__ARM_ARCH_3M__} %{march=arm7dm:-D__ARM_ARCH_3M__} %{march=arm7dmi:-D__ARM_ARCH_3M__} "
    "%{march=armv3m:-D__ARM_ARCH_3M__} "
    "%{march=arm7tdmi:-D__ARM_ARCH_4T__} %{march=arm9:-D__ARM_ARCH_4T__} %{march=arm920t:-D__ARM_ARCH_4T__} "
    "%{march=arm9tdmi:-D__ARM_ARCH_4T__} %{march=armv4t:-D__ARM_ARCH_4T__} "
    "%{march=arm8:-D__ARM_ARCH_4__} %{march=arm810:-D__ARM_ARCH_4__} %{march=arm920:-D__ARM_ARCH_4__} "
    "%{march=strongarm:-D__ARM_ARCH_4__} %{march=strongarm110:-D__ARM_ARCH_4__} "
    "%{march=strongarm1100:-D__ARM_ARCH_4__} %{march=armv4:-D__ARM_ARCH_4__} "
    "%{march=xscale:-D__ARM_ARCH_5TE__ -D__XSCALE__} "
    "%{march=ep9312:-D__ARM_ARCH_4T__ -D__MAVERICK__} "
    "%{march=armv5:-D__ARM_ARCH_5__} %{march=armv5t:-D__ARM_ARCH_5T__} "
    "%{march=armv5e:-D__ARM_ARCH_5E__} %{march=armv5te:-D__ARM_ARCH_5TE__} "
    "%{!march=*:"
    "%{mcpu=arm2:-D__ARM_ARCH_2__} %{mcpu=arm250:-D__ARM_ARCH_2__} %{mcpu=arm3:-D__ARM_ARCH_2__} "
    "%{mcpu=arm6:-D__ARM_ARCH_3__} %{mcpu=arm600:-D__ARM_ARCH_3__} %{mcpu=arm610:-D__ARM_ARCH_3__} "
    "%{mcpu=arm7:-D__ARM_ARCH_3__} %{mcpu=arm700:-D__ARM_ARCH_3__} %{mcpu=arm710:-D__ARM_ARCH_3__} "
    "%{mcpu=arm720:-D__ARM_ARCH_3__} %{mcpu=arm7100:-D__ARM_ARCH_3__} %{mcpu=arm7500:-D__ARM_ARCH_3__} "
    "%{mcpu=arm7500fe:-D__ARM_ARCH_3__} "
    "%{mcpu=arm7m:-D__ARM_ARCH_3M__} %{mcpu=arm7dm:-D__ARM_ARCH_3M__} %{mcpu=arm7dmi:-D__ARM_ARCH_3M__} "
    "%{mcpu=arm7tdmi:-D__ARM_ARCH_4T__} %{mcpu=arm9:-D__ARM_ARCH_4T__} %{mcpu=arm920t:-D__ARM_ARCH_4T__} "
    "%{mcpu=arm9tdmi:-D__ARM_ARCH_4T__} "
    "%{mcpu=arm8:-D__ARM_ARCH_4__} %{mcpu=arm810:-D__ARM_ARCH_4__} %{mcpu=arm920:-D__ARM_ARCH_4__} "
    "%{mcpu=strongarm:-D__ARM_ARCH_4__} %{mcpu=strongarm110:-D__ARM_ARCH_4__} "
    "%{mcpu=strongarm1100:-D__ARM_ARCH_4__} "
    "%{mcpu=xscale:-D__ARM_ARCH_5TE__ -D__XSCALE__} "
    "%{mcpu=ep9312:-D__ARM_ARCH_4T__ -D__MAVERICK__} "
    "%{mcpu=iwmmxt:-D__ARM_ARCH_5TE__ -D__XSCALE__ -D__IWMMXT__} "
    "%{!mcpu*:%(cpp_cpu_arch_default)}}";

// Pieces that the static_specs texts pull in by name: asm refers to the two subtarget asm entries,
// cpp to cpp_cpu_arch and subtarget_cpp_spec. cpp_cpu_arch in turn falls back to
// cpp_cpu_arch_default when neither -march= nor -mcpu= is given.
const builtin_spec target_specs[] = {
    {"cpp_cpu_arch", cpp_cpu_arch_text},
    {"cpp_cpu_arch_default", "-D__ARM_ARCH_3__"},
    {"subtarget_cpp_spec",
     "%{posix:-D_POSIX_SOURCE} %{fPIC|fPIE:-D__PIC__ -D__pic__} %{fpic|fpie:-D__PIC__ -D__pic__}"},
    {"subtarget_extra_asm_spec", ""},
    {"subtarget_asm_float_spec", "%{mapcs-float:-mfloat} %{msoft-float:-mfpu=softfpa}"},
};

// Appended after target_specs in this order. The version, asm_debug, libkpl and link entries are
// only starting texts: install_builtin_specs replaces or extends them once the records exist.
const builtin_spec static_specs[] = {
    {"asm",
     "%{mbig-endian:-EB} %{mlittle-endian:-EL} %{mcpu=*:-mcpu=%*} %{march=*:-march=%*} "
     "%{mapcs-*:-mapcs-%*} %(subtarget_asm_float_spec) %{mthumb-interwork:-mthumb-interwork} "
     "%(subtarget_extra_asm_spec)"},
    {"asm_debug", ""},
    {"asm_final", ""},
    {"asm_options", "%a %Y %{c:%W{o*}%{!o*:-o %w%b%O}}%{!c:-o %d%w%u%O}"},
    {"invoke_kasm", "%{!S:-o %|.s |\n kasm %(asm_options) %m.s %A }"},
    {"cpp",
     "%(cpp_cpu_arch) %(subtarget_cpp_spec)\t\t\t%{mapcs-32:%{mapcs-26:\t\t\t\t\t\t\t\t"
     "%e-mapcs-26 and -mapcs-32 may not be used together}}\t\t%{msoft-float:%{mhard-float:"
     "\t\t\t\t\t\t\t%e-msoft-float and -mhard_float may not be used together}}\t"
     "%{mbig-endian:%{mlittle-endian:\t\t\t\t\t\t\t%e-mbig-endian and -mlittle-endian may not be "
     "used together}}"},
    {"cpp_options",
     "%(cpp_unique_options) %1 %{m*} %{std*} %{ansi} %{W*&pedantic*} %{w} %{f*} "
     "%{g*:%{!g0:%{!fno-working-directory:-fworking-directory}}} %{O*} %{undef}"},
    {"cpp_debug_options", "%{d*}"},
    {"cpp_unique_options",
     "%{C|CC:%{!E:%eKPL does not support -C or -CC without -E}} %{!Q:-quiet} %{nostdinc*} %{C} "
     "%{CC} %{v} %{I*} %{P} %I %{MD:-MD %{!o:%b.d}%{o*:%.d%*}} %{MMD:-MMD %{!o:%b.d}%{o*:%.d%*}} "
     "%{M} %{MM} %{MF*} %{MG} %{MP} %{MQ*} %{MT*} %{!E:%{!M:%{!MM:%{MD|MMD:%{o*:-MQ %*}}}}} "
     "%{trigraphs} %{remap} %{g3:-dD} %{H} %C %{D*&U*&A*} %{i*} %Z %i %{E|M|MM:%W{o*}}"},
    {"trad_capable_cpp", "kcomp -E %{traditional|ftraditional|traditional-cpp:-traditional-cpp}"},
    {"kcomp", "%{profile:-p}"},
    {"kcomp_options",
     "%{pg:%{fomit-frame-pointer:%e-pg and -fomit-frame-pointer are incompatible}} %1 "
     "%{!Q:-quiet} -dumpbase %B %{d*} %{m*} %{a*} "
     "%{c|S:%{o*:-auxbase-strip %*}%{!o*:-auxbase %b}}%{!c:%{!S:-auxbase %b}} %{g*} %{O*} "
     "%{W*&pedantic*} %{w} %{std*} %{ansi} %{v:-version} %{pg:-p} %{p} %{f*} %{undef} "
     "%{Qn:-fno-ident} %{--help:--help} %{--target-help:--target-help} "
     "%{!fsyntax-only:%{S:%W{o*}%{!o*:-o %b.s}}} %{fsyntax-only:-o %j} %{-param*}"},
    {"kcompxx", ""},
    {"link_kpl_c_sequence", "%{static:--start-group} %G %L %{static:--end-group}%{!static:%G}"},
    {"endfile", "%{!shared:crtend.o%s} %{shared:crtendS.o%s} crtn.o%s"},
    {"link",
     "%{h*} %{version:-v}    %{b} %{Wl,*:%*}    %{static:-Bstatic}    %{shared:-shared}    "
     "%{symbolic:-Bsymbolic}    %{rdynamic:-export-dynamic}    "
     "%{!dynamic-linker:-dynamic-linker /lib/ld-uClibc.so.0}    -X    %{mbig-endian:-EB} "
     "%{mlittle-endian:-EL} -m armelfb_linux -p"},
    {"lib",
     "%{pthread:-lpthread}    %{shared:-lc}    %{!shared:%{profile:-lc_p}%{!profile:-lc}}"},
    {"libkpl", "%{msoft-float:-lfloat} -lkpl"},
    {"startfile",
     "%{!shared:      %{pg:gcrt1.o%s} %{!pg:%{p:gcrt1.o%s} \t\t       %{!p:%{profile:gcrt1.o%s} "
     "\t\t\t %{!profile:crt1.o%s}}}}    crti.o%s %{!shared:crtbegin.o%s} %{shared:crtbeginS.o%s}"},
    {"switches_need_spaces", ""},
    {"cross_compile", "1"},
    {"version", ""},   // filled from the build-time version text
    {"multilib", ". ;"},
    {"multilib_defaults", "marm mbig-endian mhard-float mapcs-32 mno-thumb-interwork"},
    {"multilib_extra", ""},
    {"multilib_matches", ""},
    {"multilib_exclusions", ""},
    {"multilib_options", ""},
    {"linker", "kwrap"},
    {"link_libkpl", "%D"},
    {"md_exec_prefix", ""},
    {"md_startfile_prefix", ""},
    {"md_startfile_prefix_1", ""},
    {"startfile_prefix_spec", ""},
    {"sysroot_suffix_spec", ""},
    {"sysroot_hdrs_suffix_spec", ""},
};

// Appends at the end, so built-ins keep their table order behind whatever define_spec later puts
// at the front.
void push_back_spec(const char* name, const std::string& value) {
  spec_record r;
  r.name = name;
  r.value = value;
  r.name_len = r.name.size();
  spec_list.push_back(std::move(r));
  auto it = std::prev(spec_list.end());
  // Set only after the record is in its list node; taken before the move, the address would be
  // that of the local r and would dangle on return.
  it->value_ptr = &it->value;
  spec_index[it->name] = it;
}

// Cuts the version text at its first space; a text without a space is used whole.
std::string version_first_word() {
  std::string v = KPL_VERSION;
  size_t sp = v.find(' ');
  return sp == std::string::npos ? v : v.substr(0, sp);
}

// Replaces "-lkpl..." and "libkpl.a%s..." words of the libkpl spec with the full choice
// between the static and shared companion library.
std::string rewrite_libkpl(const std::string& value) {
  std::string out;
  const char* p = value.c_str();
  bool at_word_start = true;
  while (*p) {
    // Only the start of the text or the position after a space counts as a word start. In
    // "%{msoft-float:-lfloat} -lkpl" the last word is replaced, and everything before it is copied
    // character by character.
    if (at_word_start && std::strncmp(p, "-lkpl", 5) == 0) {
      append_libkpl_spec(out, "-lkpl_s%M", "-lkpl", "-lkpl_eh");
      p += 5;
      at_word_start = false;
      continue;
    }
    if (at_word_start && std::strncmp(p, "libkpl.a%s", 10) == 0) {
      append_libkpl_spec(out, "-lkpl_s%M", "libkpl.a%s", "libkpl_eh.a%s");
      p += 10;
      at_word_start = false;
      continue;
    }
    at_word_start = (*p == ' ');
    out += *p++;
  }
  return out;
}

}  // namespace

// An empty list is the sign that nothing is installed yet, the same test install_builtin_specs
// uses.
bool specs_installed() { return !spec_list.empty(); }

void reset_spec_store() {
  spec_index.clear();
  spec_list.clear();
  link_command_spec.clear();
  // Must be cleared before the install below, which otherwise would leave the link command empty.
  have_link_command = false;
  // Verbose output is switched off for the reinstall so that the "Using built-in specs" notice is
  // not printed, then put back.
  bool verbose = driver.verbose_flag;
  driver.verbose_flag = false;
  install_builtin_specs();
  driver.verbose_flag = verbose;
}

void append_libkpl_spec(std::string& buffer, const char* shared_name, const char* static_name,
                        const char* eh_name) {
  // With -static or -static-libkpl the text yields the static library and the eh library. With
  // neither of these nor -shared-libkpl it yields the static library, then the shared one between
  // --as-needed and --no-as-needed, so the linker records that dependency only if it is used. With
  // -shared-libkpl it yields the shared library, plus the static one unless -shared is given.
  buffer += "%{static|static-libkpl:";
  buffer += static_name;
  buffer += " ";
  buffer += eh_name;
  buffer += "}%{!static:%{!static-libkpl:%{!shared-libkpl:";
  buffer += static_name;
  buffer += " --as-needed ";
  buffer += shared_name;
  buffer += " --no-as-needed}%{shared-libkpl:";
  buffer += shared_name;
  buffer += "%{!shared: ";
  buffer += static_name;
  // Closes four open braces, innermost first: !shared, shared-libkpl, !static-libkpl and !static.
  buffer += "}}}}";
}

void install_builtin_specs() {
  // Makes repeated calls harmless and also ends the recursion: spec_value below calls this
  // function again, and by then the list is filled. The tables must therefore be pushed before the
  // first spec_value call.
  if (!spec_list.empty()) return;
  if (driver.verbose_flag) print_notice("Using built-in specs.\n");
  for (const builtin_spec& s : target_specs) push_back_spec(s.name, s.value);
  for (const builtin_spec& s : static_specs) push_back_spec(s.name, s.value);
  spec_value("version") = version_first_word();
  // A -gstabs switch selects --gstabs; any other -g switch selects --gdwarf2; with no -g switch
  // the result is empty.
  spec_value("asm_debug") = "%{gstabs*:--gstabs}%{!gstabs*:%{g*:--gdwarf2}}";
  // Turns the plain -lkpl of the table into the static or shared choice built by
  // append_libkpl_spec.
  spec_value("libkpl") = rewrite_libkpl(spec_value("libkpl"));
  spec_value("link") = "%{!static:--eh-frame-hdr} " + spec_value("link");
  if (!have_link_command) {
    // The six nested conditions make the whole command vanish under -fsyntax-only, -c, -M, -MM, -E
    // or -S, so no link is run for them. The six closing braces at the end match them.
    link_command_spec =
        "%{!fsyntax-only:%{!c:%{!M:%{!MM:%{!E:%{!S:    %(linker) %l %{pie:-pie} %X %{o*} %{A} "
        "%{d} %{e*} %{m} %{N} %{n} %{r}    %{s} %{t} %{u*} %{x} %{z} %{Z} "
        "%{!A:%{!nostdlib:%{!nostartfiles:%S}}}    %{static:} %{L*} %(link_libkpl) %o "
        "%{fprofile-arcs|fprofile-generate:-ltally}    "
        "%{!nostdlib:%{!nodefaultlibs:%(link_kpl_c_sequence)}}    "
        "%{!A:%{!nostdlib:%{!nostartfiles:%E}}} %{T*} }}}}}}";
    have_link_command = true;
  }
}

// Takes a length, so the name may be a slice of a longer text. The pointer refers to the stored
// string itself: a later define_spec of that name changes what it shows, and reset_spec_store
// invalidates it.
const std::string* lookup_spec(const char* name, size_t length) {
  auto it = spec_index.find(std::string(name, length));
  if (it == spec_index.end()) return nullptr;
  return it->second->value_ptr;
}

std::string& spec_value(const char* name) {
  install_builtin_specs();
  auto it = spec_index.find(name);
  // An unknown name here is an error in the driver, not in user input, so it aborts where
  // lookup_spec would return null.
  if (it == spec_index.end()) internal_abort();
  return *it->second->value_ptr;
}

void define_spec(const std::string& name, const std::string& value) {
  // Must come before any insertion. If a new record went into an empty list, the later install
  // would see a filled store and skip the built-ins.
  install_builtin_specs();
  auto found = spec_index.find(name);
  std::list<spec_record>::iterator it;
  if (found == spec_index.end()) {
    spec_record r;
    r.name = name;
    r.name_len = name.size();
    spec_list.push_front(std::move(r));
    it = spec_list.begin();
    it->value_ptr = &it->value;
    spec_index[it->name] = it;
  } else {
    it = found->second;
  }
  std::string& current = *it->value_ptr;
  // A "+" followed by whitespace appends, and the whitespace stays as separator: "+ -lm" on "-lc"
  // gives "-lc -lm". A "+" followed by anything else is ordinary text and replaces the value. For
  // a new name the old value is empty, so appending just stores the rest.
  if (value.size() >= 2 && value[0] == '+' &&
      (value[1] == ' ' || value[1] == '\t' || value[1] == '\n')) {
    current += value.substr(1);
  } else {
    current = value;
  }
  it->allocated = true;
}

// Copies the text to the new name and leaves the old record in the store with an empty value, so
// lookups of the old name still succeed. The old name must exist, or at() throws, and must differ
// from the new one, or the text would be lost.
void rename_spec(const std::string& old_name, const std::string& new_name) {
  std::string value = *spec_index.at(old_name)->value_ptr;
  define_spec(new_name, value);
  *spec_index.at(old_name)->value_ptr = "";
}

// The copy mode's command line: options into the option state, then one input copied to
// one output or in place.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/section.h"
#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/common/version_banner.h"
#include "questry/common/vma_argument.h"
#include "questry/recast/command_line.h"
#include "questry/recast/format_settings.h"
#include "questry/recast/options.h"
#include "questry/recast/output_files.h"
#include "questry/recast/redefinitions.h"
#include "questry/recast/section_options.h"
#include "questry/recast/symbol_lists.h"
#include "questry/recast/usage.h"
#include "support/alloc.h"

namespace {

// Turns the copy mode's arguments into shared option state and then runs a single copy. The option
// loop in copy_mode_main stores plain settings directly and hands structured arguments to helpers,
// which split them and fill the section, rename and added-section lists that the copy engine later
// walks. Checks that involve two options wait until the loop has ended, since options may come in
// any order. The copy marks the section records it uses, so the warnings about unused ones must
// come after it. Long options without a letter get codes from 150 up, clear of the ASCII letters
// that the short options return.
enum : int {
  OPTION_ADD_SECTION = 150,
  OPTION_CHANGE_ADDRESSES,
  OPTION_CHANGE_LEADING_CHAR,
  OPTION_CHANGE_START,
  OPTION_CHANGE_SECTION_ADDRESS,
  OPTION_CHANGE_SECTION_LMA,
  OPTION_CHANGE_SECTION_VMA,
  OPTION_CHANGE_WARNINGS,
  OPTION_DEBUGGING,
  OPTION_GAP_FILL,
  OPTION_NO_CHANGE_WARNINGS,
  OPTION_PAD_TO,
  OPTION_REMOVE_LEADING_CHAR,
  OPTION_SET_SECTION_FLAGS,
  OPTION_SET_START,
  OPTION_STRIP_UNNEEDED,
  OPTION_WEAKEN,
  OPTION_REDEFINE_SYM,
  OPTION_REDEFINE_SYMS,
  OPTION_SREC_LEN,
  OPTION_SREC_FORCES3,
  OPTION_STRIP_SYMBOLS,
  OPTION_STRIP_UNNEEDED_SYMBOL,
  OPTION_STRIP_UNNEEDED_SYMBOLS,
  OPTION_KEEP_SYMBOLS,
  OPTION_LOCALIZE_SYMBOLS,
  OPTION_GLOBALIZE_SYMBOL,
  OPTION_GLOBALIZE_SYMBOLS,
  OPTION_KEEPGLOBAL_SYMBOLS,
  OPTION_WEAKEN_SYMBOLS,
  OPTION_RENAME_SECTION,
  OPTION_ALT_MACH_CODE,
  OPTION_PREFIX_SYMBOLS,
  OPTION_PREFIX_SECTIONS,
  OPTION_PREFIX_ALLOC_SECTIONS,
  OPTION_FORMATS_INFO,
  OPTION_ADD_DEBUGLINK,
  OPTION_ONLY_KEEP_DEBUG,
  OPTION_KEEP_FILE_SYMBOLS,
  OPTION_READONLY_TEXT,
  OPTION_WRITABLE_TEXT,
  OPTION_PURE,
  OPTION_IMPURE,
};
// Pins the numbering: 43 codes starting at 150 end at 192. Adding or removing a code stops the
// build until this number is changed too.
static_assert(OPTION_IMPURE == 192);

// The flag pointers are null, so getopt_long returns the fourth field as the option code. Names
// that share a code are synonyms: adjust-vma and change-addresses run the same case, as do format
// and target with -F. The loop tells them apart no further, so a new synonym needs just a row
// here. The all-zero row ends the table and must stay last.
const struct option copy_options[] = {
    {"add-oxa-debuglink", required_argument, nullptr, OPTION_ADD_DEBUGLINK},
    {"add-section", required_argument, nullptr, OPTION_ADD_SECTION},
    {"adjust-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"adjust-vma", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"adjust-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"adjust-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"alt-machine-code", required_argument, nullptr, OPTION_ALT_MACH_CODE},
    {"binary-architecture", required_argument, nullptr, 'B'},
    {"byte", required_argument, nullptr, 'b'},
    {"change-addresses", required_argument, nullptr, OPTION_CHANGE_ADDRESSES},
    {"change-leading-char", no_argument, nullptr, OPTION_CHANGE_LEADING_CHAR},
    {"change-section-address", required_argument, nullptr, OPTION_CHANGE_SECTION_ADDRESS},
    {"change-section-lma", required_argument, nullptr, OPTION_CHANGE_SECTION_LMA},
    {"change-section-vma", required_argument, nullptr, OPTION_CHANGE_SECTION_VMA},
    {"change-start", required_argument, nullptr, OPTION_CHANGE_START},
    {"change-warnings", no_argument, nullptr, OPTION_CHANGE_WARNINGS},
    {"debugging", no_argument, nullptr, OPTION_DEBUGGING},
    {"discard-all", no_argument, nullptr, 'x'},
    {"discard-locals", no_argument, nullptr, 'X'},
    {"format", required_argument, nullptr, 'F'},
    {"gap-fill", required_argument, nullptr, OPTION_GAP_FILL},
    {"globalize-symbol", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOL},
    {"globalize-symbols", required_argument, nullptr, OPTION_GLOBALIZE_SYMBOLS},
    {"help", no_argument, nullptr, 'h'},
    {"impure", no_argument, nullptr, OPTION_IMPURE},
    {"info", no_argument, nullptr, OPTION_FORMATS_INFO},
    {"input-format", required_argument, nullptr, 'I'},
    {"input-target", required_argument, nullptr, 'I'},
    {"interleave", required_argument, nullptr, 'i'},
    {"keep-file-symbols", no_argument, nullptr, OPTION_KEEP_FILE_SYMBOLS},
    {"keep-global-symbol", required_argument, nullptr, 'G'},
    {"keep-global-symbols", required_argument, nullptr, OPTION_KEEPGLOBAL_SYMBOLS},
    {"keep-symbol", required_argument, nullptr, 'K'},
    {"keep-symbols", required_argument, nullptr, OPTION_KEEP_SYMBOLS},
    {"localize-symbol", required_argument, nullptr, 'L'},
    {"localize-symbols", required_argument, nullptr, OPTION_LOCALIZE_SYMBOLS},
    {"no-adjust-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"no-change-warnings", no_argument, nullptr, OPTION_NO_CHANGE_WARNINGS},
    {"only-keep-debug", no_argument, nullptr, OPTION_ONLY_KEEP_DEBUG},
    {"only-section", required_argument, nullptr, 'j'},
    {"output-format", required_argument, nullptr, 'O'},
    {"output-target", required_argument, nullptr, 'O'},
    {"pad-to", required_argument, nullptr, OPTION_PAD_TO},
    {"prefix-symbols", required_argument, nullptr, OPTION_PREFIX_SYMBOLS},
    {"prefix-sections", required_argument, nullptr, OPTION_PREFIX_SECTIONS},
    {"prefix-alloc-sections", required_argument, nullptr, OPTION_PREFIX_ALLOC_SECTIONS},
    {"preserve-dates", no_argument, nullptr, 'p'},
    {"pure", no_argument, nullptr, OPTION_PURE},
    {"readonly-text", no_argument, nullptr, OPTION_READONLY_TEXT},
    {"redefine-sym", required_argument, nullptr, OPTION_REDEFINE_SYM},
    {"redefine-syms", required_argument, nullptr, OPTION_REDEFINE_SYMS},
    {"remove-leading-char", no_argument, nullptr, OPTION_REMOVE_LEADING_CHAR},
    {"remove-section", required_argument, nullptr, 'R'},
    {"rename-section", required_argument, nullptr, OPTION_RENAME_SECTION},
    {"set-section-flags", required_argument, nullptr, OPTION_SET_SECTION_FLAGS},
    {"set-start", required_argument, nullptr, OPTION_SET_START},
    {"srec-len", required_argument, nullptr, OPTION_SREC_LEN},
    {"srec-forceS3", no_argument, nullptr, OPTION_SREC_FORCES3},
    {"strip-all", no_argument, nullptr, 'S'},
    {"strip-debug", no_argument, nullptr, 'g'},
    {"strip-unneeded", no_argument, nullptr, OPTION_STRIP_UNNEEDED},
    {"strip-unneeded-symbol", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOL},
    {"strip-unneeded-symbols", required_argument, nullptr, OPTION_STRIP_UNNEEDED_SYMBOLS},
    {"strip-symbol", required_argument, nullptr, 'N'},
    {"strip-symbols", required_argument, nullptr, OPTION_STRIP_SYMBOLS},
    {"target", required_argument, nullptr, 'F'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"weaken", no_argument, nullptr, OPTION_WEAKEN},
    {"weaken-symbol", required_argument, nullptr, 'W'},
    {"weaken-symbols", required_argument, nullptr, OPTION_WEAKEN_SYMBOLS},
    {"wildcard", no_argument, nullptr, 'w'},
    {"writable-text", no_argument, nullptr, OPTION_WRITABLE_TEXT},
    {nullptr, no_argument, nullptr, 0},
};

// The record of the section named by the text before `end`, made when missing (it then
// keeps a copy of the name until exit).
section_option* section_option_for(const char* argument, const char* end) {
  // The name inside the argument ends at a separator, not at a null byte, so it has to be copied
  // out before it can be looked up.
  std::string name(argument, static_cast<size_t>(end - argument));
  if (section_option* p = find_section_option(name.c_str(), false)) return p;
  // The local string dies on return, so a new record gets a heap copy of the name. Looking up
  // without creating first means a section named by several options costs one copy, not one per
  // option.
  return find_section_option(strdup_or_exit(name.c_str()), true);
}

// "name{=|+|-}value" of the per-section address options.
void change_section_address(int code, const char* argument) {
  const char* option_name = code == OPTION_CHANGE_SECTION_ADDRESS ? "--change-section-address"
                            : code == OPTION_CHANGE_SECTION_LMA   ? "--change-section-lma"
                                                                  : "--change-section-vma";
  // An equals sign is sought first, then a plus, then a minus, so a section name may contain a
  // minus: ".text-a=0x10" and ".text-a+0x10" both name ".text-a". With a minus as the only kind of
  // separator, the first one splits the text.
  const char* separator = std::strchr(argument, '=');
  if (!separator) separator = std::strchr(argument, '+');
  if (!separator) separator = std::strchr(argument, '-');
  if (!separator) fatal_message("bad format for %s", option_name);
  section_option* p = section_option_for(argument, separator);
  mox_vma value = parse_vma_argument(separator + 1, option_name);
  // A minus is stored as an addition of the negated value, modulo 2^32: ".data-0x10" becomes
  // ADDRESS_CHANGE_ADD with 0xfffffff0. Code reading the record thus has two kinds of change to
  // handle, set and add.
  address_change kind = ADDRESS_CHANGE_ADD;
  if (*separator == '=')
    kind = ADDRESS_CHANGE_SET;
  else if (*separator == '-')
    value = static_cast<mox_vma>(0u - value);
  // The wrapped value alone cannot tell a shift down by 0x10 from a shift up by 0xfffffff0, so the
  // direction is kept beside it. Two minus signs cancel: ".data-0x10" and ".data+-0x10" go down,
  // ".data--0x10" goes up.
  const bool down = (*separator == '-') != vma_argument_is_negative(separator + 1);
  // The two tests exclude the opposite option instead of naming their own, so
  // --change-section-address passes both and sets VMA and LMA alike. A later option for the same
  // section replaces the earlier change, it does not add to it.
  if (code != OPTION_CHANGE_SECTION_LMA) {
    p->vma_change = kind;
    p->vma_value = value;
    p->vma_down = down;
  }
  if (code != OPTION_CHANGE_SECTION_VMA) {
    p->lma_change = kind;
    p->lma_value = value;
    p->lma_down = down;
  }
}

void set_section_flags_option(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  if (!equals) fatal_message("bad format for %s", "--set-section-flags");
  section_option* p = section_option_for(argument, equals);
  // Kept apart from the flags so that a value of zero still counts as given.
  // add_sections_from_files uses it to choose between these flags and its own defaults.
  p->flags_given = true;
  p->flags = parse_section_flags(equals + 1);
}

// Loads the file while options are still being read, before the copy starts. The bytes stay in
// memory in the list record: add_sections_from_files later makes the section from it, and
// copy_object_file writes the contents once the input's own sections are copied.
void add_section_option(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  if (!equals) fatal_message("bad format for %s", "--add-section");
  const char* file_name = equals + 1;
  uint64_t size = option_file_size(file_name);
  // A section's size is 32 bits.
  if (size > UINT32_MAX) fatal_message("%s: fread failed", file_name);
  // An empty file adds an empty section, as asked.
  auto* contents = static_cast<uint8_t*>(malloc_or_exit(static_cast<size_t>(size)));
  read_option_file(file_name, "cannot open: %s: %s", contents, size);
  // Zeroed memory leaves output_section null until add_sections_from_files creates the section.
  auto* added = static_cast<added_section*>(calloc_or_exit(1, sizeof(added_section)));
  char* name = strdup_or_exit(argument);
  // Cuts the duplicate at the equals sign, so ".note=data.bin" leaves ".note". The file name needs
  // no copy: it points into the argument, which lasts as long as the process.
  name[equals - argument] = '\0';
  added->name = name;
  added->file_name = file_name;
  // The narrowing loses nothing, because sizes above UINT32_MAX were refused before the buffer was
  // allocated.
  added->size = static_cast<mox_size>(size);
  added->contents = contents;
  // New records go to the front, so the sections are created in the reverse of their order on the
  // command line.
  added->next = added_section_list;
  added_section_list = added;
}

// Takes "old=new" with an optional comma and flags after it. The comma is searched for after the
// equals sign, so the old name may contain one but the new name cannot. An empty name on either
// side is refused.
void rename_section_option(const char* argument) {
  const char* equals = std::strchr(argument, '=');
  if (!equals || equals == argument) fatal_message("bad format for %s", "--rename-section");
  const char* new_start = equals + 1;
  const char* comma = std::strchr(new_start, ',');
  size_t new_length = comma ? static_cast<size_t>(comma - new_start) : std::strlen(new_start);
  // -1 stands for no flags given, which keeps that case apart from a flag list whose value is
  // zero.
  int flags = comma ? static_cast<int>(parse_section_flags(comma + 1)) : -1;
  if (new_length == 0) fatal_message("bad format for %s", "--rename-section");
  std::string old_name(argument, static_cast<size_t>(equals - argument));
  std::string new_name(new_start, new_length);
  for (section_rename* r = section_rename_list; r; r = r->next) {
    if (old_name == r->old_name) {
      // Repeating the same rename is harmless and adds nothing. A second rename of the section
      // with another new name or other flags is fatal, so the list holds at most one record per
      // old name and its order does not matter.
      if (new_name == r->new_name && r->flags == flags) return;
      fatal_message("Multiple renames of section %s", old_name.c_str());
    }
  }
  // The memory is not zeroed, so a field added to section_rename must also be set here.
  auto* rename = static_cast<section_rename*>(malloc_or_exit(sizeof(section_rename)));
  rename->old_name = strdup_or_exit(old_name.c_str());
  rename->new_name = strdup_or_exit(new_name.c_str());
  rename->flags = flags;
  rename->next = section_rename_list;
  section_rename_list = rename;
}

void redefine_sym_option(const char* argument) {
  // The first equals sign splits the argument, so "a=b=c" redefines "a" as "b=c".
  const char* equals = std::strchr(argument, '=');
  if (!equals) fatal_message("bad format for %s", "--redefine-sym");
  std::string old_name(argument, static_cast<size_t>(equals - argument));
  add_symbol_redefinition("--redefine-sym", old_name.c_str(), equals + 1);
}

void remove_or_copy_section(const char* name, bool remove) {
  // The whole argument is the section name and lives in argv, so it can be passed on without the
  // copy that section_option_for makes.
  section_option* p = find_section_option(name, true);
  // Checks the opposite mark on the same record, so -j and -R for one section clash in either
  // order, while repeating the same option is accepted.
  if (remove ? p->copy : p->remove) fatal_message("%s both copied and removed", name);
  if (remove) {
    p->remove = true;
    sections_removed = true;
  } else {
    p->copy = true;
    sections_copied = true;
  }
}

void gap_fill_option(const char* argument) {
  mox_vma value = parse_vma_argument(argument, "--gap-fill");
  // Keeps the low byte: 0x1234 fills with 0x34 and gives a warning showing 0x00001234 and 0x34.
  gap_fill_byte = static_cast<uint8_t>(value & 0xff);
  // Lets zero be asked for as a fill byte: copy_object_file tests this mark, not the byte, when
  // deciding whether to plan gaps.
  gap_fill_given = true;
  if (value > 0xff) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIx32, value);
    nonfatal_message("Warning: truncating gap-fill from 0x%s to 0x%x", text, gap_fill_byte);
  }
}

// Depends on the used marks set during the copy, so it must run afterwards. It reports address
// changes alone; a record made just by -j, -R or --set-section-flags passes in silence. An unused
// --change-section-address filled both halves of its record and so gives two messages, one for VMA
// and one for LMA.
void never_used_warnings() {
  for (section_option* p = section_option_list; p; p = p->next) {
    if (p->used) continue;
    char text[16];
    if (p->vma_change != ADDRESS_CHANGE_NONE) {
      std::snprintf(text, sizeof text, "%08" PRIx32, p->vma_value);
      // Subtractions were stored as wrapped additions and are shown that way: an unused
      // ".data-0x10" prints as ".data+0xfffffff0".
      nonfatal_message("%s %s%c0x%s never used", "--change-section-vma", p->name,
                       p->vma_change == ADDRESS_CHANGE_SET ? '=' : '+', text);
    }
    if (p->lma_change != ADDRESS_CHANGE_NONE) {
      std::snprintf(text, sizeof text, "%08" PRIx32, p->lma_value);
      nonfatal_message("%s %s%c0x%s never used", "--change-section-lma", p->name,
                       p->lma_change == ADDRESS_CHANGE_SET ? '=' : '+', text);
    }
  }
}

}  // namespace

int read_decimal_int(const char* text) {
  errno = 0;
  // Parsing in the wider type lets the range tests below see values beyond int; strtoll itself
  // stops at the limits of long long, which these tests clamp as well. Reading ends at the first
  // character that is not a digit, so "4x" gives 4 and text without digits gives 0.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

uint32_t read_unsigned_any_base(const char* text) {
  // Leading white space is skipped by hand, because the sign has to be seen before strtoull takes
  // it in.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  errno = 0;
  // The magnitude is read without its minus. strtoull would negate in 64 bits, turning "-5" into a
  // huge number that the range test would saturate, whereas negating in 32 bits below gives
  // 0xfffffffb. Base 0 reads "0x10" as 16 and "010" as 8.
  unsigned long long magnitude = std::strtoull(negative ? p + 1 : p, nullptr, 0);
  // strtoull would accept a second sign after the minus already taken, so "--5" is turned away
  // here with 0, the same result as text without digits.
  if (negative && (p[1] == '-' || p[1] == '+')) return 0;
  // The range is tested before the sign is applied, so a magnitude that is too large gives
  // 0xffffffff with or without a minus.
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

// Reads the options, checks how they combine, then copies one input. The result is the shared
// exit_status, which code called from here may have set to 1 after an error it reported and
// survived.
int copy_mode_main(int argc, char** argv) {
  const char* input_target = nullptr;
  const char* output_target = nullptr;
  const char* binary_architecture = nullptr;
  bool show_version = false;

  int c;
  // getopt_long returns -1, the value of EOF, when the options run out, and optind then indexes
  // the first file name. A letter followed by a colon takes an argument, delivered in optarg.
  while ((c = getopt_long(argc, argv, "b:B:i:I:j:K:N:s:O:d:F:L:G:R:SpgxXHhVvW:w",
                          copy_options, nullptr)) != EOF) {
    switch (c) {
      case 'b':
        interleave_byte = read_decimal_int(optarg);
        // Just the lower bound can be checked here, since an -i that sets the upper one may still
        // follow.
        if (interleave_byte < 0) fatal_message("byte number must be non-negative");
        break;
      case 'B': binary_architecture = optarg; break;
      case 'i':
        interleave = read_decimal_int(optarg);
        if (interleave < 1) fatal_message("interleave must be positive");
        break;
      case 'I':
      case 's': input_target = optarg; break;
      case 'O':
      case 'd': output_target = optarg; break;
      // Sets both targets, so a later -I or -O still overrides its own half.
      case 'F': input_target = output_target = optarg; break;
      case 'j': remove_or_copy_section(optarg, false); break;
      case 'R': remove_or_copy_section(optarg, true); break;
      // The four strip options share one variable, so the last one given wins: -S followed by -g
      // strips at the debug level.
      case 'S': strip_level = STRIP_LEVEL_ALL; break;
      case 'g': strip_level = STRIP_LEVEL_DEBUG; break;
      case OPTION_STRIP_UNNEEDED: strip_level = STRIP_LEVEL_UNNEEDED; break;
      case OPTION_ONLY_KEEP_DEBUG: strip_level = STRIP_LEVEL_DEBUG_ONLY; break;
      case 'K': add_symbol_name(optarg, keep_symbol_list); break;
      case 'N': add_symbol_name(optarg, strip_symbol_list); break;
      case OPTION_STRIP_UNNEEDED_SYMBOL: add_symbol_name(optarg, strip_unneeded_list); break;
      case 'L': add_symbol_name(optarg, localize_list); break;
      case OPTION_GLOBALIZE_SYMBOL: add_symbol_name(optarg, globalize_list); break;
      case 'G': add_symbol_name(optarg, keep_global_list); break;
      case 'W': add_symbol_name(optarg, weaken_list); break;
      case OPTION_STRIP_SYMBOLS: add_symbol_names_from_file(optarg, strip_symbol_list); break;
      case OPTION_STRIP_UNNEEDED_SYMBOLS:
        add_symbol_names_from_file(optarg, strip_unneeded_list);
        break;
      case OPTION_KEEP_SYMBOLS: add_symbol_names_from_file(optarg, keep_symbol_list); break;
      case OPTION_LOCALIZE_SYMBOLS: add_symbol_names_from_file(optarg, localize_list); break;
      case OPTION_GLOBALIZE_SYMBOLS: add_symbol_names_from_file(optarg, globalize_list); break;
      case OPTION_KEEPGLOBAL_SYMBOLS: add_symbol_names_from_file(optarg, keep_global_list); break;
      case OPTION_WEAKEN_SYMBOLS: add_symbol_names_from_file(optarg, weaken_list); break;
      case 'p': preserve_dates = true; break;
      case 'w': use_wildcards = true; break;
      case 'x': local_discard_level = LOCALS_DISCARD_ALL; break;
      case 'X': local_discard_level = LOCALS_DISCARD_GENERATED; break;
      case OPTION_WEAKEN: weaken_all = true; break;
      case OPTION_ADD_SECTION: add_section_option(optarg); break;
      case OPTION_CHANGE_START:
        start_address_delta = parse_vma_argument(optarg, "--change-start");
        break;
      case OPTION_CHANGE_SECTION_ADDRESS:
      case OPTION_CHANGE_SECTION_LMA:
      case OPTION_CHANGE_SECTION_VMA: change_section_address(c, optarg); break;
      case OPTION_CHANGE_ADDRESSES:
        // This also replaces the start delta, so of --change-addresses and --change-start the
        // later one decides how far the start address moves.
        section_address_delta = start_address_delta =
            parse_vma_argument(optarg, "--change-addresses");
        // Records the direction of the shift separately, for the same reason as in
        // change_section_address.
        section_address_delta_down = vma_argument_is_negative(optarg);
        break;
      case OPTION_CHANGE_WARNINGS: change_warnings = true; break;
      case OPTION_NO_CHANGE_WARNINGS: change_warnings = false; break;
      case OPTION_CHANGE_LEADING_CHAR: change_leading_char = true; break;
      case OPTION_DEBUGGING: convert_debugging = true; break;
      case OPTION_GAP_FILL: gap_fill_option(optarg); break;
      case OPTION_PAD_TO:
        pad_to_address = parse_vma_argument(optarg, "--pad-to");
        pad_to_given = true;
        break;
      case OPTION_REMOVE_LEADING_CHAR: remove_leading_char = true; break;
      case OPTION_REDEFINE_SYM: redefine_sym_option(optarg); break;
      case OPTION_REDEFINE_SYMS: add_redefinitions_from_file(optarg); break;
      case OPTION_SET_SECTION_FLAGS: set_section_flags_option(optarg); break;
      case OPTION_RENAME_SECTION: rename_section_option(optarg); break;
      case OPTION_SET_START:
        // The delta is added to this value in copy_object_file, whatever the order of the options:
        // --set-start 0x1000 with --change-start 0x10 gives 0x1010.
        start_address_value = parse_vma_argument(optarg, "--set-start");
        start_address_given = true;
        break;
      case OPTION_SREC_LEN: set_srec_record_length(parse_vma_argument(optarg, "--srec-len")); break;
      case OPTION_SREC_FORCES3: set_srec_force_s3(); break;
      case OPTION_ALT_MACH_CODE:
        alt_machine_code = read_unsigned_any_base(optarg);
        // Zero is what the reader gives for text without digits, and copy_object_file takes zero
        // to mean that no alternative was asked for, so an explicit 0 is refused as well.
        if (alt_machine_code == 0) fatal_message("unable to parse alternative machine code");
        break;
      case OPTION_PREFIX_SYMBOLS: symbol_prefix = optarg; break;
      case OPTION_PREFIX_SECTIONS: section_prefix = optarg; break;
      case OPTION_PREFIX_ALLOC_SECTIONS: alloc_section_prefix = optarg; break;
      case OPTION_READONLY_TEXT:
        // The set and clear masks must never share a bit. copy_object_file computes (set | input)
        // & ~clear, so a bit left in the clear mask would win over a later option that sets it.
        // Moving the bit between the masks makes the last option count; with neither option the
        // input's flag carries over.
        file_flags_to_set |= FILE_TEXT_READONLY;
        file_flags_to_clear &= ~FILE_TEXT_READONLY;
        break;
      case OPTION_WRITABLE_TEXT:
        file_flags_to_clear |= FILE_TEXT_READONLY;
        file_flags_to_set &= ~FILE_TEXT_READONLY;
        break;
      case OPTION_PURE:
        file_flags_to_set |= FILE_DEMAND_PAGED;
        file_flags_to_clear &= ~FILE_DEMAND_PAGED;
        break;
      case OPTION_IMPURE:
        file_flags_to_clear |= FILE_DEMAND_PAGED;
        file_flags_to_set &= ~FILE_DEMAND_PAGED;
        break;
      case OPTION_ADD_DEBUGLINK:
        // Read only late in the copy, after an output is opened: a file that cannot be read
        // is found now, while an output already there is still as it was.
        check_option_file(optarg);
        debuglink_file = optarg;
        break;
      case OPTION_KEEP_FILE_SYMBOLS: keep_file_symbols = true; break;
      case OPTION_FORMATS_INFO: show_info = true; break;
      case 'v': verbose = true; break;
      case 'V': show_version = true; break;
      case 'H':
      case 'h': recast_usage(stdout, 0);
      case 0: break;
      // getopt_long returns a question mark for an unknown option or a missing argument, having
      // printed its own message by then.
      default: recast_usage(stderr, 1);
    }
  }

  // Comes before the file names are counted, so --info works without an input.
  if (show_info) {
    display_target_info();
    return exit_status;
  }
  if (show_version) print_version_banner("recast");
  // Bytes are numbered from 0 within the interleave, so with -i 4 the values 0 to 3 are accepted
  // and -b 4 is refused.
  if (interleave_byte >= interleave) fatal_message("byte number must be less than interleave");

  // Accepts one or two file names. The next line reads argv[optind], so it relies on the usage
  // call not returning.
  if (optind == argc || optind + 2 < argc) recast_usage(stderr, 1);
  const char* input = argv[optind];
  // A null output stands for copying in place.
  const char* output = optind + 1 < argc ? argv[optind + 1] : nullptr;

  // Unset becomes none when neither a strip nor a discard option was given. With -x or -X alone
  // the level stays unset, so later code can still tell that case apart.
  if (strip_level == STRIP_LEVEL_UNSET && local_discard_level == LOCALS_KEEP)
    strip_level = STRIP_LEVEL_NONE;
  // With no target named at all this stays null; copy_input_file, when handed null, uses the name
  // of the format it recognised in the input.
  if (output_target == nullptr) output_target = input_target;

  if (binary_architecture) {
    // The architecture name is looked up just for an input target spelled exactly "binary". With
    // another target, or none, an unknown name causes no error, because the argument is ignored
    // with a warning.
    if (input_target && std::strcmp(input_target, "binary") == 0) {
      const mox_architecture* record = mox_find_architecture_by_name(binary_architecture);
      if (record == nullptr) fatal_message("architecture %s unknown", binary_architecture);
      set_binary_architecture(record->arch_code, record->machine_code);
    } else {
      nonfatal_message("Warning: input target 'binary' required for binary architecture parameter.");
      nonfatal_message(" Argument %s ignored", binary_architecture);
    }
  }

  struct stat input_stat;
  // The times are read before the copy, since copying in place replaces the very file they come
  // from. Without -p the structure stays unfilled, which is why a null pointer is passed on in
  // that case.
  if (preserve_dates && stat(input, &input_stat) != 0)
    fatal_message("warning: could not locate '%s'.  System error message: %s", input,
                  std::strerror(errno));
  const struct stat* times = preserve_dates ? &input_stat : nullptr;

  bool replace_failed = false;
  copy_as_asked(input, output, input_target, output_target, times, &replace_failed);
  // A failure to put the new file in place comes back through its own flag and has to be turned
  // into the exit status here.
  if (replace_failed) exit_status = 1;

  if (change_warnings) never_used_warnings();
  return exit_status;
}

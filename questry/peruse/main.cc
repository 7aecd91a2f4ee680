// Command line of the ELF display tool: options become display selections and dump
// requests, then each file argument is shown in turn.
#include <getopt.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oxa_config.h"
#include "questry/common/version_banner.h"
#include "questry/peruse/file_walk.h"
#include "questry/peruse/options.h"
#include "questry/peruse/report.h"
#include "support/alloc.h"
#include "support/argv.h"

namespace {

// Turns the command line into global want_* and dump_debug_* settings plus queues of section dump
// requests, then runs process_file on the remaining arguments. Options in @files are expanded
// first, so they are parsed like typed ones. Section numbers and section names given to -x go to
// separate queues, while the two debug option forms set the same flags through different parsers.
// If nothing was selected, the usage text is printed and the program ends before a file is opened.
constexpr int OPTION_DEBUG_DUMP = 512;

// Long names map to the short option letters, so both forms reach the same case in parse_options,
// and aliases are just rows with equal letters. The all-null row ends the table for getopt_long.
const struct option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"file-header", no_argument, nullptr, 'h'},
    {"program-headers", no_argument, nullptr, 'l'},
    {"headers", no_argument, nullptr, 'e'},
    {"histogram", no_argument, nullptr, 'I'},
    {"segments", no_argument, nullptr, 'l'},
    {"sections", no_argument, nullptr, 'S'},
    {"section-headers", no_argument, nullptr, 'S'},
    {"section-groups", no_argument, nullptr, 'g'},
    {"section-details", no_argument, nullptr, 't'},
    {"full-section-name", no_argument, nullptr, 'N'},
    {"symbols", no_argument, nullptr, 's'},
    {"syms", no_argument, nullptr, 's'},
    {"relocs", no_argument, nullptr, 'r'},
    {"notes", no_argument, nullptr, 'n'},
    {"dynamic", no_argument, nullptr, 'd'},
    {"arch-specific", no_argument, nullptr, 'A'},
    {"version-info", no_argument, nullptr, 'V'},
    {"use-dynamic", no_argument, nullptr, 'D'},
    {"hex-dump", required_argument, nullptr, 'x'},
    {"debug-dump", optional_argument, nullptr, OPTION_DEBUG_DUMP},
    {"unwind", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'v'},
    {"wide", no_argument, nullptr, 'W'},
    {"help", no_argument, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

// Does not return, and callers rely on that: parse_options and main have no code to recover after
// it. The exit status is 0 even when a wrong option led here.
[[noreturn]] void print_usage() {
  printf("Usage: peruse <option(s)> elf-file(s)\n");
  printf(" Display information about the contents of ELF format files\n");
  printf(" Options are:\n"
         "  -a --all               Equivalent to: -h -l -S -s -r -d -V -A -I\n"
         "  -h --file-header       Display the ELF file header\n"
         "  -l --program-headers   Display the program headers\n"
         "     --segments          An alias for --program-headers\n"
         "  -S --section-headers   Display the sections' header\n"
         "     --sections          An alias for --section-headers\n"
         "  -g --section-groups    Display the section groups\n"
         "  -t --section-details   Display the section details\n"
         "  -e --headers           Equivalent to: -h -l -S\n"
         "  -s --syms              Display the symbol table\n"
         "      --symbols          An alias for --syms\n"
         "  -n --notes             Display the core notes (if present)\n"
         "  -r --relocs            Display the relocations (if present)\n"
         "  -u --unwind            Display the unwind info (if present)\n"
         "  -d --dynamic           Display the dynamic section (if present)\n"
         "  -V --version-info      Display the version sections (if present)\n"
         "  -A --arch-specific     Display architecture specific information (if any).\n"
         "  -D --use-dynamic       Use the dynamic section info when displaying symbols\n"
         "  -x --hex-dump=<number> Dump the contents of section <number>\n"
         "  -w[liaprmfFsoR] or\n"
         "  --debug-dump[=line,=info,=abbrev,=pubnames,=aranges,=macro,=frames,=str,=loc,"
         "=Ranges]\n"
         "                         Display the contents of DWARF2 debug sections\n"
         "  -I --histogram         Display histogram of bucket list lengths\n"
         "  -W --wide              Allow output width to exceed 80 characters\n"
         "  @<file>                Read options from <file>\n"
         "  -H --help              Display this information\n"
         "  -v --version           Display the version number of peruse\n");
  printf("Report bugs to %s\n", OXA_BUG_ADDRESS);
  exit_with_hook(0);
}

// Queues a hex dump of one section. An argument that is entirely a number below 0x80000000 selects
// by index; everything else, such as ".text" or "10abc", is kept as a section name.
void request_hex_dump(const char* value) {
  char* end;
  // strtoull reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared first.
  errno = 0;
  // Base 0 accepts C notation: "0x10" is section 16 and "010" is section 8.
  unsigned long long section = strtoull(value, &end, 0);
  if (*end == 0 && errno == 0 && section < 0x80000000ull) {
    add_dump_request(static_cast<unsigned>(section), HEX_DUMP_REQUEST);
    return;
  }
  named_dump_request* request =
      static_cast<named_dump_request*>(malloc(sizeof(named_dump_request)));
  char* name = strdup(value);
  // Both allocations are checked together. Freeing a null pointer does nothing, so the cleanup is
  // right whichever of the two failed.
  if (request == nullptr || name == nullptr) {
    free(request);
    free(name);
    error("Out of memory allocating dump request table.\n");
    return;
  }
  request->name = name;
  request->type = HEX_DUMP_REQUEST;
  // New requests go to the front, so the list runs from the last option to the first. The list now
  // owns the node and its copied name.
  request->next = named_dump_requests;
  named_dump_requests = request;
}

// Handles the letters attached to -w, each switching on one debug display. Case matters for f/F
// and r/R; the other letters work in either case.
void parse_debug_letters(const char* letters) {
  // Naming particular displays cancels an earlier request for everything: "-w -wl" leaves just the
  // line display selected.
  want_all_debug = 0;
  for (const char* p = letters; *p != 0; ++p) {
    switch (*p) {
      case 'a': case 'A': dump_debug_abbrev = 1; break;
      case 'f': dump_debug_frames = 1; break;
      // Interpreted frames are a mode of the frames display, so both flags are needed.
      case 'F': dump_debug_frames_interp = 1; dump_debug_frames = 1; break;
      case 'i': case 'I': dump_debug_info = 1; break;
      case 'l': case 'L': dump_debug_line = 1; break;
      case 'm': case 'M': dump_debug_macinfo = 1; break;
      case 'o': case 'O': dump_debug_loc = 1; break;
      case 'p': case 'P': dump_debug_pubnames = 1; break;
      case 'r': dump_debug_aranges = 1; break;
      case 'R': dump_debug_ranges = 1; break;
      case 's': case 'S': dump_debug_str = 1; break;
      // The warning shows the whole letter group, and the loop goes on, so valid letters after a
      // bad one still count.
      default: warn("Unrecognized debug option '%s'\n", letters); break;
    }
  }
}

// Handles the comma-separated words of --debug-dump. Each round takes one word from the front of
// the text and moves p past it and its comma. As with the letters, it first drops a request for
// everything.
void parse_debug_names(const char* names) {
  // "ranges" and "Ranges" differ by case and set different flags, matching the letters r and R.
  static const struct {
    const char* name;
    int* flag;
  } rows[] = {
      {"Ranges", &dump_debug_ranges}, {"abbrev", &dump_debug_abbrev},
      {"aranges", &dump_debug_aranges}, {"frames", &dump_debug_frames},
      {"frames-interp", &dump_debug_frames_interp}, {"info", &dump_debug_info},
      {"line", &dump_debug_line}, {"loc", &dump_debug_loc}, {"macro", &dump_debug_macinfo},
      {"pubnames", &dump_debug_pubnames}, {"ranges", &dump_debug_aranges},
      {"str", &dump_debug_str},
  };
  want_all_debug = 0;
  const char* p = names;
  while (*p != 0) {
    bool matched = false;
    for (const auto& row : rows) {
      size_t length = strlen(row.name);
      // The word must end at a comma or at the end of the text. With "frames-interp" the row
      // "frames" agrees for 6 characters but is followed by '-', so it is rejected and the longer
      // row matches.
      if (strncmp(p, row.name, length) == 0 && (p[length] == ',' || p[length] == 0)) {
        *row.flag = 1;
        if (dump_debug_frames_interp) dump_debug_frames = 1;
        p += length;
        if (*p == ',') ++p;
        matched = true;
        break;
      }
    }
    if (!matched) {
      warn("Unrecognized debug option '%s'\n", p);
      // Skips the unknown word and resumes after its comma: "foo,line" warns and still selects
      // line. Without a comma nothing is left to parse.
      const char* comma = strchr(p, ',');
      if (comma == nullptr) break;
      p = comma + 1;
    }
  }
}

// Counts or sets the global selections, one option per round. On return optind is the index of the
// first argument that is not an option, which main uses for the file names.
void parse_options(int argc, char** argv) {
  int c;
  // The two colons after w make its argument optional, and getopt then accepts it just when
  // attached: "-wl" passes "l", while "-w l" leaves "l" as a file name.
  while ((c = getopt_long(argc, argv, "ersuahnldSDAINtgw::x:i:vVWH", long_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'a':
        ++want_symbols, ++want_relocs, ++want_unwind, ++want_dynamic, ++want_file_header,
            ++want_section_headers, ++want_section_groups, ++want_program_headers,
            ++want_version_info, ++want_histogram, ++want_arch_specific, ++want_notes;
        break;
      case 'e': ++want_file_header, ++want_section_headers, ++want_program_headers; break;
      case 'h': ++want_file_header; break;
      case 'l': ++want_program_headers; break;
      case 'S': ++want_section_headers; break;
      case 'g': ++want_section_groups; break;
      case 's': ++want_symbols; break;
      case 'r': ++want_relocs; break;
      case 'u': ++want_unwind; break;
      case 'd': ++want_dynamic; break;
      case 'V': ++want_version_info; break;
      case 'A': ++want_arch_specific; break;
      case 'n': ++want_notes; break;
      case 'I': ++want_histogram; break;
      case 'D': ++want_use_dynamic; break;
      case 'W': ++want_wide; break;
      case 't':
      // Details are shown as part of the section headers, so both are switched on; this is also
      // why main need not test want_section_details.
      case 'N': ++want_section_headers, ++want_section_details; break;
      case 'x':
        // Counts as a selection in main, so a dump request alone is enough to avoid the usage
        // text.
        ++want_dump;
        request_hex_dump(optarg);
        break;
      case 'w':
        ++want_dump;
        if (optarg == nullptr)
          want_all_debug = 1;
        else
          parse_debug_letters(optarg);
        break;
      // The value 512 lies above the character codes, so this long option cannot collide with a
      // short one.
      case OPTION_DEBUG_DUMP:
        ++want_dump;
        if (optarg == nullptr)
          want_all_debug = 1;
        else
          parse_debug_names(optarg);
        break;
      case 'v': print_version_banner("peruse");
      case 'H':
      // getopt_long returns '?' for an option it does not know, after printing its own message.
      case '?': print_usage();
      default:
        error("Invalid option '-%c'\n", c);
        print_usage();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  // Must come before the argument count is tested and parsed, because it may replace both argc and
  // argv.
  expand_at_file_arguments(&argc, &argv);
  if (argc < 2) print_usage();
  parse_options(argc, argv);

  // Options that merely change how things are shown, such as -W and -D, are not in this test, so
  // giving them alone ends in the usage text.
  if (!want_dynamic && !want_symbols && !want_relocs && !want_unwind && !want_section_headers &&
      !want_program_headers && !want_file_header && !want_dump && !want_version_info &&
      !want_histogram && !want_all_debug && !want_arch_specific && !want_notes &&
      !want_section_groups)
    print_usage();
  // Catches a single option without a file, such as "peruse -a", where argc is 2.
  if (argc < 3) {
    warn("Nothing to do.\n");
    print_usage();
  }
  // Keeps a separate copy of the numbered requests made on the command line. Requests by name are
  // not part of it; they stay in named_dump_requests.
  if (dump_requests.length != 0) {
    command_line_dump_requests.bytes =
        static_cast<unsigned char*>(calloc(dump_requests.length, 1));
    if (command_line_dump_requests.bytes == nullptr) {
      error("Out of memory allocating dump request table.\n");
    } else {
      // The length and capacity are set after a successful allocation, so a failed one leaves them
      // as they were.
      memcpy(command_line_dump_requests.bytes, dump_requests.bytes, dump_requests.length);
      command_line_dump_requests.length = dump_requests.length;
      command_line_dump_requests.capacity = dump_requests.length;
    }
  }
  // True when at least two file arguments remain, so that their output can be told apart.
  if (optind < argc - 1) show_file_names = 1;
  // Results are combined with OR, so one failing file makes the exit status nonzero while the
  // files after it are still shown.
  int status = 0;
  while (optind < argc) status |= process_file(argv[optind++]);
  free_dump_request_table(&dump_requests);
  free_dump_request_table(&command_line_dump_requests);
  return status;
}

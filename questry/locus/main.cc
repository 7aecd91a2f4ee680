// locus: turns code addresses into source file names and line numbers.
#include <getopt.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/mox.h"
#include "oxa_config.h"
#include "questry/common/default_target.h"
#include "questry/common/file_checks.h"
#include "questry/common/filter_input.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/common/version_banner.h"
#include "questry/locus/line_lookup.h"
#include "support/demangle/demangle.h"

namespace {

// Turns each address into a printed source position by driving one object file through a fixed
// sequence. The options only set the shared show and demangle flags or local strings, so nothing
// is opened until the whole command line has been read. The file then has to pass the size check,
// open, turn out not to be an archive and be recognized as an object before its line lookup is
// prepared. Addresses come from the remaining arguments or, when there are none, from standard
// input, one per line. The lookup is finished before the descriptor is closed.
[[noreturn]] void locus_usage(FILE* stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [addr(s)]\n", program_name);
  std::fprintf(stream, " Convert addresses into line number/file name pairs.\n");
  std::fprintf(stream,
               " If no addresses are specified on the command line, they will be read from "
               "stdin\n");
  std::fprintf(stream,
               " The options are:\n"
               "  @<file>                Read options from <file>\n"
               "  -b --target=<moxname>  Set the binary file format\n"
               "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
               "  -i --inlines\t\t Unwind inlined functions\n"
               "  -s --basenames         Strip directory names\n"
               "  -f --functions         Show function names\n"
               "  -C --demangle[=%s]\n"
               "                         Demangle function names\n"
               "     --demangler=<dso:function>\n"
               "                         Set dso and demangler function\n"
               "  -h --help              Display this information\n"
               "  -v --version           Display the program's version\n"
               "\n",
               demangle_style_list());
  print_supported_targets(program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", OXA_BUG_ADDRESS);
  std::exit(status);
}

// With a null flag pointer, getopt_long returns the last column, so a long name shares the switch
// case of its letter. The demangler option has no letter and returns 150, a value that no letter
// in the short option string has. The all-zero row marks the end of the table.
const option long_options[] = {
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"demangler", required_argument, nullptr, 150},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // This call gets pointers to argc and argv and may change both, so option parsing has to come
  // after it.
  start_tool(&argc, &argv);
  mox_library_init();
  select_default_target();

  const char* file_name = nullptr;
  const char* target = nullptr;
  const char* style = nullptr;
  const char* demangler = nullptr;
  int c;
  // C has no colon here, so -C takes no style and -Cfi is read as three flags. A style can only
  // come from --demangle=STYLE.
  while ((c = getopt_long(argc, argv, "b:Ce:sfHhiVv", long_options, nullptr)) != EOF) {
    switch (c) {
      case 0:
        break;
      case 'b':
        target = optarg;
        break;
      case 'C':
        demangle_names = 1;
        if (optarg != nullptr) style = optarg;
        break;
      case 150:
        demangler = optarg;
        break;
      case 'e':
        file_name = optarg;
        break;
      case 's':
        show_base_names = 1;
        break;
      case 'f':
        show_functions = 1;
        break;
      case 'i':
        show_inlines = 1;
        break;
      case 'v':
      case 'V':
        print_version_banner("locus");
      case 'h':
      case 'H':
        // The usage function does not return, so a help request exits with status 0 and cannot run
        // on into the error case below.
        locus_usage(stdout, 0);
      default:
        locus_usage(stderr, 1);
    }
  }

  // The demangler is set up after the loop because the style and the demangler option may come in
  // either order.
  init_demangler(style, nullptr, demangler);
  if (file_name == nullptr) file_name = "a.out";
  // After parsing, optind is the index of the first argument that is not an option. For "locus -e
  // prog 0x10 0x20", argc is 5 and optind is 3, which leaves 2 addresses.
  char** pending_addresses = argv + optind;
  int pending_count = argc - optind;

  // A missing or irregular file is unusable (the check has said so); an empty one has no
  // addresses to answer for.
  int64_t file_size = get_regular_file_size(file_name);
  if (file_size < 0) return 1;
  if (file_size == 0) return 0;

  mox_descriptor* d = mox_open_for_reading(file_name, target);
  if (d == nullptr) fatal_mox_error(file_name);
  if (mox_recognize(d, MOX_FORMAT_ARCHIVE))
    fatal_message("%s: can not get addresses from archive", file_name);
  // A read, seek or stat of the file that failed is its reason, not a sign of another format.
  if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) fatal_mox_error(file_name);
  const char** matching = nullptr;
  if (!mox_recognize_with_matches(d, MOX_FORMAT_OBJECT, &matching)) {
    report_mox_error(d->file_name);
    // The list of matching formats is printed before it is freed. It starts as null, which free
    // accepts.
    if (mox_get_error() == MOX_ERROR_FORMAT_AMBIGUOUS) print_matching_formats(matching);
    std::free(matching);
    std::exit(1);
  }
  if (!prepare_line_lookup(d)) fatal_mox_error(d->file_name);

  int read_error = 0;
  if (pending_count > 0) {
    for (int i = 0; i < pending_count; i++) {
      translate_address(d, pending_addresses[i]);
      std::fflush(stdout);
    }
  } else {
    // Answers are flushed whenever the next read may wait, so the tool can serve a pipe.
    static filter_input in;
    filter_input_open(&in, STDIN_FILENO);
    char line[100];
    while (filter_input_line(&in, line, sizeof line)) translate_address(d, line);
    std::fflush(stdout);
    // A read that fails is no end of the input: the addresses after it were never seen.
    read_error = in.read_error;
    // The failure is reported without exiting, so the cleanup below still runs and the status
    // becomes 1.
    if (read_error != 0) nonfatal_message("standard input: %s", std::strerror(read_error));
  }

  finish_line_lookup();
  mox_close(d);
  return read_error != 0 ? 1 : 0;
}

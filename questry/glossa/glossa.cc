// glossa: demangles the names given as operands, or filters standard input.
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "questry/common/messages.h"
#include "questry/common/version_banner.h"
#include "questry/glossa/name_filter.h"
#include "support/alloc.h"
#include "support/demangle/demangle.h"

namespace {

// Turns the command line into demangler settings, then writes each operand on a line of its own
// or, when there are none, passes standard input through filter_names. The options gather in
// glossa_options, strip_underscore and selected_demangle_style. The filter picks its word alphabet
// and its way of buffering from the selected style and that style's table entry, so the settings
// must be complete before it starts.
demangle_options glossa_options = DEMANGLE_PARAMS | DEMANGLE_ANSI | DEMANGLE_VERBOSE;

// Because this does not return, the option cases that call it need no break.
[[noreturn]] void glossa_usage(FILE* stream, int status) {
  std::fprintf(stream, "Usage: %s [options] [mangled names]\n", program_name);
  std::fprintf(stream,
               "Options are:\n"
               "  [-_|--strip-underscore]     Ignore first leading underscore%s\n",
               "");
  std::fprintf(stream, "  [-n|--no-strip-underscore]  Do not ignore a leading underscore%s\n",
               " (default)");
  std::fprintf(stream,
               "  [-p|--no-params]            Do not display function arguments\n"
               "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
               "  [-t|--types]                Also attempt to demangle type encodings\n"
               "  [-d|--demangler=<dso:function>\n"
               "                              Set dso and demangler function\n"
               "  [-s|--format %s",
               demangle_style_list());
  std::fprintf(stream, "]\n");
  std::fprintf(stream,
               "  [@<file>]                   Read extra options from <file>\n"
               "  [-h|--help]                 Display this information\n"
               "  [-v|--version]              Show the version information\n"
               "Demangled names are displayed to stdout.\n"
               "If a name cannot be demangled it is just echoed to stdout.\n"
               "If no names are provided on the command line, stdin is read.\n");
  exit_with_hook(status);
}

// With a null flag field, getopt_long returns the last field, so a long option lands in the same
// case as its letter. The all-null entry ends the table.
const option long_options[] = {
    {"strip-underscore", no_argument, nullptr, '_'},
    {"format", required_argument, nullptr, 's'},
    {"demangler", required_argument, nullptr, 'd'},
    {"help", no_argument, nullptr, 'h'},
    {"no-params", no_argument, nullptr, 'p'},
    {"no-strip-underscores", no_argument, nullptr, 'n'},
    {"no-verbose", no_argument, nullptr, 'i'},
    {"types", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  start_tool(&argc, &argv);

  const char* dso_function = nullptr;
  int c;
  // By default GNU getopt_long moves operands behind the options, so after the loop they stand
  // from optind on, even if typed between options.
  while ((c = getopt_long(argc, argv, "_hinps:tvd:", long_options, nullptr)) != EOF) {
    switch (c) {
      // getopt_long returns '?' for an unknown option or a missing argument, having printed its
      // own message.
      case '?': glossa_usage(stderr, 1);
      case 'h': glossa_usage(stdout, 0);
      case 'n': strip_underscore = 0; break;
      case 'p': glossa_options &= ~DEMANGLE_PARAMS; break;
      case 't': glossa_options |= DEMANGLE_TYPES; break;
      case 'i': glossa_options &= ~DEMANGLE_VERBOSE; break;
      case 'v': print_version_banner("glossa");
      case '_': strip_underscore = 1; break;
      case 'd': dso_function = optarg; break;
      case 's':
        selected_demangle_style = demangle_style_from_name(optarg);
        // Stopping here also keeps STYLE_UNKNOWN from being used as an index into
        // demangle_style_table below.
        if (selected_demangle_style == STYLE_UNKNOWN) {
          std::fprintf(stderr, "%s: unknown demangling style `%s'\n", program_name, optarg);
          return 1;
        }
        break;
      default: break;
    }
  }

  // Stored only after the loop, so that "-p -s X" and "-s X -p" give style X the same flags.
  demangle_style_table[selected_demangle_style].options = glossa_options;
  init_demangler(nullptr, nullptr, dso_function);

  if (optind < argc) {
    for (int i = optind; i < argc; ++i) {
      // An operand is taken whole as one name, not split into words as the filter does with its
      // input.
      demangle_and_print(argv[i]);
      std::putchar('\n');
    }
    return 0;
  }
  // A read that fails is no end of the input: the names after it were never seen.
  if (int error = filter_names(STDIN_FILENO); error != 0) {
    // The filter has already written out what it read before the failure; the error is its return
    // value, not errno, which that output may have changed.
    nonfatal_message("standard input: %s", std::strerror(error));
    return 1;
  }
  return 0;
}

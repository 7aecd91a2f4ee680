// size: lists the section sizes of object files, archives and core files.
#include <getopt.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "mox/recognize.h"
#include "oxa_config.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/common/version_banner.h"
#include "questry/size/size_display.h"

namespace {

// An int, not a bool, because getopt_long stores through an int pointer; the same holds for
// version_requested and show_totals.
int help_requested = 0;
int version_requested = 0;

[[noreturn]] void size_usage(FILE* stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Displays the sizes of sections inside binary files\n");
  std::fprintf(stream, " If no input file(s) are specified, a.out is assumed\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -A|-B     --format={sysv|berkeley}  Select output style (default is %s)\n"
               "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
               "  -t        --totals                  Display the total sizes (Berkeley only)\n"
               "            --target=<moxname>        Set the binary file format\n"
               "            @<file>                   Read options from <file>\n"
               "  -h        --help                    Display this information\n"
               "  -v        --version                 Display the program's version\n"
               "\n",
               "berkeley");
  print_supported_targets(program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", OXA_BUG_ADDRESS);
  // The process ends here, so the calls in the option switch need no break after them.
  std::exit(status);
}

// The values from 200 up lie outside the ASCII letters used as short options, so the switch can
// tell them apart. Entries with a pointer make getopt_long store 1 there and return 0, which lands
// in the default case.
const option long_options[] = {
    {"format", required_argument, nullptr, 200},
    {"radix", required_argument, nullptr, 201},
    {"target", required_argument, nullptr, 202},
    {"totals", no_argument, &show_totals, 1},
    {"version", no_argument, &version_requested, 1},
    {"help", no_argument, &help_requested, 1},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  // Takes the addresses of both, so it can replace the argument list; it therefore has to run
  // before getopt_long reads it.
  start_tool(&argc, &argv);
  mox_library_init();
  select_default_target();

  int c;
  // No letter is followed by a colon, so optarg is set only by the long options.
  while ((c = getopt_long(argc, argv, "ABHhVvdfotx", long_options, nullptr)) != EOF) {
    switch (c) {
      case 200:
        // Only the first letter counts: "sysv", "SysV" and "s" all choose System V.
        switch (optarg[0]) {
          case 'B':
          case 'b':
            berkeley_format = 1;
            break;
          case 'S':
          case 's':
            berkeley_format = 0;
            break;
          default:
            nonfatal_message("invalid argument to --format: %s", optarg);
            size_usage(stderr, 1);
        }
        break;
      case 201: {
        // Base 10 is fixed, so "16" gives 16 and sets size_radix to 2, while "0x10" stops at the
        // x, gives 0 and is rejected.
        long radix = std::strtol(optarg, nullptr, 10);
        if (radix == 10)
          size_radix = 0;
        else if (radix == 8)
          size_radix = 1;
        else if (radix == 16)
          size_radix = 2;
        else {
          nonfatal_message("Invalid radix: %s\n", optarg);
          size_usage(stderr, 1);
        }
        break;
      }
      case 202:
        size_target = optarg;
        break;
      case 'A':
        berkeley_format = 0;
        break;
      case 'B':
        berkeley_format = 1;
        break;
      case 'v':
      case 'V':
        version_requested = 1;
        break;
      case 'd':
        size_radix = 0;
        break;
      case 'x':
        size_radix = 2;
        break;
      case 'o':
        size_radix = 1;
        break;
      case 't':
        show_totals = 1;
        break;
      // Accepted without effect.
      case 'f':
        break;
      case 'h':
      case 'H':
      case '?':
        size_usage(stderr, 1);
      default:
        break;
    }
  }

  // Version and help wait until all options are parsed, so a bad option on the same command line
  // ends in the usage error first.
  if (version_requested) print_version_banner("size");
  if (help_requested) size_usage(stdout, 0);

  if (optind == argc)
    size_display_file("a.out");
  else
    for (int i = optind; i < argc; i++) size_display_file(argv[i]);

  // The System V layout prints its own total for each file and collects no grand totals, so -t
  // matters only for Berkeley.
  if (show_totals && berkeley_format) print_berkeley_totals();
  return exit_status;
}

// strings: prints the runs of printable characters in files or standard input.
#include <getopt.h>

#include <cinttypes>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/recognize.h"
#include "oxa_config.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/common/version_banner.h"
#include "questry/strings/file_scan.h"
#include "questry/strings/string_scan.h"

namespace {

// The largest minimum length whose buffer (one more byte) still fits the int arithmetic.
constexpr int64_t max_string_length = INT_MAX - 1;

// Never returns, so the option cases in main that call it need no break after them. Status 0 goes
// with a requested help text, 1 with a misuse.
[[noreturn]] void strings_usage(FILE* stream, int status) {
  std::fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", program_name);
  std::fprintf(stream, " Display printable strings in [file(s)] (stdin by default)\n");
  std::fprintf(stream,
               " The options are:\n"
               "  -a - --all                Scan the entire file, not just the data section\n"
               "  -f --print-file-name      Print the name of the file before each string\n"
               "  -n --bytes=[number]       Locate & print any NUL-terminated sequence of at\n"
               "  -<number>                 least [number] characters (default 4).\n"
               "  -t --radix={o,d,x}        Print the location of the string in base 8, 10 or 16\n"
               "  -o                        An alias for --radix=o\n"
               "  -T --target=<MOXNAME>     Specify the binary file format\n"
               "  -e --encoding={s,S,b,l,B,L} Select character size and endianness:\n"
               "                            s = 7-bit, S = 8-bit, {b,l} = 16-bit, {B,L} = 32-bit\n"
               "  @<file>                   Read options from <file>\n"
               "  -h --help                 Display this information\n"
               "  -v --version              Print the program's version number\n");
  print_supported_targets(program_name, stream);
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", OXA_BUG_ADDRESS);
  std::exit(status);
}

// "-n" numbers: 0x hexadecimal, 0 octal (8 and 9 still count), else decimal, then an
// optional b (x512) or B (x1024). Values beyond the buffer's int range are refused as
// invalid rather than left to wrap.
int parse_string_length(const char* text) {
  const char* p = text;
  int base = 10;
  // Only a lower-case x marks hexadecimal: "0X10" is taken as octal, stops at the X and is refused
  // below as an invalid integer. A lone "0" loses its only digit here and ends with value 0, which
  // the range test refuses.
  if (p[0] == '0' && p[1] == 'x') {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
    p++;
  }
  int64_t value = 0;
  bool too_large = false;
  for (;; p++) {
    int digit;
    // The digit test ignores the base for 8 and 9, so "018" gives 1 * 8 + 8 = 16.
    if (*p >= '0' && *p <= '9')
      digit = *p - '0';
    else if (base == 16 && *p >= 'a' && *p <= 'f')
      digit = *p - 'a' + 10;
    else if (base == 16 && *p >= 'A' && *p <= 'F')
      digit = *p - 'A' + 10;
    else
      break;
    value = value * base + digit;
    // Pinning the value just above the limit keeps the next multiplication far inside 64 bits
    // however many digits follow, while the flag remembers that the number was refused.
    if (value > max_string_length) {
      too_large = true;
      value = max_string_length + 1;
    }
  }
  // In base 16 both letters were already consumed as digits: "0x1b" is 27, whereas "1b" is 512. A
  // single suffix is taken, so "1bb" fails the end-of-text test.
  if (*p == 'b') {
    value *= 512;
    p++;
  } else if (*p == 'B') {
    value *= 1024;
    p++;
  }
  if (*p != '\0') fatal_message("invalid integer argument %s", text);
  // Tested after the suffix, since a number that fits by itself may pass the limit once
  // multiplied, as "2097152B" does with 2^31.
  if (value < 1 || too_large || value > max_string_length) fatal_message("invalid number %s", text);
  return static_cast<int>(value);
}

// Each long name returns the letter of its short option, so one switch in main serves both. The
// all-zero entry ends the table for getopt_long.
const option long_options[] = {
    {"all", no_argument, nullptr, 'a'},
    {"print-file-name", no_argument, nullptr, 'f'},
    {"bytes", required_argument, nullptr, 'n'},
    {"radix", required_argument, nullptr, 't'},
    {"encoding", required_argument, nullptr, 'e'},
    {"target", required_argument, nullptr, 'T'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  start_tool(&argc, &argv);

  int c;
  // The digits are listed as options of their own, so "-12" arrives as '1' and then '2'.
  while ((c = getopt_long(argc, argv, "afhHn:ot:e:T:Vv0123456789", long_options, nullptr)) !=
         EOF) {
    switch (c) {
      case 'a':
        data_sections_only = 0;
        break;
      case 'f':
        print_file_names = 1;
        break;
      case 'H':
      case 'h':
        strings_usage(stdout, 0);
      case 'n':
        min_string_length = parse_string_length(optarg);
        break;
      case 'o':
        print_offsets = 1;
        offset_radix = 8;
        break;
      case 't':
        print_offsets = 1;
        if (optarg[1] != '\0') strings_usage(stderr, 1);
        switch (optarg[0]) {
          case 'o':
            offset_radix = 8;
            break;
          case 'd':
            offset_radix = 10;
            break;
          case 'x':
            offset_radix = 16;
            break;
          default:
            strings_usage(stderr, 1);
        }
        break;
      case 'T':
        strings_target = optarg;
        break;
      case 'e':
        if (optarg[0] == '\0' || optarg[1] != '\0') strings_usage(stderr, 1);
        // Only the last letter given is kept, and it is checked after the loop, where the
        // character width is derived from it.
        char_encoding = optarg[0];
        break;
      case 'V':
      case 'v':
        print_version_banner("strings");
      case '?':
        strings_usage(stderr, 1);
      default:
        if (c >= '0' && c <= '9') {
          // A negative length means none was given yet, so the first digit starts the number and
          // later ones extend it: "-12" goes from 1 to 1 * 10 + 2 = 12. Digits also extend a
          // length set by -n, so "-n 4 -2" gives 42.
          int64_t value = min_string_length < 0 ? c - '0'
                                                : int64_t{min_string_length} * 10 + (c - '0');
          if (value > max_string_length) fatal_message("invalid number %" PRId64, value);
          min_string_length = static_cast<int>(value);
        }
        break;
    }
  }

  // The default has to wait until all options are read; set earlier, it would be taken for a first
  // digit and "-8" would become 48.
  if (min_string_length < 0) min_string_length = 4;
  switch (char_encoding) {
    case 's':
    case 'S':
      char_width = 1;
      break;
    case 'b':
    case 'l':
      char_width = 2;
      break;
    case 'B':
    case 'L':
      char_width = 4;
      break;
    default:
      strings_usage(stderr, 1);
  }
  mox_library_init();
  select_default_target();

  // getopt_long leaves optind at the first argument that is not an option.
  if (optind >= argc) {
    data_sections_only = 0;
    return strings_stream("{standard input}", stdin) ? 0 : 1;
  }
  bool any_file = false;
  bool failed = false;
  for (int i = optind; i < argc; i++) {
    // A lone "-" does not stand for standard input: it switches the files after it to whole-file
    // scanning. In "a - b", a may still be scanned by sections, b is not.
    if (std::strcmp(argv[i], "-") == 0) {
      data_sections_only = 0;
      continue;
    }
    any_file = true;
    // A failed file does not stop the run; the rest are still scanned and the exit status becomes
    // 1.
    if (!strings_file(argv[i])) failed = true;
  }
  // Reached without a file when the arguments were nothing but "-".
  if (!any_file) strings_usage(stderr, 1);
  return failed ? 1 : 0;
}

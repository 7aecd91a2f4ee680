// The usage texts of both modes. They end the process: status 0 prints the bug-report line
// too (a help request), anything else is a usage error.
#include "questry/recast/usage.h"

#include "oxa_config.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "support/alloc.h"

namespace {

// Adjacent literals join into one string, so each row carries its own newline, and the last one
// keeps the target listing that follows off its row. Descriptions line up after 35 characters;
// where the option itself is too long for that, as with --change-section-lma, the description
// moves to the next row, and wrapped text is indented two further. The text is only printed, so an
// option that is added, renamed or dropped elsewhere has to be changed here by hand.
constexpr const char copy_options_text[] =
    "  -I --input-target <moxname>      Assume input file is in format <moxname>\n"
    "  -O --output-target <moxname>     Create an output file in format <moxname>\n"
    "  -B --binary-architecture <arch>  Set arch of output file, when input is binary\n"
    "  -F --target <moxname>            Set both input and output format to <moxname>\n"
    "     --debugging                   Convert debugging information, if possible\n"
    "  -p --preserve-dates              Copy modified/access timestamps to the output\n"
    "  -j --only-section <name>         Only copy section <name> into the output\n"
    "     --add-oxa-debuglink=<file>    Add section .gnu_debuglink linking to <file>\n"
    "  -R --remove-section <name>       Remove section <name> from the output\n"
    "  -S --strip-all                   Remove all symbol and relocation information\n"
    "  -g --strip-debug                 Remove all debugging symbols & sections\n"
    "     --strip-unneeded              Remove all symbols not needed by relocations\n"
    "  -N --strip-symbol <name>         Do not copy symbol <name>\n"
    "     --strip-unneeded-symbol <name>\n"
    "                                   Do not copy symbol <name> unless needed by\n"
    "                                     relocations\n"
    "     --only-keep-debug             Strip everything but the debug information\n"
    "  -K --keep-symbol <name>          Do not strip symbol <name>\n"
    "     --keep-file-symbols           Do not strip file symbol(s)\n"
    "  -L --localize-symbol <name>      Force symbol <name> to be marked as a local\n"
    "     --globalize-symbol <name>     Force symbol <name> to be marked as a global\n"
    "  -G --keep-global-symbol <name>   Localize all symbols except <name>\n"
    "  -W --weaken-symbol <name>        Force symbol <name> to be marked as a weak\n"
    "     --weaken                      Force all global symbols to be marked as weak\n"
    "  -w --wildcard                    Permit wildcard in symbol comparison\n"
    "  -x --discard-all                 Remove all non-global symbols\n"
    "  -X --discard-locals              Remove any compiler-generated symbols\n"
    "  -i --interleave <number>         Only copy one out of every <number> bytes\n"
    "  -b --byte <num>                  Select byte <num> in every interleaved block\n"
    "     --gap-fill <val>              Fill gaps between sections with <val>\n"
    "     --pad-to <addr>               Pad the last section up to address <addr>\n"
    "     --set-start <addr>            Set the start address to <addr>\n"
    "    {--change-start|--adjust-start} <incr>\n"
    "                                   Add <incr> to the start address\n"
    "    {--change-addresses|--adjust-vma} <incr>\n"
    "                                   Add <incr> to LMA, VMA and start addresses\n"
    "    {--change-section-address|--adjust-section-vma} <name>{=|+|-}<val>\n"
    "                                   Change LMA and VMA of section <name> by <val>\n"
    "     --change-section-lma <name>{=|+|-}<val>\n"
    "                                   Change the LMA of section <name> by <val>\n"
    "     --change-section-vma <name>{=|+|-}<val>\n"
    "                                   Change the VMA of section <name> by <val>\n"
    "    {--[no-]change-warnings|--[no-]adjust-warnings}\n"
    "                                   Warn if a named section does not exist\n"
    "     --set-section-flags <name>=<flags>\n"
    "                                   Set section <name>'s properties to <flags>\n"
    "     --add-section <name>=<file>   Add section <name> found in <file> to output\n"
    "     --rename-section <old>=<new>[,<flags>] Rename section <old> to <new>\n"
    "     --change-leading-char         Force output format's leading character style\n"
    "     --remove-leading-char         Remove leading character from global symbols\n"
    "     --redefine-sym <old>=<new>    Redefine symbol name <old> to <new>\n"
    "     --redefine-syms <file>        --redefine-sym for all symbol pairs \n"
    "                                     listed in <file>\n"
    "     --srec-len <number>           Restrict the length of generated Srecords\n"
    "     --srec-forceS3                Restrict the type of generated Srecords to S3\n"
    "     --strip-symbols <file>        -N for all symbols listed in <file>\n"
    "     --strip-unneeded-symbols <file>\n"
    "                                   --strip-unneeded-symbol for all symbols listed\n"
    "                                     in <file>\n"
    "     --keep-symbols <file>         -K for all symbols listed in <file>\n"
    "     --localize-symbols <file>     -L for all symbols listed in <file>\n"
    "     --globalize-symbols <file>    --globalize-symbol for all in <file>\n"
    "     --keep-global-symbols <file>  -G for all symbols listed in <file>\n"
    "     --weaken-symbols <file>       -W for all symbols listed in <file>\n"
    "     --alt-machine-code <index>    Use the target's <index>'th alternative machine\n"
    "     --writable-text               Mark the output text as writable\n"
    "     --readonly-text               Make the output text write protected\n"
    "     --pure                        Mark the output file as demand paged\n"
    "     --impure                      Mark the output file as impure\n"
    "     --prefix-symbols <prefix>     Add <prefix> to start of every symbol name\n"
    "     --prefix-sections <prefix>    Add <prefix> to start of every section name\n"
    "     --prefix-alloc-sections <prefix>\n"
    "                                   Add <prefix> to start of every allocatable\n"
    "                                     section name\n"
    "  -v --verbose                     List all object files modified\n"
    "  @<file>                          Read options from <file>\n"
    "  -V --version                     Display this program's version number\n"
    "  -h --help                        Display this output\n"
    "     --info                        List object formats & architectures supported\n";

// Kept apart from the copy text because the same letters differ between the modes: -S is
// --strip-all there but one of the spellings of --strip-debug here, where --strip-all is -s
// instead. Values of long options are shown after '=' rather than a blank, and -o names the
// output, which copy mode takes as its second operand. Options that rename, add or move sections
// and symbols have no row here, so an option shared by both modes needs a row in each text.
constexpr const char strip_options_text[] =
    "  -I --input-target=<moxname>      Assume input file is in format <moxname>\n"
    "  -O --output-target=<moxname>     Create an output file in format <moxname>\n"
    "  -F --target=<moxname>            Set both input and output format to <moxname>\n"
    "  -p --preserve-dates              Copy modified/access timestamps to the output\n"
    "  -R --remove-section=<name>       Remove section <name> from the output\n"
    "  -s --strip-all                   Remove all symbol and relocation information\n"
    "  -g -S -d --strip-debug           Remove all debugging symbols & sections\n"
    "     --strip-unneeded              Remove all symbols not needed by relocations\n"
    "     --only-keep-debug             Strip everything but the debug information\n"
    "  -N --strip-symbol=<name>         Do not copy symbol <name>\n"
    "  -K --keep-symbol=<name>          Do not strip symbol <name>\n"
    "     --keep-file-symbols           Do not strip file symbol(s)\n"
    "  -w --wildcard                    Permit wildcard in symbol comparison\n"
    "  -x --discard-all                 Remove all non-global symbols\n"
    "  -X --discard-locals              Remove any compiler-generated symbols\n"
    "  -v --verbose                     List all object files modified\n"
    "  -V --version                     Display this program's version number\n"
    "  -h --help                        Display this output\n"
    "     --info                        List object formats & architectures supported\n"
    "  -o <file>                        Place stripped output into <file>\n";

// The common tail of both usage texts. It must not return, because its callers are themselves
// declared [[noreturn]] and have no code after the call. The status does double duty: it becomes
// the exit status of the process and also decides whether the bug-report line is printed, so a
// help request passes 0 and a usage error something else.
[[noreturn]] void finish_usage(FILE* stream, int status) {
  // Written to the caller's stream like the text before it, so that the pieces stay in order and a
  // redirected help text holds the target listing too.
  print_supported_targets(program_name, stream);
  // With status 1, for example, the output ends after the target listing, and the error message
  // that led here stays closer to the end.
  if (status == 0) std::fprintf(stream, "Report bugs to %s\n", OXA_BUG_ADDRESS);
  // Ends through exit_with_hook and not std::exit, as size_usage does in questry/size/main.cc,
  // since this tool installs an exit hook for its temporary files.
  exit_with_hook(status);
}

}  // namespace

// Prints the heading, then the option rows, then leaves through finish_usage. The stream and the
// status are independent arguments, so the caller has to pair them sensibly, such as stdout with 0
// for help and stderr with 1 for an error.
void recast_usage(FILE* stream, int status) {
  // Copy mode takes one input and at most one output, hence the single optional operand.
  std::fprintf(stream, "Usage: %s [option(s)] in-file [out-file]\n", program_name);
  std::fprintf(stream, " Copies a binary file, possibly transforming it in the process\n");
  std::fprintf(stream, " The options are:\n");
  // fputs and not fprintf: the text is data rather than a format, so a percent sign in a later
  // option row would be printed as it stands and not read as a conversion. fputs adds no newline,
  // so the text must end in its own.
  std::fputs(copy_options_text, stream);
  // Control does not come back from here; a statement placed after this call would not run.
  finish_usage(stream, status);
}

// The same sequence as recast_usage with the strip text. The two heads differ in their operands,
// while everything after the option rows is shared, so a change to the ending belongs in
// finish_usage.
void strip_mode_usage(FILE* stream, int status) {
  // Strip mode accepts several inputs in one run, so there is no out-file operand; a separate
  // output is named with -o.
  std::fprintf(stream, "Usage: %s <option(s)> in-file(s)\n", program_name);
  std::fprintf(stream, " Removes symbols and sections from files\n");
  std::fprintf(stream, " The options are:\n");
  std::fputs(strip_options_text, stream);
  finish_usage(stream, status);
}

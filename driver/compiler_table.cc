// The built-in compiler table. The C-only driver has the first 36 rows; the preprocessor front
// adds the C++ rows, which win over the "#C++" rows because lookups run from the end.
#include "driver/compiler_table.h"
#include "driver/driver_state.h"

// Maps file-name endings and language names to the command templates that compile them. A row's
// spec is either a template, a "#" followed by a language name, or an "@" name that find_compiler
// follows to the row with that suffix: "x.c" goes from ".c" through "@c" to C_SPEC. The templates
// below are shared text for those rows. In this one, -save-temps, -traditional-cpp or
// -no-integrated-cpp makes preprocessing a separate command that writes a .i file; otherwise kcomp
// handles the source in a single command.
#define C_SPEC                                                                                   \
  "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:    " \
  "      %{traditional|ftraditional:%eOxa C no longer supports -traditional without -E}\t  "    \
  "%{save-temps|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) \t\t%(cpp_options) -o "  \
  "%{save-temps:%b.i} %{!save-temps:%g.i} \n\t\t    kcomp -fpreprocessed %{save-temps:%b.i} "  \
  "%{!save-temps:%g.i} \t\t\t%(kcomp_options)}\t  "                                            \
  "%{!save-temps:%{!traditional-cpp:%{!no-integrated-cpp:\t\tkcomp %(cpp_unique_options) "     \
  "%(kcomp_options)}}}        %{!fsyntax-only:%(invoke_kasm)}}}}"

// Follows the same two routes as C_SPEC but ends in a precompiled header instead of running the
// assembler step. Without -o the result is named after the input, so "a.h" gives "a.h.gch"; with
// -o the given name is used.
#define C_HEADER_SPEC                                                                            \
  "%{E|M|MM:%(trad_capable_cpp) %(cpp_options) %(cpp_debug_options)}      %{!E:%{!M:%{!MM:\t  " \
  "%{save-temps|traditional-cpp|no-integrated-cpp:%(trad_capable_cpp) \t\t%(cpp_options) -o "  \
  "%{save-temps:%b.i} %{!save-temps:%g.i} \n\t\t    kcomp -fpreprocessed %{save-temps:%b.i} "  \
  "%{!save-temps:%g.i} \t\t\t%(kcomp_options)                        -o %g.s "                 \
  "%{!o*:--output-pch=%i.gch}                        %W{o*:--output-pch=%*}%V}\t  "            \
  "%{!save-temps:%{!traditional-cpp:%{!no-integrated-cpp:\t\tkcomp %(cpp_unique_options) "     \
  "%(kcomp_options)                    -o %g.s %{!o*:--output-pch=%i.gch}                    " \
  "%W{o*:--output-pch=%*}%V}}}}}}"

// The shared beginning of both C++ templates. It leaves the three groups for !E, !M and !MM open,
// so whatever is appended must supply exactly three closing braces after its own. kcompxx does the
// separate preprocessing here too, writing a .ii file.
#define CXX_SPEC_HEAD                                                                            \
  "%{E|M|MM:kcompxx -E %(cpp_options) %2 %(cpp_debug_options)}     %{!E:%{!M:%{!MM:       "     \
  "%{save-temps|no-integrated-cpp:kcompxx -E\t\t%(cpp_options) %2 -o %{save-temps:%b.ii} "      \
  "%{!save-temps:%g.ii} \n}      kcompxx %{save-temps|no-integrated-cpp:-fpreprocessed "        \
  "%{save-temps:%b.ii} %{!save-temps:%g.ii}}\t      "                                          \
  "%{!save-temps:%{!no-integrated-cpp:%(cpp_unique_options)}}\t"

// Of the four closing braces, the first ends the fsyntax-only group and the other three end the
// groups left open by CXX_SPEC_HEAD.
#define CXX_SPEC CXX_SPEC_HEAD "%(kcomp_options) %2 %{+e1*}       %{!fsyntax-only:%(invoke_kasm)}}}}"
// Differs from CXX_SPEC only in the tail: it writes a precompiled header and has no assembler
// step. Its last three braces close the groups opened by the head.
#define CXX_HEADER_SPEC                                                                          \
  CXX_SPEC_HEAD "%(kcomp_options) %2 %{+e1*}        -o %g.s %{!o*:--output-pch=%i.gch} "         \
                "%W{o*:--output-pch=%*}%V}}}"

// Each "@" spec needs a row with that same suffix, or the lookup reports an unrecognized language.
// The third column is null where a row has no cpp_spec, and copy_compiler_table then leaves
// has_cpp_spec untouched. The "-" row serves an input named exactly "-" when no language is given,
// and its template demands -E, since there is no suffix to choose by.
const compiler_entry default_compilers[] = {
    {".m", "#Objective-C", nullptr},
    {".mi", "#Objective-C", nullptr},
    {".cc", "#C++", nullptr},
    {".cxx", "#C++", nullptr},
    {".cpp", "#C++", nullptr},
    {".cp", "#C++", nullptr},
    {".c++", "#C++", nullptr},
    {".C", "#C++", nullptr},
    {".CPP", "#C++", nullptr},
    {".ii", "#C++", nullptr},
    {".ads", "#Ada", nullptr},
    {".adb", "#Ada", nullptr},
    {".f", "#Fortran", nullptr},
    {".for", "#Fortran", nullptr},
    {".fpp", "#Fortran", nullptr},
    {".F", "#Fortran", nullptr},
    {".FOR", "#Fortran", nullptr},
    {".FPP", "#Fortran", nullptr},
    {".r", "#Ratfor", nullptr},
    {".p", "#Pascal", nullptr},
    {".pas", "#Pascal", nullptr},
    {".java", "#Java", nullptr},
    {".class", "#Java", nullptr},
    {".zip", "#Java", nullptr},
    {".jar", "#Java", nullptr},
    {".c", "@c", nullptr},
    {"@c", C_SPEC, nullptr},
    {"-",
     "%{!E:%e-E required when input is from standard input}    %(trad_capable_cpp) "
     "%(cpp_options) %(cpp_debug_options)",
     nullptr},
    {".h", "@c-header", nullptr},
    {"@c-header", C_HEADER_SPEC, nullptr},
    {".i", "@cpp-output", nullptr},
    {"@cpp-output",
     "%{!M:%{!MM:%{!E:kcomp -fpreprocessed %i %(kcomp_options) %{!fsyntax-only:%(invoke_kasm)}}}}",
     nullptr},
    {".s", "@assembler", nullptr},
    {"@assembler", "%{!M:%{!MM:%{!E:%{!S:kasm %(asm_debug) %(asm_options) %i %A }}}}", nullptr},
    {".S", "@assembler-with-cpp", nullptr},
    {"@assembler-with-cpp",
     "%(trad_capable_cpp) -lang-asm %(cpp_options)      %{E|M|MM:%(cpp_debug_options)}      "
     "%{!M:%{!MM:%{!E:%{!S:-o %|.s |\n       kasm %(asm_debug) %(asm_options) %m.s %A }}}}",
     nullptr},
#ifdef KPL_PREPROCESSOR_FRONT
    {".cc", "@c++", nullptr},
    {".cp", "@c++", nullptr},
    {".cxx", "@c++", nullptr},
    {".cpp", "@c++", nullptr},
    {".c++", "@c++", nullptr},
    {".C", "@c++", nullptr},
    {".CPP", "@c++", nullptr},
    {".H", "@c++-header", nullptr},
    {".hh", "@c++-header", nullptr},
    {"@c++-header", CXX_HEADER_SPEC, "-D_GNU_SOURCE %(cpp)"},
    {"@c++", CXX_SPEC, "-D_GNU_SOURCE %(cpp)"},
    {".ii", "@c++-cpp-output", nullptr},
    {"@c++-cpp-output",
     "%{!M:%{!MM:%{!E:    kcompxx -fpreprocessed %i %(kcomp_options) %2 %{+e*}    "
     "%{!fsyntax-only:%(invoke_kasm)}}}}",
     nullptr},
#endif
};

// Computed from the array, so it stays right with or without the KPL_PREPROCESSOR_FRONT rows;
// copy_compiler_table uses it as its loop bound.
const int n_default_compilers = sizeof default_compilers / sizeof default_compilers[0];

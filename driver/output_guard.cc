// A sub-program writing its output over the driver's input would destroy the user's source, and
// a failed compile would delete it as a partial output: such a command line is refused whole.
#include "driver/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "driver/driver_state.h"
#include "driver/messages.h"

namespace {

using file_identity = std::pair<dev_t, ino_t>;

// The file an -o switch names (its argument, or the text attached to the letter); empty for
// any other switch.
std::string output_named_by(const switch_record& sw) {
  if (sw.part1.empty() || sw.part1[0] != 'o') return "";
  if (sw.part1.size() > 1) return sw.part1.substr(1);
  return sw.args.empty() ? "" : sw.args[0];
}

// Only regular files hold contents an output could destroy: a device such as /dev/null may be
// both the input and the output of a probe compile. The input "-" is standard input, which the
// shell may have opened on the very file named as the output.
bool regular_file_identity(const std::string& name, bool is_input, file_identity* identity) {
  struct stat st;
  int status = is_input && name == "-" ? fstat(STDIN_FILENO, &st) : stat(name.c_str(), &st);
  if (status != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = {st.st_dev, st.st_ino};
  return true;
}

}  // namespace

void refuse_output_over_input() {
  std::map<file_identity, const std::string*> inputs;   // the first name given for each file
  for (const input_entry& in : driver.infiles) {
    // The words of -l, -Wl and -Xlinker go to the linker as they stand and need not be files:
    // in "-Wl,-soname,libx.so -o libx.so" both name the output.
    if (in.language && *in.language == "*") continue;
    file_identity identity;
    if (regular_file_identity(in.name, true, &identity)) inputs.emplace(identity, &in.name);
  }
  if (inputs.empty()) return;
  for (const switch_record& sw : driver.switches) {
    std::string output = output_named_by(sw);
    // "-" sends the output to standard output.
    if (output.empty() || output == "-") continue;
    file_identity identity;
    if (!regular_file_identity(output, false, &identity)) continue;
    auto same = inputs.find(identity);
    if (same != inputs.end())
      fatal_with_cleanup("output file `%s' is the same file as input file `%s'", output.c_str(),
                         same->second->c_str());
  }
}

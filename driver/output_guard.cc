// A sub-program writing its output over the driver's input would destroy the user's source, and
// a failed step would delete it as a partial output: such an output is refused before the
// command that would write it starts, and no input is ever queued for deletion.
#include "driver/output_guard.h"

#include <sys/stat.h>
#include <unistd.h>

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

// The inputs by identity, looked up once per run: every later question is one stat of the
// name asked about and one look-up.
const std::map<file_identity, size_t>& input_identities() {
  if (driver.input_identities) return *driver.input_identities;
  std::map<file_identity, size_t>& inputs = driver.input_identities.emplace();
  for (size_t i = 0; i < driver.infiles.size(); ++i) {
    const input_entry& in = driver.infiles[i];
    // The words of -l, -Wl and -Xlinker go to the linker as they stand and need not be files:
    // in "-Wl,-soname,libx.so -o libx.so" both name the output.
    if (in.language && *in.language == "*") continue;
    file_identity identity;
    if (regular_file_identity(in.name, true, &identity)) inputs.emplace(identity, i);
  }
  return inputs;
}

// The input that NAME is the same file as, or null.
const input_entry* input_named_by(const std::string& name) {
  const std::map<file_identity, size_t>& inputs = input_identities();
  file_identity identity;
  // "-" as an output is standard output.
  if (inputs.empty() || name.empty() || name == "-" || !regular_file_identity(name, false, &identity))
    return nullptr;
  auto same = inputs.find(identity);
  return same == inputs.end() ? nullptr : &driver.infiles[same->second];
}

}  // namespace

bool is_input_file(const std::string& name) { return input_named_by(name) != nullptr; }

void refuse_output_if_input(const std::string& output) {
  if (const input_entry* same = input_named_by(output))
    fatal_with_cleanup("output file `%s' is the same file as input file `%s'", output.c_str(),
                       same->name.c_str());
}

void refuse_output_over_input() {
  for (const switch_record& sw : driver.switches) refuse_output_if_input(output_named_by(sw));
}

void refuse_default_link_output() {
  for (const switch_record& sw : driver.switches)
    if (!output_named_by(sw).empty()) return;
  // The linker writes "a.out" when it is given no output name.
  refuse_output_if_input("a.out");
}

// recast: copies an object file, possibly converting and editing it, or, in strip mode,
// removes symbols and sections from files. Which mode a build runs in is fixed when it is
// built (RECAST_TOOL_MODE); the by-name setting decides from the program's name.
#include <clocale>
#include <cstring>

#include "mox/recognize.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"
#include "questry/recast/command_line.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/options.h"
#include "questry/recast/temp_cleanup.h"
#include "support/alloc.h"

int tool_mode = RECAST_TOOL_MODE;

int main(int argc, char** argv) {
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  start_tool(&argc, &argv);
  install_temporary_cleanup();

  strip_level = STRIP_LEVEL_UNSET;
  local_discard_level = LOCALS_KEEP;
  mox_library_init();
  select_default_target();

  if (tool_mode < 0) {
    size_t length = std::strlen(argv[0]);
    tool_mode = length >= 5 && std::strcmp(argv[0] + length - 5, "strip") == 0
                    ? TOOL_MODE_STRIP
                    : TOOL_MODE_COPY;
  }
  int status = tool_mode == TOOL_MODE_STRIP ? strip_mode_main(argc, argv)
                                            : copy_mode_main(argc, argv);
  release_previous_copy();
  exit_with_hook(status);
}

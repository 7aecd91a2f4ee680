// recast: copies an object file, possibly converting and editing it, or, in strip mode,
// removes symbols and sections from files. Which mode a build runs in is fixed when it is
// built (RECAST_TOOL_MODE); the by-name setting decides from the program's name.
#include <malloc.h>

#include <clocale>
#include <cstring>

#include "mox/recognize.h"
#include "questry/common/default_target.h"
#include "questry/common/messages.h"
#include "questry/recast/command_line.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/options.h"
#include "support/alloc.h"
#include "support/large_pages.h"
#include "support/temp_cleanup.h"

int tool_mode = RECAST_TOOL_MODE;

namespace {

// A copy builds tables of many megabytes one after another (the symbol names of the output,
// then the relocations of every section) and frees the earlier ones before the later ones
// grow. Blocks up to the largest threshold come from the heap, and freed memory stays there,
// so that the later tables reuse pages already in place instead of faulting in new ones.
// The heap's first stretch is marked for large pages before anything is put there: most of a
// big copy's records are small blocks, and large pages fault them in many times faster.
void prepare_heap_for_large_tables() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
  constexpr size_t threshold = size_t{32} << 20;
  // An allocator that takes no such settings (a sanitizer's) is left as it is.
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold)) != 1 ||
      mallopt(M_TRIM_THRESHOLD, 1 << 30) != 1) {
    return;
  }
  constexpr int stretches = 4;
  void* blocks[stretches];
  for (void*& block : blocks) {
    block = malloc(threshold - 4096);
    if (block != nullptr) advise_large_pages(block, threshold - 4096);
  }
  for (void* block : blocks) free(block);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  prepare_heap_for_large_tables();
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  start_writing_tool(&argc, &argv);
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

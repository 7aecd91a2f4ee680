// State one object copy shares between the engine, the section steps and the symbol filter.
#include "questry/recast/copy_state.h"

#include <cstdlib>

mox_symbol** input_symbols = nullptr;
mox_symbol** filtered_symbols = nullptr;
int32_t input_symbol_count = 0;

namespace {
std::vector<void*>& kept_blocks() {
  static std::vector<void*> blocks;
  return blocks;
}
}  // namespace

void keep_until_next_copy(void* block) {
  if (block) kept_blocks().push_back(block);
}

void release_previous_copy() {
  if (filtered_symbols != input_symbols) std::free(filtered_symbols);
  std::free(input_symbols);
  input_symbols = nullptr;
  filtered_symbols = nullptr;
  input_symbol_count = 0;
  for (void* block : kept_blocks()) std::free(block);
  kept_blocks().clear();
}

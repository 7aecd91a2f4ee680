// Reads arbitrary bytes through both generic ELF vectors as an object and as a core: every
// count, offset, link and index comes from the input, so nothing here may crash, hang, read
// outside the input or allocate beyond what the input can fill.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/mox.h"
#include "mox/reloc/reloc.h"

namespace {

// Opened on the first call and kept for the life of the process, so the print routines do all
// their formatting while the text is dropped.
FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

void quiet_handler(const char*, ...) {}

// Gives the descriptor its own heap copy of the input, sized to the byte, so a heap checker can
// notice a read just past the end.
mox_descriptor* memory_descriptor(const mox_target_vector* vector, const uint8_t* data,
                                  size_t size) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  auto* memory = static_cast<mox_memory_buffer*>(calloc(1, sizeof(mox_memory_buffer)));
  // malloc(0) may return null, which the next test would take for exhausted memory; an empty input
  // gets one byte while byte_count stays 0.
  auto* bytes = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
  if (memory == nullptr || bytes == nullptr) {
    free(memory);
    free(bytes);
    mox_close_without_writing(d);
    return nullptr;
  }
  if (size != 0) memcpy(bytes, data, size);
  memory->buffer = bytes;
  memory->byte_count = static_cast<mox_size>(size);
  memory->capacity = size;
  d->stream = memory;
  d->flags = FILE_IN_MEMORY;
  d->direction = MOX_DIRECTION_READ;
  d->file_name = "fuzz";
  d->target = vector;
  return d;
}

void read_everything(mox_descriptor* d) {
  std::vector<mox_symbol*> symbols;
  int64_t bound = d->target->symbol_table_bound(*d);
  if (bound > 0) {
    // The bound is in bytes: with 8-byte pointers, 24 gives 3 slots plus a spare null one.
    symbols.assign(static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1, nullptr);
    // An emptied vector marks the failure for later steps: relocations get a null table, and line
    // lookup and symbol printing are skipped.
    if (d->target->read_symbol_table(*d, symbols.data()) < 0) symbols.clear();
  }
  std::vector<mox_symbol*> dynamic;
  bound = d->target->dynamic_symbol_table_bound(*d);
  if (bound > 0) {
    dynamic.assign(static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1, nullptr);
    if (d->target->read_dynamic_symbols(*d, dynamic.data()) < 0) dynamic.clear();
  }
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    bound = d->target->reloc_table_bound(*d, *s);
    // Tables whose bound reaches 64 MiB are left unread, which caps this allocation for each
    // section.
    if (bound > 0 && bound < (1 << 26)) {
      std::vector<mox_reloc*> relocs(static_cast<size_t>(bound) / sizeof(mox_reloc*) + 1);
      d->target->read_relocs(*d, *s, relocs.data(), symbols.empty() ? nullptr : symbols.data());
    }
    uint8_t buffer[64];
    // Section sizes come from the input, so a 10-byte section is read whole and a huge one only
    // for its first 64 bytes.
    mox_size count = s->size < sizeof buffer ? s->size : sizeof buffer;
    mox_get_section_contents(d, s, buffer, 0, count);
    if (!symbols.empty()) {
      const char* file;
      const char* function;
      unsigned line;
      d->target->nearest_line(*d, *s, symbols.data(), 4, &file, &function, &line);
    }
  }
  bound = d->target->dynamic_reloc_table_bound(*d);
  if (bound > 0 && bound < (1 << 26) && !dynamic.empty()) {
    std::vector<mox_reloc*> relocs(static_cast<size_t>(bound) / sizeof(mox_reloc*) + 1);
    d->target->read_dynamic_relocs(*d, relocs.data(), dynamic.data());
  }
  d->target->print_private_file_data(*d, sink());
  for (mox_symbol* sym : symbols) {
    // Slots past the last symbol stored are still null from the assign above.
    if (sym != nullptr) d->target->print_symbol(*d, sink(), sym, MOX_PRINT_SYMBOL_ALL);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_set_error_handler(quiet_handler);
  const mox_target_vector* vectors[] = {&elf32_big_vec, &elf32_little_vec};
  for (const mox_target_vector* vector : vectors) {
    // Each vector and format pair starts from a fresh descriptor, so nothing one attempt leaves
    // behind reaches the next.
    for (mox_format format : {MOX_FORMAT_OBJECT, MOX_FORMAT_CORE}) {
      mox_descriptor* d = memory_descriptor(vector, data, size);
      if (d == nullptr) continue;
      // Only the vector's own address counts as a match; otherwise the descriptor is closed
      // unread.
      if (vector->recognize[format](*d) == vector) {
        d->format = format;
        read_everything(d);
        if (format == MOX_FORMAT_CORE) {
          d->target->core_command_name(*d);
          d->target->core_signal_number(*d);
        }
        d->target->release_format_data(*d);
      }
      mox_close_without_writing(d);
    }
  }
  return 0;
}

// The IEEE-695 debugging writer over records read from arbitrary ".debug" bytes: what the
// reader accepts is written into a new ".debug" section of an ELF output held in memory,
// whose sections the writer's ranges and uncovered parts refer to.
#include <cstdint>

#include "fuzz/debug/debug_fuzz_support.h"
#include "mox/mox.h"
#include "questry/debug/debug_read.h"
#include "questry/debug/debug_writers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  debug_fuzz::input_file input;
  debug_info_handle* handle = debug_create_handle();
  if (ieee_parse_debugging(handle, input.d, data, static_cast<mox_size>(size))) {
    mox_descriptor* output = _mox_new_descriptor();
    output->target = mox_find_target_by_name("elf32-big");
    output->file_name = "out.o";
    if (mox_make_writable(output) && mox_init_format(output, MOX_FORMAT_OBJECT)) {
      const struct {
        const char* name;
        mox_flags flags;
        mox_vma vma;
        mox_size size;
      } sections[] = {{".text", SEC_ALLOC | SEC_CODE | SEC_READONLY, 0, 0x2000},
                      {".rodata", SEC_ALLOC | SEC_READONLY, 0x2000, 0x100},
                      {".data", SEC_ALLOC | SEC_DATA, 0x3000, 0x1000}};
      for (const auto& s : sections) {
        mox_section* made = mox_make_section_with_flags(output, s.name, s.flags);
        if (made == nullptr) continue;
        made->vma = made->lma = s.vma;
        mox_set_section_size(output, made, s.size);
      }
      write_ieee_debugging_section(output, handle);
    }
    // Closed as the copy tool closes its outputs: written (here into memory).
    if (!mox_close(output)) mox_close_without_writing(output);
  }
  debug_free_handle(handle);
  return 0;
}

// Following a ".gnu_debuglink" section whose bytes are arbitrary: the name and CRC must be
// taken only from inside the section, and only a plain base name may be looked for. The
// descriptor's directory does not exist, so no candidate file is ever opened.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mox/mox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return 0;
  d->target = size > 0 && (data[0] & 1) ? &elf32_little_vec : &elf32_big_vec;
  d->direction = MOX_DIRECTION_READ;
  d->format = MOX_FORMAT_OBJECT;
  d->file_name = "/nonexistent-oxa-fuzz-directory/prog";
  mox_section* s =
      mox_make_section_with_flags(d, ".gnu_debuglink", SEC_CONTENTS | SEC_IN_MEMORY);
  if (s != nullptr) {
    s->contents = static_cast<uint8_t*>(mox_alloc(d, size));
    if (s->contents != nullptr && size != 0) memcpy(s->contents, data, size);
    s->size = static_cast<mox_size>(size);
    char* path = mox_follow_debuglink(d, "/nonexistent-oxa-fuzz-global");
    if (path != nullptr) abort();  // nothing exists to be found
  }
  mox_close_without_writing(d);
  return 0;
}

// Creating and deleting descriptors, the memory that belongs to a descriptor, and the
// descriptor-level settings and queries.

#include "mox/descriptor.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "mox/architecture.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"
#include "support/chunk_pool.h"
#include "support/large_pages.h"

namespace {

uint32_t next_descriptor_id = 0;

}  // namespace

void _mox_reset_descriptor_ids_for_testing() { next_descriptor_id = 0; }

mox_descriptor* _mox_new_descriptor() {
  mox_descriptor* d = new (std::nothrow) mox_descriptor{};
  if (d == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  d->id = next_descriptor_id++;
  d->pool = chunk_pool_create();
  if (d->pool == nullptr) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    delete d;
    return nullptr;
  }
  d->architecture = &mox_unknown_architecture;
  if (!mox_hash_table_init_sized(&d->sections, _mox_section_hash_new_entry,
                                 sizeof(mox_section_hash_entry), MOX_SECTION_TABLE_BUCKETS,
                                 MOX_SECTION_TABLE_CHUNK)) {
    chunk_pool_free(d->pool);
    delete d;
    return nullptr;
  }
  // Nothing walks a section table in bucket order, so it may grow with the file.
  mox_hash_table_set_growable(&d->sections);
  return d;
}

mox_descriptor* _mox_new_member_descriptor(mox_descriptor* archive) {
  mox_descriptor* d = _mox_new_descriptor();
  if (d == nullptr) return nullptr;
  d->target = archive->target;
  d->io = archive->io;
  d->target_is_default = archive->target_is_default;
  d->containing_archive = archive;
  d->direction = MOX_DIRECTION_READ;
  return d;
}

void _mox_delete_descriptor(mox_descriptor* d) {
  if (d == nullptr) return;
  // Never leave a freed descriptor in the process-wide ring of open streams.
  if (d->lru_next != nullptr) {
    int saved = errno;
    mox_cache_close(d);
    errno = saved;
  }
  // A member leaves its archive's member cache; an archive takes its open members with it.
  _mox_archive_descriptor_closing(d);
  mox_hash_table_free(&d->sections);
  if (auto* memory = std::get_if<mox_memory_buffer*>(&d->stream)) {
    if (*memory != nullptr) {
      free((*memory)->buffer);
      free(*memory);
    }
  }
  chunk_pool_free(d->pool);
  delete d;
}

// ---- descriptor memory ----

void* mox_alloc(mox_descriptor* d, size_t size) {
  void* block = chunk_pool_alloc(d->pool, size == 0 ? 4 : size);
  if (block == nullptr) mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
  // Tables of many megabytes (symbols, relocations) fault in far fewer pages this way.
  advise_large_pages(block, size);
  return block;
}

char* mox_alloc_string(mox_descriptor* d, const char* text) {
  size_t length = strlen(text) + 1;
  auto* copy = static_cast<char*>(mox_alloc(d, length));
  if (copy != nullptr) memcpy(copy, text, length);
  return copy;
}

void* mox_alloc_zeroed(mox_descriptor* d, size_t size) {
  void* block = mox_alloc(d, size);
  if (block != nullptr) memset(block, 0, size);
  return block;
}

void* mox_alloc_array(mox_descriptor* d, size_t count, size_t size) {
  if (!mox_array_size_ok(count, size)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  return mox_alloc(d, count * size);
}

void* mox_alloc_zeroed_array(mox_descriptor* d, size_t count, size_t size) {
  if (!mox_array_size_ok(count, size)) {
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return nullptr;
  }
  return mox_alloc_zeroed(d, count * size);
}

void mox_release(mox_descriptor* d, void* block) { chunk_pool_release_to(d->pool, block); }

// ---- settings and queries ----

bool mox_set_file_flags(mox_descriptor* d, mox_flags flags) {
  if (d->format != MOX_FORMAT_OBJECT) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (d->direction != MOX_DIRECTION_WRITE && d->direction != MOX_DIRECTION_NONE) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  d->flags = flags;
  if ((flags & d->target->allowed_file_flags) != flags) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  return true;
}

bool mox_set_start_address(mox_descriptor* d, mox_vma address) {
  d->start_address = address;
  return true;
}

// Every ELF target of this build is of the 32-bit class and none sign-extends addresses; the
// small-data and global-pointer values live in the ELF file data, which the ELF back end
// reads and writes once it keeps them there.
int mox_get_address_size(const mox_descriptor* d) {
  return d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF ? 32 : -1;
}

int mox_get_sign_extend_vma(const mox_descriptor* d) {
  if (d->target != nullptr && d->target->flavour == MOX_FLAVOUR_ELF) return 0;
  mox_set_error(MOX_ERROR_WRONG_FORMAT);
  return -1;
}

mox_vma mox_get_gp_size(const mox_descriptor*) { return 0; }
void mox_set_gp_size(mox_descriptor*, mox_vma) {}
mox_vma mox_get_gp_value(const mox_descriptor*) { return 0; }
void mox_set_gp_value(mox_descriptor* d, mox_vma) {
  if (d == nullptr) _mox_assertion_failed(__FILE__, __LINE__);
}

bool mox_record_program_header(mox_descriptor*, uint32_t, bool, mox_flags, bool, mox_vma, bool,
                               bool, uint32_t, mox_section**) {
  return true;
}

void mox_sprintf_vma(const mox_descriptor*, char* buffer, mox_vma address) {
  // 8 hex digits and a NUL: callers pass at least 9 bytes.
  snprintf(buffer, 9, "%08" PRIx32, address);
}

void mox_print_vma(const mox_descriptor*, FILE* stream, mox_vma address) {
  fprintf(stream, "%08" PRIx32, address);
}

bool mox_set_alternative_machine(mox_descriptor*, int) { return false; }

mox_vma mox_parse_vma(const char* text, const char** end_pointer, int base) {
  // A 32-bit unsigned conversion: out-of-range values saturate instead of wrapping, and a
  // leading minus negates modulo 2^32.
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  const char* digits = negative ? p + 1 : text;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = strtoull(digits, &end, base);
  // Nothing converted: the end is the start of the text, as for any failed conversion.
  if (end_pointer != nullptr) *end_pointer = end == digits ? text : end;
  if (negative && (*(p + 1) == '-' || *(p + 1) == '+')) {
    if (end_pointer != nullptr) *end_pointer = text;
    return 0;
  }
  if (value > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  mox_vma result = static_cast<mox_vma>(value);
  return negative ? 0u - result : result;
}

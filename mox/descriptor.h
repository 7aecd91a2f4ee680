// The open-file descriptor: the library's handle on one object file, archive, member, core
// file or output being built, with the memory that belongs to it, how it is opened and
// closed, a few descriptor-level settings and the separate-debugging-file link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <variant>

#include "mox/hash_table.h"
#include "mox/types.h"

struct chunk_pool;

// File flags (mox_descriptor::flags).
inline constexpr mox_flags FILE_HAS_RELOCS = 0x1;
inline constexpr mox_flags FILE_EXECUTABLE = 0x2;
inline constexpr mox_flags FILE_HAS_SYMBOLS = 0x10;
inline constexpr mox_flags FILE_DYNAMIC = 0x40;
inline constexpr mox_flags FILE_TEXT_READONLY = 0x80;
inline constexpr mox_flags FILE_DEMAND_PAGED = 0x100;
inline constexpr mox_flags FILE_TRADITIONAL_FORMAT = 0x400;
inline constexpr mox_flags FILE_IN_MEMORY = 0x800;

// A program or shared object: the output of a final link, whose sections already hold their
// linked values and whose symbols hold addresses, where a relocatable file's hold offsets in
// their sections. Relocation sections it keeps (as after --emit-relocs) record what the link
// did; applying them again on reading would add every address twice.
constexpr bool mox_is_linked_file(mox_flags flags) {
  return (flags & (FILE_EXECUTABLE | FILE_DYNAMIC)) != 0;
}

// Backing of a FILE_IN_MEMORY descriptor. byte_count is the exact size in use; capacity is
// the storage behind `buffer`, which grows geometrically so that many small writes stay
// linear.
struct mox_memory_buffer {
  mox_size byte_count;
  uint8_t* buffer;
  size_t capacity;
};

using mox_callback_read_fn = int64_t (*)(mox_descriptor* d, void* handle, void* destination,
                                         int64_t count, mox_file_offset offset);
using mox_callback_close_fn = int (*)(mox_descriptor* d, void* handle);
using mox_callback_open_fn = void* (*)(mox_descriptor* d, void* open_arg);

// Backing of a descriptor opened through caller callbacks (lives in the descriptor's pool).
struct mox_callback_record {
  void* handle;
  mox_callback_read_fn read_at;
  mox_callback_close_fn close;
  mox_file_offset position;
};

// What `stream` refers to: nothing, a C stream, a memory buffer or a callback record.
using mox_stream = std::variant<std::monostate, FILE*, mox_memory_buffer*, mox_callback_record*>;

struct mox_descriptor {
  uint32_t id;
  const char* file_name;  // borrowed: the caller keeps it alive
  const mox_target_vector* target;
  mox_stream stream;
  const mox_io_table* io;
  bool cacheable;
  bool target_is_default;
  mox_descriptor* lru_prev;
  mox_descriptor* lru_next;
  mox_file_offset position;
  bool opened_once;
  bool mtime_known;
  int32_t mtime;
  mox_format format;
  mox_direction direction;
  mox_flags flags;
  mox_file_offset origin;
  bool output_started;
  mox_hash_table sections;
  mox_section* first_section;
  mox_section* last_section;
  uint32_t section_count;
  mox_vma start_address;
  uint32_t symbol_count;
  mox_symbol** output_symbols;
  uint32_t dynamic_symbol_count;
  const mox_architecture* architecture;
  bool exclude_from_export;
  mox_member_info* member_header;
  mox_descriptor* containing_archive;
  mox_descriptor* next_member;
  mox_descriptor* first_member;
  bool has_index;
  mox_descriptor* next_link_input;
  int32_t archive_pass;
  void* private_data;
  void* user_data;
  chunk_pool* pool;

  // Device and inode of the file at its first open by name: a reopen by the open-file cache
  // must find the same file there, not whatever was put in its place meanwhile.
  bool file_identity_known;
  uint64_t file_device;
  uint64_t file_inode;

  // Size of a file only read, from its first stat: readers check many ranges against it,
  // and a file that changes while it is read fails its reads whatever size was taken.
  bool file_size_known;
  int64_t file_size;

  // The error (errno) of a close that failed when the open-file cache closed the stream to
  // make room: the file's own close reports it, not the open that needed the room.
  int evicted_close_error;
};

// ---- creation and deletion ----
mox_descriptor* _mox_new_descriptor();
mox_descriptor* _mox_new_member_descriptor(mox_descriptor* archive);
void _mox_delete_descriptor(mox_descriptor* d);
// The one call from the core into the archive layer (mox/archive/archive_cache.cc), made as
// any descriptor is deleted: a member leaves its archive's cache; an archive deletes the
// members it still holds.
void _mox_archive_descriptor_closing(mox_descriptor* d);

// ---- opening for reading ----
mox_descriptor* mox_open_for_reading(const char* path, const char* target_name);
mox_descriptor* mox_fdopenr(const char* path, const char* target_name, int fd);
mox_descriptor* _mox_open_common(const char* path, const char* target_name, const char* mode,
                                 int fd);
mox_descriptor* mox_open_stream_for_reading(const char* path, const char* target_name,
                                            FILE* stream);
mox_descriptor* mox_open_with_callbacks(const char* path, const char* target_name,
                                        mox_callback_open_fn open_fn, void* open_arg,
                                        mox_callback_read_fn read_at_fn,
                                        mox_callback_close_fn close_fn);

// ---- creating outputs ----
mox_descriptor* mox_open_for_writing(const char* path, const char* target_name);
// An output on a file descriptor the caller created (a temporary file kept open by
// descriptor). `fd` must be open for reading and writing; it becomes the descriptor's
// stream and is closed with it. Never reopened by name, so the cache does not close it.
mox_descriptor* mox_open_fd_for_writing(const char* path, const char* target_name, int fd);
mox_descriptor* mox_create_descriptor(const char* name, const mox_descriptor* templ);
bool mox_make_writable(mox_descriptor* d);
bool mox_make_readable(mox_descriptor* d);

// ---- closing ----
// Who owns a descriptor whose close failed: when writing its contents or releasing its format
// data failed, the descriptor stays open and allocated, the caller's to discard; when closing
// the file failed (the last buffered bytes could not be written), it is gone. The result does
// not tell which, so a caller that goes on after a failure closes an output through the
// owning overload below, which does.
bool mox_close(mox_descriptor* d);
bool mox_close_without_writing(mox_descriptor* d);

// Owning handle: a descriptor dropped without an explicit close is closed without writing.
struct mox_close_without_writing_deleter {
  void operator()(mox_descriptor* d) const { mox_close_without_writing(d); }
};
using mox_descriptor_ptr = std::unique_ptr<mox_descriptor, mox_close_without_writing_deleter>;
// Closes through mox_close. Afterwards `d` holds the descriptor exactly when it is still
// allocated: when writing the contents or releasing the format data failed. Otherwise `d` is
// empty, whatever the result, and the descriptor must not be touched again.
bool mox_close(mox_descriptor_ptr& d);

// ---- descriptor memory ----
void* mox_alloc(mox_descriptor* d, size_t size);
void* mox_alloc_zeroed(mox_descriptor* d, size_t size);
// A copy of `text` in the descriptor's memory; null (memory exhausted) on failure.
char* mox_alloc_string(mox_descriptor* d, const char* text);
void* mox_alloc_array(mox_descriptor* d, size_t count, size_t size);
void* mox_alloc_zeroed_array(mox_descriptor* d, size_t count, size_t size);
void mox_release(mox_descriptor* d, void* block);

// Typed pool allocation: the pool runs no destructors, so only trivially destructible
// records may live there.
template <typename T>
T* mox_alloc_object(mox_descriptor* d) {
  static_assert(std::is_trivially_destructible_v<T>, "pool records run no destructor");
  return static_cast<T*>(mox_alloc_zeroed(d, sizeof(T)));
}

// ---- settings and queries ----
bool mox_set_file_flags(mox_descriptor* d, mox_flags flags);
bool mox_set_start_address(mox_descriptor* d, mox_vma address);
int mox_get_address_size(const mox_descriptor* d);
int mox_get_sign_extend_vma(const mox_descriptor* d);
mox_vma mox_get_gp_size(const mox_descriptor* d);
void mox_set_gp_size(mox_descriptor* d, mox_vma size);
mox_vma mox_get_gp_value(const mox_descriptor* d);
void mox_set_gp_value(mox_descriptor* d, mox_vma value);
bool mox_record_program_header(mox_descriptor* d, uint32_t type, bool flags_valid,
                               mox_flags flags, bool address_valid, mox_vma address,
                               bool includes_file_header, bool includes_program_headers,
                               uint32_t count, mox_section** sections);
void mox_sprintf_vma(const mox_descriptor* d, char* buffer, mox_vma address);
void mox_print_vma(const mox_descriptor* d, FILE* stream, mox_vma address);
bool mox_set_alternative_machine(mox_descriptor* d, int which);
// Unsigned conversion in `base`; values beyond 32 bits saturate at 0xffffffff.
mox_vma mox_parse_vma(const char* text, const char** end_pointer, int base);

// ---- separate debugging file link ----
mox_section* mox_create_debuglink_section(mox_descriptor* output, const char* debug_file_path);
bool mox_fill_debuglink_section(mox_descriptor* output, mox_section* section,
                                const char* debug_file_path);
uint32_t mox_crc32(uint32_t previous, const uint8_t* bytes, size_t length);
// Newly allocated path (free with free()) or null.
char* mox_follow_debuglink(mox_descriptor* d, const char* global_directory);

// Process-wide descriptor counter; tests reset it to get repeatable ids.
void _mox_reset_descriptor_ids_for_testing();

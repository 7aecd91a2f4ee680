// The archive scan of a generic link over archive bytes taken from the input: index, member
// headers and member contents are all hostile. Every member is an object whose symbols are
// read from its own bytes: each line "D name" defines name, "C name" makes it common and
// "U name" refers to it. The link starts with references to a few names and scans the
// archive twice.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "mox/archive/archive.h"
#include "mox/mox.h"

namespace {

// Symbols keep raw pointers into these two stores. A deque leaves its elements in place on
// push_back, so pointers handed out earlier stay valid while later members are read; a vector
// could move them.
std::deque<mox_symbol> symbol_store;
std::deque<std::string> name_store;

// The symbols of one member, from its contents.
std::vector<mox_symbol*> member_symbols(mox_descriptor& d) {
  std::vector<mox_symbol*> list;
  uint32_t size = mox_member_data_size(&d);
  // The size comes from the member header, so the cap bounds the allocation and the parsing,
  // whatever the header claims.
  if (size > 4096) size = 4096;
  std::string bytes(size, '\0');
  // An empty member, a failed seek or a short read all give an empty list, so such a member simply
  // has no symbols.
  if (size == 0 || mox_seek(&d, 0, SEEK_SET) != 0 ||
      mox_read(bytes.data(), size, &d) != static_cast<int64_t>(size))
    return list;
  size_t at = 0;
  while (at < bytes.size() && list.size() < 64) {
    // The last line needs no newline. For "D f\nU g" the first line ends at 3 and the next starts
    // at 4; the second search fails, so end becomes 7 and at 8, which stops the loop.
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    at = end + 1;
    if (line.size() < 3 || line[1] != ' ') continue;
    name_store.push_back(line.substr(2));
    const char* name = name_store.back().c_str();
    // Only C and U are told apart below; any other letter is treated like D and defines the name
    // in the absolute section.
    mox_section* section = mox_absolute_section();
    mox_flags flags = SYM_GLOBAL;
    if (line[0] == 'C') section = mox_common_section();
    if (line[0] == 'U') {
      section = mox_undefined_section();
      flags = 0;
    }
    // The value is the length of the line, so "C buf" gets 5. It is at least 3, and the same name
    // gets the same value in every member.
    symbol_store.push_back(mox_symbol{&d, name, static_cast<mox_vma>(line.size()), flags,
                                      section, {nullptr}});
    list.push_back(&symbol_store.back());
  }
  return list;
}

// The member is parsed here and again in read_symbols, and each pass adds fresh symbols to the
// stores. The extra slot is for the closing null: two symbols ask for three pointers.
int64_t symbol_bound(mox_descriptor& d) {
  return static_cast<int64_t>((member_symbols(d).size() + 1) * sizeof(mox_symbol*));
}
// Writes one pointer more than it returns, so the array must have the room symbol_bound reports
// for the same member.
int32_t read_symbols(mox_descriptor& d, mox_symbol** array) {
  std::vector<mox_symbol*> list = member_symbols(d);
  for (size_t i = 0; i < list.size(); ++i) array[i] = list[i];
  array[list.size()] = nullptr;
  return static_cast<int32_t>(list.size());
}

// Declared early because make_vector stores its address, while its body needs the finished vector.
const mox_target_vector* recognize_object(mox_descriptor& d);

mox_target_vector make_vector() {
  mox_target_vector v = binary_vec;
  v.name = "fuzz-archive";
  v.recognize.archive = _mox_archive_recognize;
  v.recognize.object = recognize_object;
  v.read_archive_index = _mox_read_archive_index;
  v.read_long_names = _mox_read_long_names;
  v.read_member_header = _mox_read_member_header;
  v.open_next_member = _mox_generic_next_member;
  v.member_at_index = _mox_archive_member_at_index;
  v.symbol_table_bound = symbol_bound;
  v.read_symbol_table = read_symbols;
  return v;
}
const mox_target_vector vector = make_vector();

// Contents are not looked at: whatever sits inside an archive counts as an object, and a
// descriptor with no containing archive is refused.
const mox_target_vector* recognize_object(mox_descriptor& d) {
  return d.containing_archive != nullptr ? &vector : nullptr;
}

bool accept_element(mox_link_info*, mox_descriptor*, const char*) { return true; }
bool accept_definition(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma,
                       mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
bool accept_common(mox_link_info*, const char*, mox_descriptor*, mox_link_hash_type, mox_size,
                   mox_descriptor*, mox_link_hash_type, mox_size) {
  return true;
}
void quiet_handler(const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/fuzz-link-archive-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    // Until fdopen succeeds the descriptor has no other owner, so it is closed by hand; afterwards
    // fclose closes it.
    close(fd);
    unlink(path);
    return 0;
  }
  if (size != 0) fwrite(data, 1, size, out);
  // Closing flushes the buffered bytes, which must reach the file before it is opened again by
  // path.
  fclose(out);

  mox_error_handler_type old_handler = mox_set_error_handler(quiet_handler);
  mox_descriptor* archive = mox_open_for_reading(path, nullptr);
  mox_descriptor* referrer = _mox_new_descriptor();
  if (archive != nullptr && referrer != nullptr) {
    referrer->target = &vector;
    referrer->format = MOX_FORMAT_OBJECT;
    referrer->direction = MOX_DIRECTION_READ;
    archive->target = &vector;
    archive->target_is_default = false;
    mox_link_hash_table* table = _mox_generic_link_hash_table_create(*referrer);
    if (table != nullptr && mox_recognize(archive, MOX_FORMAT_ARCHIVE)) {
      mox_link_callbacks callbacks{};
      callbacks.add_archive_element = accept_element;
      callbacks.multiple_definition = accept_definition;
      callbacks.multiple_common = accept_common;
      mox_link_info info{};
      info.callbacks = &callbacks;
      info.hash = table;
      // The lowest bit of the last input byte decides: 0x0b turns it on, 0x0a leaves it off. The
      // size test keeps an empty input from being indexed.
      info.retry_import_names = size > 0 && (data[size - 1] & 1) != 0;
      // These references must be in the table before the scan, since an archive member is pulled
      // in for names that are still undefined.
      for (const char* name : {"main", "f", "g", "buf", "x"}) {
        mox_link_hash_entry* h = nullptr;
        _mox_generic_link_add_one_symbol(&info, referrer, name, 0, mox_undefined_section(), 0,
                                         nullptr, false, false, &h);
      }
      _mox_generic_link_add_symbols(*archive, &info);
      // The second scan meets the table as the first one left it, with the symbols of members
      // already added.
      _mox_generic_link_add_symbols(*archive, &info);
      size_t walked = 0;
      for (mox_link_hash_entry* h = table->undefined_head; h != nullptr; h = h->next_undefined) {
        // A list without a loop cannot have more steps than the table has entries: with 5 entries,
        // a sixth step traps.
        if (++walked > table->table.entry_count) __builtin_trap();
        if (h == table->undefined_tail) break;
      }
    }
    _mox_generic_link_hash_table_free(table);
  }
  if (archive != nullptr) mox_close_without_writing(archive);
  if (referrer != nullptr) mox_close_without_writing(referrer);
  mox_set_error_handler(old_handler);
  unlink(path);
  // The stores outlive a single run, so they are emptied for the next input, after the table and
  // descriptors that may refer to them are gone.
  symbol_store.clear();
  name_store.clear();
  return 0;
}

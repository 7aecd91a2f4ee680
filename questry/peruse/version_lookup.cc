// Version-name lookups. The need and definition records are walked once per object and
// indexed, so a symbol table of any size costs one walk. A lookup answers from the index and
// repeats only what a walk of its own would have reported: the address warning, and the one
// read that failed when the walk would have reached it. A chain that loops is followed no
// further than the file could hold distinct records.
#include "questry/peruse/version_lookup.h"

#include <unordered_map>
#include <vector>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"

namespace {

struct failed_read {
  bool happened = false;
  uint64_t offset = 0;
  uint64_t size = 0;
};

struct need_index {
  bool built = false;
  bool located = false;  // the start address mapped without a warning
  std::unordered_map<uint16_t, uint32_t> first_name;  // other field -> name offset
  failed_read failure;
  bool failure_in_aux = false;
};

struct def_record {
  uint16_t index;
  bool aux_read;
  uint32_t name;
  uint64_t aux_offset;
};

struct def_index {
  bool built = false;
  bool located = false;
  std::vector<def_record> records;
  std::unordered_map<uint16_t, size_t> first_record;  // index field -> record
  failed_read failure;
};

need_index needs;
def_index defs;

uint64_t walk_limit(uint64_t record_size) { return object_file_size / record_size + 1; }

uint64_t start_offset(uint64_t tag, uint64_t size, bool* located) {
  uint64_t address = version_info[version_tag_slot(tag)];
  uint64_t offset;
  *located = locate_address(address, size, &offset);
  return *located ? offset : address;
}

bool read_silently(FILE* file, uint64_t offset, unsigned char* buffer, uint64_t size,
                   failed_read* failure) {
  if (read_file_block(buffer, file, offset, size, 1, nullptr) != nullptr) return true;
  failure->happened = true;
  failure->offset = offset;
  failure->size = size;
  return false;
}

void build_needs(FILE* file) {
  needs.built = true;
  uint64_t offset = start_offset(0x6ffffffe, 16, &needs.located);
  const uint64_t limit = walk_limit(16);
  uint64_t steps = 0;
  for (;;) {
    unsigned char need[16];
    if (++steps > limit || !read_silently(file, offset, need, 16, &needs.failure)) return;
    uint32_t aux = fetch_value(need + 8, 4);
    uint32_t next = fetch_value(need + 12, 4);
    uint64_t aux_offset = offset + aux;
    for (;;) {
      unsigned char entry[16];
      if (++steps > limit) return;
      if (!read_silently(file, aux_offset, entry, 16, &needs.failure)) {
        needs.failure_in_aux = true;
        return;
      }
      uint16_t other = fetch_value(entry + 6, 2);
      needs.first_name.emplace(other, fetch_value(entry + 8, 4));
      uint32_t aux_next = fetch_value(entry + 12, 4);
      if (aux_next == 0) break;
      aux_offset += aux_next;
    }
    if (next == 0) return;
    offset += next;
  }
}

void build_defs(FILE* file) {
  defs.built = true;
  uint64_t offset = start_offset(0x6ffffffc, 20, &defs.located);
  const uint64_t limit = walk_limit(20);
  for (uint64_t steps = 0; steps < limit; ++steps) {
    unsigned char def[20];
    if (!read_silently(file, offset, def, 20, &defs.failure)) return;
    def_record record{};
    record.index = fetch_value(def + 4, 2);
    record.aux_offset = offset + fetch_value(def + 12, 4);
    uint32_t next = fetch_value(def + 16, 4);
    unsigned char entry[8];
    // An unreadable aux matters only to a lookup that stops at this record.
    failed_read ignored;
    record.aux_read = read_silently(file, record.aux_offset, entry, 8, &ignored);
    if (record.aux_read) record.name = fetch_value(entry, 4);
    defs.first_record.emplace(record.index, defs.records.size());
    defs.records.push_back(record);
    if (next == 0) return;
    offset += next;
  }
}

// Repeats the read a walk of its own would have failed on, for its message.
void report_failure(FILE* file, const failed_read& failure, const char* what) {
  unsigned char buffer[20];
  read_file_block(buffer, file, failure.offset, failure.size, 1, what);
}

}  // namespace

need_match find_version_need(FILE* file, uint16_t version, const char* aux_what) {
  need_match result{};
  if (!needs.built) build_needs(file);
  if (!needs.located)
    file_offset_of_address(file, version_info[version_tag_slot(0x6ffffffe)], 16);
  auto found = needs.first_name.find(version);
  if (found != needs.first_name.end()) {
    result.found = true;
    result.name = found->second;
    result.other = version;
    return result;
  }
  if (needs.failure.happened)
    report_failure(file, needs.failure, needs.failure_in_aux ? aux_what : "version need");
  return result;
}

def_match find_version_def(FILE* file, uint16_t version) {
  def_match result{};
  if (!defs.built) build_defs(file);
  if (!defs.located)
    file_offset_of_address(file, version_info[version_tag_slot(0x6ffffffc)], 20);
  auto found = defs.first_record.find(version & 0x7fff);
  const def_record* record = nullptr;
  if (found != defs.first_record.end()) {
    record = &defs.records[found->second];
    result.matched = true;
  } else if (defs.failure.happened) {
    report_failure(file, defs.failure, "version def");
    return result;
  } else if (!defs.records.empty()) {
    record = &defs.records.back();
  } else {
    return result;
  }
  if (record->aux_read) {
    result.read = true;
    result.name = record->name;
  } else {
    failed_read aux{true, record->aux_offset, 8};
    report_failure(file, aux, "version def aux");
  }
  return result;
}

void free_version_lookup() {
  needs = need_index{};
  defs = def_index{};
}

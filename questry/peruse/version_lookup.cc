// Version-name lookups. The records are walked once per object and their results indexed,
// so a symbol table of any size needs one walk; when that walk meets a read failure, each
// lookup walks the file itself again so that its messages are those of a plain walk.
#include "questry/peruse/version_lookup.h"

#include <unordered_map>

#include "questry/peruse/displays.h"
#include "questry/peruse/elf_read.h"

namespace {

struct need_index {
  bool built = false;
  bool usable = false;
  std::unordered_map<uint16_t, uint32_t> first_name;  // other field -> name offset
};

struct def_index {
  bool built = false;
  bool usable = false;
  bool any = false;
  std::unordered_map<uint16_t, uint32_t> first_name;  // index field -> aux name offset
  uint32_t last_name = 0;
};

need_index needs;
def_index defs;

// Upper bound on the records of one walk: more than the file can hold means a loop.
uint64_t walk_limit(uint64_t record_size) { return object_file_size / record_size + 1; }

bool read_record(FILE* file, uint64_t offset, unsigned char* buffer, uint64_t size,
                 const char* what) {
  return read_file_block(buffer, file, offset, size, 1, what) != nullptr;
}

// One walk over the need records. With `collect` every aux is recorded silently; otherwise
// the walk stops at the first aux whose other field equals version.
bool walk_needs(FILE* file, uint16_t version, const char* aux_what, bool collect,
                need_match* result) {
  result->found = false;
  uint64_t address = version_info[version_tag_slot(0x6ffffffe)];
  uint64_t offset;
  if (!collect)
    offset = file_offset_of_address(file, address, 16);
  else if (!locate_address(address, 16, &offset))
    return false;
  uint64_t outer_limit = walk_limit(16);
  for (uint64_t records = 0; records < outer_limit; ++records) {
    unsigned char need[16];
    if (!read_record(file, offset, need, 16, collect ? nullptr : "version need")) return false;
    uint32_t aux = fetch_value(need + 8, 4);
    uint32_t next = fetch_value(need + 12, 4);
    uint64_t aux_offset = offset + aux;
    uint64_t inner_limit = walk_limit(16);
    uint16_t other = 0;
    uint32_t name = 0;
    for (uint64_t auxes = 0; auxes < inner_limit; ++auxes) {
      unsigned char entry[16];
      if (!read_record(file, aux_offset, entry, 16, collect ? nullptr : aux_what)) return false;
      uint32_t aux_next = fetch_value(entry + 12, 4);
      other = fetch_value(entry + 6, 2);
      name = fetch_value(entry + 8, 4);
      if (collect) needs.first_name.emplace(other, name);
      aux_offset += aux_next;
      if ((!collect && other == version) || aux_next == 0) break;
      if (auxes + 1 == inner_limit) return false;
    }
    if (!collect && other == version) {
      result->found = true;
      result->name = name;
      result->other = other;
      return true;
    }
    offset += next;
    if (next == 0) return true;
  }
  return false;
}

bool walk_defs(FILE* file, uint16_t version, bool collect, def_match* result) {
  result->matched = false;
  result->read = false;
  uint64_t address = version_info[version_tag_slot(0x6ffffffc)];
  uint64_t offset;
  if (!collect)
    offset = file_offset_of_address(file, address, 20);
  else if (!locate_address(address, 20, &offset))
    return false;
  uint64_t limit = walk_limit(20);
  uint16_t wanted = version & 0x7fff;
  for (uint64_t records = 0; records < limit; ++records) {
    unsigned char def[20];
    if (!read_record(file, offset, def, 20, collect ? nullptr : "version def")) return false;
    uint16_t index = fetch_value(def + 4, 2);
    uint32_t aux = fetch_value(def + 12, 4);
    uint32_t next = fetch_value(def + 16, 4);
    bool stop = (!collect && index == wanted) || next == 0;
    if (collect || stop) {
      unsigned char entry[8];
      if (collect) {
        if (!read_record(file, offset + aux, entry, 8, nullptr)) return false;
        uint32_t name = fetch_value(entry, 4);
        defs.first_name.emplace(index, name);
        defs.last_name = name;
        defs.any = true;
      } else {
        result->matched = index == wanted;
        if (read_record(file, offset + aux, entry, 8, "version def aux")) {
          result->read = true;
          result->name = fetch_value(entry, 4);
        }
        return true;
      }
    }
    if (next == 0) return true;
    offset += next;
  }
  return false;
}

}  // namespace

need_match find_version_need(FILE* file, uint16_t version, const char* aux_what) {
  need_match result{};
  if (!needs.built) {
    needs.built = true;
    needs.usable = walk_needs(file, 0, nullptr, true, &result);
    if (!needs.usable) needs.first_name.clear();
  }
  if (needs.usable) {
    auto found = needs.first_name.find(version);
    if (found != needs.first_name.end()) {
      result.found = true;
      result.name = found->second;
      result.other = version;
    } else {
      result.found = false;
    }
    return result;
  }
  walk_needs(file, version, aux_what, false, &result);
  return result;
}

def_match find_version_def(FILE* file, uint16_t version) {
  def_match result{};
  if (!defs.built) {
    defs.built = true;
    defs.usable = walk_defs(file, 0, true, &result);
    if (!defs.usable) defs.first_name.clear();
  }
  if (defs.usable && defs.any) {
    auto found = defs.first_name.find(version & 0x7fff);
    result.read = true;
    result.matched = found != defs.first_name.end();
    result.name = result.matched ? found->second : defs.last_name;
    return result;
  }
  walk_defs(file, version, false, &result);
  return result;
}

void free_version_lookup() {
  needs = need_index{};
  defs = def_index{};
}

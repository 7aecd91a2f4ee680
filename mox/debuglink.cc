// The ".gnu_debuglink" section that ties a stripped file to its separate debugging file: the
// CRC-32 over a whole file, making and filling the section, and finding the debugging file
// again from it.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/section.h"
#include "mox/target.h"
#include "support/alloc.h"

namespace {

constexpr const char* debuglink_name = ".gnu_debuglink";
constexpr mox_flags debuglink_flags = SEC_DEBUG | SEC_CONTENTS | SEC_READONLY;
constexpr size_t crc_block_size = 8192;

// Eight tables for eight bytes at a time; table[0] is the classic byte-wise table of the
// reflected polynomial 0xedb88320.
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (int t = 1; t < 8; ++t) {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t previous = tables[t - 1][i];
      tables[t][i] = tables[0][previous & 0xff] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr auto crc_tables = make_crc_tables();

// Bytes the section takes for a base name of `length` characters: the name, its NUL, padding
// to a multiple of 4, then the 4-byte CRC.
mox_size debuglink_size(size_t length) {
  return static_cast<mox_size>(((length + 1 + 3) & ~static_cast<size_t>(3)) + 4);
}

// CRC-32 of a whole file, or false when it cannot be opened or read.
bool crc_of_file(const char* path, uint32_t* crc) {
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  std::string buffer(crc_block_size, '\0');
  uint32_t value = 0;
  size_t count;
  while ((count = fread(buffer.data(), 1, crc_block_size, file)) > 0) {
    value = mox_crc32(value, reinterpret_cast<const uint8_t*>(buffer.data()), count);
  }
  bool ok = !ferror(file);
  fclose(file);
  *crc = value;
  return ok;
}

// Whether `path` opens and its CRC-32 is `crc`.
bool _mox_debug_file_matches(const std::string& path, uint32_t crc) {
  uint32_t file_crc;
  return crc_of_file(path.c_str(), &file_crc) && file_crc == crc;
}

}  // namespace

uint32_t mox_crc32(uint32_t previous, const uint8_t* bytes, size_t length) {
  uint32_t value = ~previous;
  // Eight bytes per step give the same value as the byte-wise loop, several times faster.
  while (length >= 8) {
    uint32_t low = value ^ (static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 |
                            static_cast<uint32_t>(bytes[3]) << 24);
    value = crc_tables[7][low & 0xff] ^ crc_tables[6][(low >> 8) & 0xff] ^
            crc_tables[5][(low >> 16) & 0xff] ^ crc_tables[4][low >> 24] ^
            crc_tables[3][bytes[4]] ^ crc_tables[2][bytes[5]] ^ crc_tables[1][bytes[6]] ^
            crc_tables[0][bytes[7]];
    bytes += 8;
    length -= 8;
  }
  while (length-- > 0) value = crc_tables[0][(value ^ *bytes++) & 0xff] ^ (value >> 8);
  return ~value;
}

mox_section* mox_create_debuglink_section(mox_descriptor* output, const char* debug_file_path) {
  if (output == nullptr || debug_file_path == nullptr ||
      mox_get_section_by_name(output, debuglink_name) != nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  mox_section* section = mox_make_section_with_flags(output, debuglink_name, debuglink_flags);
  if (section == nullptr) return nullptr;
  const char* base = path_base_name(debug_file_path);
  if (!mox_set_section_size(output, section, debuglink_size(strlen(base)))) return nullptr;
  return section;
}

bool mox_fill_debuglink_section(mox_descriptor* output, mox_section* section,
                                const char* debug_file_path) {
  if (output == nullptr || section == nullptr || debug_file_path == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  uint32_t crc;
  if (!crc_of_file(debug_file_path, &crc)) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return false;
  }
  const char* base = path_base_name(debug_file_path);
  size_t length = strlen(base);
  mox_size size = debuglink_size(length);
  auto* contents = static_cast<uint8_t*>(mox_malloc_zeroed(size));
  if (contents == nullptr) return false;
  memcpy(contents, base, length);
  output->target->data.put_32(crc, contents + size - 4);
  // Formats copy what they are given, so the buffer goes in every case.
  bool ok = mox_set_section_contents(output, section, contents, 0, size);
  free(contents);
  return ok;
}

char* mox_follow_debuglink(mox_descriptor* d, const char* global_directory) {
  if (d == nullptr) {
    _mox_assertion_failed(__FILE__, __LINE__);
    return nullptr;
  }
  if (global_directory == nullptr) global_directory = ".";
  if (d->file_name == nullptr) return nullptr;
  mox_section* section = mox_get_section_by_name(d, debuglink_name);
  if (section == nullptr) return nullptr;
  uint8_t* contents = nullptr;
  if (!mox_malloc_and_get_section(d, section, &contents) || contents == nullptr) {
    free(contents);
    return nullptr;
  }
  size_t size = section->raw_size != 0 ? section->raw_size : section->size;

  // The name must end inside the section and the CRC must follow it there; only a base name
  // is accepted, since that is all the section ever stores.
  const void* nul = memchr(contents, '\0', size);
  if (nul == nullptr) {
    free(contents);
    return nullptr;
  }
  std::string name(reinterpret_cast<const char*>(contents));
  size_t crc_offset = (name.size() + 4) & ~static_cast<size_t>(3);
  bool usable = !name.empty() && crc_offset <= size && size - crc_offset >= 4 &&
                name.find('/') == std::string::npos && name != "." && name != "..";
  uint32_t crc = usable ? d->target->data.get_32(contents + crc_offset) : 0;
  free(contents);
  if (!usable) return nullptr;

  std::string file_name = d->file_name;
  size_t slash = file_name.rfind('/');
  std::string directory = slash == std::string::npos ? "" : file_name.substr(0, slash + 1);

  std::string global = global_directory;
  bool insert_slash = global.size() > 1 && global.back() != '/' &&
                      (directory.empty() || directory[0] != '/');
  const std::string candidates[] = {
      directory + name,
      directory + ".debug/" + name,
      global + (insert_slash ? "/" : "") + directory + name,
  };
  for (const std::string& candidate : candidates) {
    if (!_mox_debug_file_matches(candidate, crc)) continue;
    auto* path = static_cast<char*>(mox_malloc(candidate.size() + 1));
    if (path != nullptr) memcpy(path, candidate.c_str(), candidate.size() + 1);
    return path;
  }
  return nullptr;
}

// Raw memory images: a file read as one ".data" section with three symbols that describe it,
// and loadable sections written out at their load addresses relative to the lowest one.
// Defines the `binary` target vector, which is only ever taken when named.

#include "mox/formats/binary.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/section.h"
#include "mox/formats/simple_vector.h"
#include "mox/symbol.h"
#include "mox/targets.h"
#include "support/char_class.h"

int32_t mox_binary_architecture = 0;
uint32_t mox_binary_machine = 0;

namespace {

constexpr mox_flags loadable = SEC_CONTENTS | SEC_LOAD | SEC_ALLOC;

// Marks an output whose sections have been given their file positions.
struct binary_output_state {
  bool laid_out;
};

mox_section* data_section(mox_descriptor& d) {
  if (d.format == MOX_FORMAT_OBJECT && d.direction == MOX_DIRECTION_READ &&
      d.private_data != nullptr) {
    return static_cast<mox_section*>(d.private_data);
  }
  return mox_get_section_by_name(&d, ".data");
}

// Gives every section its file position: its load address less the lowest load address of
// the sections that put bytes in the file.
void lay_out(mox_descriptor& d) {
  bool found = false;
  mox_vma low = 0;
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    if ((s->flags & loadable) == loadable && !(s->flags & SEC_NOLOAD) && s->size != 0) {
      if (!found || s->lma < low) low = s->lma;
      found = true;
    }
  }
  for (mox_section* s = d.first_section; s != nullptr; s = s->next) {
    s->file_position = static_cast<mox_vma>(s->lma - low);
  }
}

std::string symbol_name(const char* file_name, const char* suffix) {
  std::string name = std::string("_binary_") + (file_name != nullptr ? file_name : "") + "_" +
                     suffix;
  for (char& c : name) {
    if (!char_has_class(c, CHAR_LOWER | CHAR_UPPER | CHAR_DIGIT)) c = '_';
  }
  return name;
}

}  // namespace

const mox_target_vector* binary_recognize(mox_descriptor& d) {
  if (d.target_is_default) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return nullptr;
  }
  d.symbol_count = 3;
  struct stat status;
  if (mox_stat(&d, &status) != 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  // A section size is 32 bits: a larger file cannot be described.
  if (status.st_size < 0 || status.st_size > static_cast<off_t>(UINT32_MAX)) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return nullptr;
  }
  mox_section* s = mox_make_section_with_flags(&d, ".data", SEC_ALLOC | SEC_LOAD | SEC_DATA |
                                                                SEC_CONTENTS);
  if (s == nullptr) return nullptr;
  s->vma = 0;
  s->lma = 0;
  s->size = static_cast<mox_size>(status.st_size);
  s->file_position = 0;
  d.private_data = s;
  if (mox_get_architecture(&d) == MOX_ARCH_UNKNOWN && mox_binary_architecture != 0) {
    const mox_architecture* record =
        mox_lookup_architecture(mox_binary_architecture, mox_binary_machine);
    if (record != nullptr) mox_set_architecture_record(&d, record);
  }
  return d.target;
}

bool binary_init_object(mox_descriptor&) { return true; }

bool binary_get_section_contents(mox_descriptor& d, mox_section&, void* destination,
                                 mox_file_offset offset, mox_size count) {
  if (mox_seek(&d, offset, SEEK_SET) != 0) return false;
  int64_t got = mox_read(destination, count, &d);
  if (got == static_cast<int64_t>(count)) return true;
  // A failed read has set its reason; a short one means the file is shorter than it was.
  if (got >= 0) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
  return false;
}

bool binary_set_section_contents(mox_descriptor& d, mox_section& s, const void* data,
                                 mox_file_offset offset, mox_size count) {
  if (count == 0) return true;
  // The first bytes fix the layout. A call without bytes writes nothing and must not fix
  // it, although it starts the output; a write-only output keeps its own mark for that.
  if (d.direction == MOX_DIRECTION_WRITE) {
    auto* state = static_cast<binary_output_state*>(d.private_data);
    if (state == nullptr) {
      state = mox_alloc_object<binary_output_state>(&d);
      if (state == nullptr) return false;
      d.private_data = state;
    }
    if (!state->laid_out) {
      lay_out(d);
      state->laid_out = true;
    }
  } else if (!d.output_started) {
    lay_out(d);
  }
  d.output_started = true;
  if (!(s.flags & (SEC_LOAD | SEC_ALLOC)) || (s.flags & SEC_NOLOAD)) return true;
  return _mox_generic_set_section_contents(d, s, data, offset, count);
}

int64_t binary_symbol_table_bound(mox_descriptor&) {
  return 4 * static_cast<int64_t>(sizeof(mox_symbol*));
}

int32_t binary_read_symbol_table(mox_descriptor& d, mox_symbol** array) {
  mox_section* data = data_section(d);
  mox_size size = data != nullptr ? data->size : 0;
  std::string names[3] = {symbol_name(d.file_name, "start"), symbol_name(d.file_name, "end"),
                          symbol_name(d.file_name, "size")};
  size_t text = names[0].size() + names[1].size() + names[2].size() + 3;
  auto* symbols = static_cast<mox_symbol*>(mox_alloc_zeroed(&d, 3 * sizeof(mox_symbol) + text));
  if (symbols == nullptr) return -1;
  char* p = reinterpret_cast<char*>(symbols + 3);
  const mox_vma values[3] = {0, size, size};
  for (int i = 0; i < 3; ++i) {
    memcpy(p, names[i].c_str(), names[i].size() + 1);
    symbols[i] = {&d, p, values[i], SYM_GLOBAL,
                  i < 2 && data != nullptr ? data : mox_absolute_section(), {nullptr}};
    p += names[i].size() + 1;
    array[i] = &symbols[i];
  }
  array[3] = nullptr;
  return 3;
}

void binary_symbol_info(mox_descriptor&, mox_symbol* symbol, mox_symbol_info* info) {
  mox_fill_symbol_info(symbol, info);
}

int32_t binary_header_size(mox_descriptor&, bool) { return 0; }

namespace {

constexpr mox_target_vector make_binary_vector() {
  mox_target_vector v = mox_make_simple_vector("binary", MOX_FLAVOUR_UNKNOWN, 0x2, 0x17b);
  v.recognize.object = binary_recognize;
  v.init_format.object = binary_init_object;
  v.init_format.archive = mox_fail_invalid_operation;
  v.write_contents.object = mox_succeed;
  v.write_contents.archive = mox_fail_invalid_operation;
  v.get_section_contents = binary_get_section_contents;
  v.symbol_table_bound = binary_symbol_table_bound;
  v.read_symbol_table = binary_read_symbol_table;
  v.print_symbol = mox_do_nothing;
  v.symbol_info = binary_symbol_info;
  v.set_architecture = mox_default_set_architecture;
  v.set_section_contents = binary_set_section_contents;
  v.header_size = binary_header_size;
  return v;
}

}  // namespace

constinit const mox_target_vector binary_vec = make_binary_vector();

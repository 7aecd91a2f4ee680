// The per-address lookup. Sections are found through an address index, which gives the
// same sections in the same list order as a walk of the whole list, so that many addresses
// on a file with many sections stay fast.
#include "questry/locus/line_lookup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/mox.h"
#include "questry/common/messages.h"
#include "questry/locus/name_demangle.h"

int show_base_names = 0;
int demangle_names = 0;
int show_functions = 0;
int show_inlines = 0;

namespace {

mox_symbol** locus_symbols = nullptr;
mox_section_address_index section_index;

mox_vma lookup_address;
bool line_found;
const char* found_file_name;
const char* found_function_name;
unsigned found_line;

bool find_line_in_section(mox_section* s, void* data) {
  auto* d = static_cast<mox_descriptor*>(data);
  line_found = d->target->nearest_line(*d, *s, locus_symbols, lookup_address - s->vma,
                                       &found_file_name, &found_function_name, &found_line);
  return line_found;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Answers are written piece by piece: a formatted print per line costs more than the
// lookup itself when addresses come by the million.
void put_line(const char* text) {
  fputs_unlocked(text, stdout);
  putc_unlocked('\n', stdout);
}

// "%s:%u\n"
void put_file_and_line(const char* file, unsigned line) {
  fputs_unlocked(file, stdout);
  char digits[16];
  char* p = digits + sizeof digits;
  *--p = '\n';
  do {
    *--p = static_cast<char>('0' + line % 10);
    line /= 10;
  } while (line != 0);
  *--p = ':';
  fwrite_unlocked(p, 1, static_cast<size_t>(digits + sizeof digits - p), stdout);
}

void print_function_name(mox_descriptor* d, const char* name) {
  if (name == nullptr || *name == '\0') {
    put_line("??");
  } else if (demangle_names) {
    char* shown = locus_demangle_name(d, name);
    put_line(shown);
    std::free(shown);
  } else {
    put_line(name);
  }
}

}  // namespace

bool prepare_line_lookup(mox_descriptor* d) {
  if (d->flags & FILE_HAS_SYMBOLS) {
    void* array = nullptr;
    uint32_t element_size = 0;
    int32_t count = d->target->read_compact_symbols(*d, false, &array, &element_size);
    if (count == 0) {
      std::free(array);
      array = nullptr;
      count = d->target->read_compact_symbols(*d, true, &array, &element_size);
    }
    if (count < 0) return false;
    locus_symbols = static_cast<mox_symbol**>(array);
  }
  section_index = mox_index_sections_by_address(d, SEC_ALLOC);
  return true;
}

void translate_address(mox_descriptor* d, const char* text) {
  lookup_address = mox_parse_vma(text, nullptr, 16);
  line_found = false;
  mox_visit_sections_at(section_index, lookup_address, find_line_in_section, d);

  if (!line_found) {
    if (show_functions) put_line("??");
    put_line("??:0");
  } else {
    for (;;) {
      if (show_functions) print_function_name(d, found_function_name);
      const char* file = found_file_name;
      if (file != nullptr && show_base_names) file = base_name(file);
      put_file_and_line(file ? file : "??", found_line);
      if (!show_inlines) break;
      if (!d->target->inlined_caller(*d, &found_file_name, &found_function_name, &found_line))
        break;
    }
  }
}

void finish_line_lookup() {
  std::free(locus_symbols);
  locus_symbols = nullptr;
  section_index = {};
}

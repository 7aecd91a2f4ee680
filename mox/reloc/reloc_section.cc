// Section contents with their relocations applied: the generic way a link fills an output
// section from one input section, and the reader that debugging-information readers use on
// relocatable files, which runs that same path through a throw-away link context (a linked
// file's sections it reads as they are).

#include <cstdlib>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/heap.h"
#include "mox/link/link.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

namespace {

mox_size read_length(const mox_section* s) { return s->raw_size != 0 ? s->raw_size : s->size; }

// Room a buffer needs for whichever of the two sizes bounds the read.
size_t buffer_length(const mox_section* s) {
  mox_size larger = s->raw_size > s->size ? s->raw_size : s->size;
  return larger != 0 ? larger : 1;
}

const char* symbol_name_of(const mox_reloc* reloc) {
  if (reloc->symbol_ref == nullptr || *reloc->symbol_ref == nullptr) return "";
  const char* name = (*reloc->symbol_ref)->name;
  return name != nullptr ? name : "";
}

// Empty rows of a format's table have no name; a callback printing it gets what the C library
// of a 32-bit host printed for a null "%s".
const char* howto_name_of(const mox_reloc* reloc) {
  if (reloc->howto == nullptr) return "";
  return reloc->howto->name != nullptr ? reloc->howto->name : "(null)";
}

// Hands one relocation's status to the link's callbacks; false when the link is to stop.
bool report_status(mox_link_info* info, mox_reloc_status status, const mox_reloc* reloc,
                   const char* message, mox_descriptor* input, mox_section* section) {
  const mox_link_callbacks* callbacks = info->callbacks;
  switch (status) {
    case MOX_RELOC_STATUS_OK:
      return true;
    case MOX_RELOC_STATUS_UNDEFINED:
      return callbacks->undefined_symbol(info, symbol_name_of(reloc), input, section,
                                         reloc->address, true);
    case MOX_RELOC_STATUS_DANGEROUS:
      MOX_ASSERT(message != nullptr);
      return callbacks->reloc_dangerous(info, message != nullptr ? message : "", input,
                                        section, reloc->address);
    case MOX_RELOC_STATUS_OVERFLOW:
      return callbacks->reloc_overflow(info, nullptr, symbol_name_of(reloc),
                                       howto_name_of(reloc),
                                       reloc->addend, input, section, reloc->address);
    case MOX_RELOC_STATUS_OUT_OF_RANGE:
      // The place lies outside the section: nothing was changed, and the caller decides
      // whether that ends the link.
      return callbacks->reloc_dangerous(info, "relocation lies outside its section", input,
                                        section, reloc->address);
    default:
      return callbacks->reloc_dangerous(info, "unsupported relocation field", input, section,
                                        reloc->address);
  }
}

}  // namespace

int64_t _mox_readable_file_size(mox_descriptor* d) {
  // Only a file read through the ordinary paths has a size to hold sections against.
  bool known_size = d->target->get_section_contents == _mox_generic_get_section_contents &&
                    ((d->flags & FILE_IN_MEMORY) || d->io == &mox_cache_io_table);
  if (!known_size) return -1;
  int64_t file_size = mox_get_file_size(d);
  if (d->containing_archive != nullptr) file_size -= d->origin;
  return file_size < 0 ? 0 : file_size;
}

int64_t _mox_section_bytes_in_file(mox_descriptor* d, const mox_section* s) {
  if ((s->flags & SEC_IN_MEMORY) && s->contents != nullptr) return s->size;
  if (!(s->flags & SEC_CONTENTS) || (s->flags & SEC_READS_AS_ZERO)) return -1;
  int64_t file_size = _mox_readable_file_size(d);
  if (file_size < 0) return -1;
  if (s->file_position < 0 || s->file_position > file_size) return 0;
  return file_size - s->file_position;
}

bool _mox_section_read_fits_file(mox_descriptor* d, const mox_section* s) {
  mox_size length = read_length(s);
  if (length == 0) return true;
  if ((s->flags & SEC_IN_MEMORY) && s->contents != nullptr) return true;
  int64_t file_size = _mox_readable_file_size(d);
  if (file_size < 0) return true;
  bool from_file = (s->flags & SEC_CONTENTS) && !(s->flags & SEC_READS_AS_ZERO);
  bool fits = from_file ? length <= _mox_section_bytes_in_file(d, s)
                        // Zeros standing for a section without contents carry no
                        // information; more of them than the file has bytes is a corrupt
                        // header, not a debugging section.
                        : length <= file_size;
  if (!fits) mox_set_error(MOX_ERROR_FILE_TRUNCATED);
  return fits;
}

uint8_t* mox_get_relocated_section_contents(mox_descriptor* output, mox_link_info* info,
                                            mox_link_order* order, uint8_t* data,
                                            bool relocatable, mox_symbol** symbols) {
  if (order->type == MOX_LINK_ORDER_INDIRECT && order->u.indirect.section != nullptr) {
    mox_descriptor* owner = order->u.indirect.section->owner;
    if (owner != nullptr)
      return owner->target->get_relocated_section_contents(*output, info, order, data,
                                                           relocatable, symbols);
  }
  return output->target->get_relocated_section_contents(*output, info, order, data,
                                                        relocatable, symbols);
}

uint8_t* mox_generic_get_relocated_section_contents(mox_descriptor& output, mox_link_info* info,
                                                    mox_link_order* order, uint8_t* data,
                                                    bool relocatable, mox_symbol** symbols) {
  mox_section* input_section = order->u.indirect.section;
  mox_descriptor* input = input_section->owner;

  int64_t bound = mox_get_reloc_table_bound(input, input_section);
  if (bound < 0) return nullptr;
  auto* relocs = static_cast<mox_reloc**>(mox_malloc(static_cast<size_t>(bound)));
  if (relocs == nullptr && bound != 0) return nullptr;

  if (!mox_get_section_contents(input, input_section, data, 0, read_length(input_section))) {
    free(relocs);
    return nullptr;
  }
  int32_t count = bound == 0 ? 0 : mox_read_relocs(input, input_section, relocs, symbols);
  if (count < 0) {
    free(relocs);
    return nullptr;
  }

  mox_section* output_section = input_section->output_section;
  for (int32_t i = 0; i < count; i++) {
    mox_reloc* reloc = relocs[i];
    char* message = nullptr;
    mox_reloc_status status = mox_perform_relocation(input, reloc, data, input_section,
                                                     relocatable ? &output : nullptr, &message);
    if (relocatable) {
      if (output_section == nullptr || output_section->output_relocs == nullptr) {
        // A relocatable link must have made room for the relocations it keeps.
        MOX_ABORT();
      }
      output_section->output_relocs[output_section->reloc_count++] = reloc;
    }
    if (!report_status(info, status, reloc, message, input, input_section)) {
      free(relocs);
      return nullptr;
    }
  }
  free(relocs);
  return data;
}

// ---- the throw-away link context ----

namespace {

bool accept_archive_element(mox_link_info*, mox_descriptor*, const char*) { return true; }
bool accept_multiple_definition(mox_link_info*, const char*, mox_descriptor*, mox_section*,
                                mox_vma, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
bool accept_multiple_common(mox_link_info*, const char*, mox_descriptor*, mox_link_hash_type,
                            mox_size, mox_descriptor*, mox_link_hash_type, mox_size) {
  return true;
}
bool accept_add_to_set(mox_link_info*, mox_link_hash_entry*, mox_reloc_code, mox_descriptor*,
                       mox_section*, mox_vma) {
  return true;
}
bool accept_constructor(mox_link_info*, bool, const char*, mox_descriptor*, mox_section*,
                        mox_vma) {
  return true;
}
bool accept_warning(mox_link_info*, const char*, const char*, mox_descriptor*, mox_section*,
                    mox_vma) {
  return true;
}
bool accept_undefined_symbol(mox_link_info*, const char*, mox_descriptor*, mox_section*,
                             mox_vma, bool) {
  return true;
}
bool accept_reloc_overflow(mox_link_info*, mox_link_hash_entry*, const char*, const char*,
                           mox_vma, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
bool accept_reloc_dangerous(mox_link_info*, const char*, mox_descriptor*, mox_section*,
                            mox_vma) {
  return true;
}
bool accept_unattached_reloc(mox_link_info*, const char*, mox_descriptor*, mox_section*,
                             mox_vma) {
  return true;
}
bool accept_notice(mox_link_info*, const char*, mox_descriptor*, mox_section*, mox_vma) {
  return true;
}
void ignore_message(const char*, ...) {}

// Every callback accepts and goes on: a reader wants the contents, not a link report. Even
// the callbacks that symbol addition only reaches on odd inputs are filled, so that no input
// can make it call through a null slot.
constexpr mox_link_callbacks accepting_callbacks = {
    .add_archive_element = accept_archive_element,
    .multiple_definition = accept_multiple_definition,
    .multiple_common = accept_multiple_common,
    .add_to_set = accept_add_to_set,
    .constructor = accept_constructor,
    .warning = accept_warning,
    .undefined_symbol = accept_undefined_symbol,
    .reloc_overflow = accept_reloc_overflow,
    .reloc_dangerous = accept_reloc_dangerous,
    .unattached_reloc = accept_unattached_reloc,
    .notice = accept_notice,
    .message = ignore_message,
};

struct saved_output_fields {
  mox_section* section;
  mox_vma output_offset;
  mox_section* output_section;
};

uint8_t* read_without_relocs(mox_descriptor* d, mox_section* s, uint8_t* buffer) {
  uint8_t* own = nullptr;
  if (buffer == nullptr) {
    if (!_mox_section_read_fits_file(d, s)) return nullptr;
    own = static_cast<uint8_t*>(mox_malloc(buffer_length(s)));
    if (own == nullptr) return nullptr;
    buffer = own;
  }
  if (!mox_get_section_contents(d, s, buffer, 0, read_length(s))) {
    free(own);
    return nullptr;
  }
  return buffer;
}

}  // namespace

uint8_t* mox_read_section_relocated(mox_descriptor* d, mox_section* s, uint8_t* buffer,
                                    mox_symbol** symbols) {
  // A linked file's contents are final, whatever relocation sections it kept.
  if ((s->flags & SEC_RELOC) == 0 || mox_is_linked_file(d->flags)) {
    return read_without_relocs(d, s, buffer);
  }
  // Refused before the link context and the buffer cost anything.
  if (buffer == nullptr && !_mox_section_read_fits_file(d, s)) return nullptr;

  mox_link_hash_table* table = _mox_generic_link_hash_table_create(*d);
  if (table == nullptr) return nullptr;
  // Nobody walks this table, so its buckets may grow with a file of many symbols.
  mox_hash_table_set_growable(&table->table);
  mox_link_info info{};
  info.output = d;
  info.hash = table;
  info.callbacks = &accepting_callbacks;

  mox_link_order order{};
  order.type = MOX_LINK_ORDER_INDIRECT;
  order.offset = 0;
  order.size = s->size;
  order.u.indirect.section = s;

  uint8_t* own = nullptr;
  if (buffer == nullptr) {
    own = static_cast<uint8_t*>(mox_malloc(buffer_length(s)));
    if (own == nullptr) {
      _mox_generic_link_hash_table_free(table);
      return nullptr;
    }
    buffer = own;
  }

  // Debugging sections (and any without a place in an output) relocate to offsets within
  // themselves; what the caller had set is put back afterwards.
  size_t section_total = 0;
  for (mox_section* p = d->first_section; p != nullptr; p = p->next) section_total++;
  auto* saved = static_cast<saved_output_fields*>(
      mox_malloc_array(section_total != 0 ? section_total : 1, sizeof(saved_output_fields)));
  if (saved == nullptr) {
    free(own);
    _mox_generic_link_hash_table_free(table);
    return nullptr;
  }
  size_t saved_count = 0;
  for (mox_section* p = d->first_section; p != nullptr; p = p->next) {
    saved[saved_count++] = {p, p->output_offset, p->output_section};
    if ((p->flags & SEC_DEBUG) != 0 || p->output_section == nullptr) {
      p->output_offset = 0;
      p->output_section = p;
    }
  }

  uint8_t* result = nullptr;
  bool symbols_ready = symbols != nullptr;
  if (!symbols_ready && _mox_generic_link_add_symbols(*d, &info)) {
    // The symbols the link just read stay with the descriptor: relocations a format keeps
    // with the section refer into this array, so it must outlive this call.
    symbols = d->output_symbols;
    symbols_ready = symbols != nullptr || d->symbol_count == 0;
  }
  if (symbols_ready) result = mox_get_relocated_section_contents(d, &info, &order, buffer,
                                                                 false, symbols);
  if (result == nullptr) free(own);

  for (size_t i = 0; i < saved_count; i++) {
    saved[i].section->output_offset = saved[i].output_offset;
    saved[i].section->output_section = saved[i].output_section;
  }
  free(saved);
  _mox_generic_link_hash_table_free(table);
  return result;
}

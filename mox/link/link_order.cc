// Link orders: the list of what fills each output section, and the operations that carry out
// one order: copying an input section with its relocations applied, filling a range with a
// repeated pattern, and emitting a relocation into a relocatable output.

#include <cstdlib>
#include <cstring>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/final_link.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"

// Carries out link orders, each of which says what fills one range of an output section. Orders
// are appended to the section's list, and their type selects the path: _mox_default_link_order
// sends indirect orders to the section copy and data orders to the pattern fill, while
// _mox_generic_reloc_link_order turns relocation orders into entries of the section's output
// relocations. The bytes themselves are written through mox_set_section_contents at a position in
// octets. Failures such as lack of memory come back as false, while an order that a function
// cannot handle ends in an internal error.
mox_link_order* mox_append_link_order(mox_descriptor* d, mox_section* s) {
  auto* order = mox_alloc_object<mox_link_order>(d);
  if (order == nullptr) return nullptr;
  // The caller must set the real type: _mox_default_link_order treats an order left like this as
  // an internal error.
  order->type = MOX_LINK_ORDER_UNDEFINED;
  // An empty list has no last order, so the new one becomes the first as well.
  if (s->last_link_order != nullptr)
    s->last_link_order->next = order;
  else
    s->first_link_order = order;
  s->last_link_order = order;
  return order;
}

// Counts the relocations that come from the orders themselves, since _mox_generic_reloc_link_order
// appends one for each order it completes. Relocations carried by the input sections of indirect
// orders are not included.
uint32_t _mox_reloc_link_order_count(const mox_link_order* first) {
  uint32_t count = 0;
  for (const mox_link_order* p = first; p != nullptr; p = p->next) {
    if (p->type == MOX_LINK_ORDER_SECTION_RELOC || p->type == MOX_LINK_ORDER_SYMBOL_RELOC) count++;
  }
  return count;
}

namespace {

constexpr const char reloc_link_order_name[] = "_mox_generic_reloc_link_order";
constexpr const char default_link_order_name[] = "_mox_default_link_order";

// Output positions are counted in target bytes; the file wants octets.
mox_file_offset octet_offset(mox_descriptor* d, mox_vma offset) {
  // With 2 octets per byte, offset 0x10 in the section is octet 0x20; with 1 the two are the same.
  return static_cast<mox_file_offset>(offset) * mox_octets_per_byte(d);
}

// The name a relocation order refers to, for messages.
const char* reloc_target_name(const mox_link_order* order) {
  // The order type tells which member of the target union is valid. A missing name gives an empty
  // string, so the result can go to a message callback without a null test.
  const mox_link_order_reloc* r = order->u.reloc.p;
  if (order->type == MOX_LINK_ORDER_SECTION_RELOC)
    return r->target.section != nullptr && r->target.section->name != nullptr
               ? r->target.section->name
               : "";
  return r->target.name != nullptr ? r->target.name : "";
}

// Gives an input's global-like symbols their values from the link table, as the generic
// linker's own pass over the inputs does before it copies anything.
bool settle_input_symbols(mox_descriptor* input, mox_link_info* info) {
  // The symbols have to be read first, because the loop walks output_symbols up to symbol_count.
  if (!_mox_generic_link_read_symbols(input)) return false;
  for (uint32_t i = 0; i < input->symbol_count; i++) {
    mox_symbol* p = input->output_symbols[i];
    if (p == nullptr || p->section == nullptr || !_mox_generic_link_global_like(p)) continue;
    mox_link_hash_entry* h;
    const char* name = p->name != nullptr ? p->name : "";
    // An entry already attached to the symbol saves the lookup. Otherwise only undefined symbols
    // go through the wrap names: a reference to a wrapped foo is redirected to __wrap_foo, while a
    // definition of foo keeps its own name.
    if (p->user_data.p != nullptr)
      h = static_cast<mox_link_hash_entry*>(p->user_data.p);
    else if (mox_is_undefined_section(p->section))
      h = mox_wrapped_link_hash_lookup(info->output, info, name, false, false, true);
    else
      h = mox_link_hash_lookup(info->hash, name, false, false, true);
    // The lookups do not create entries, so a name the table lacks leaves the symbol with the
    // value it had.
    if (h != nullptr) set_symbol_from_hash(p, h);
  }
  return true;
}

// Fills `size` bytes at `out` with copies of the pattern, the last one cut short.
void repeat_pattern(uint8_t* out, mox_size size, const uint8_t* pattern, uint32_t pattern_size) {
  if (pattern_size == 1) {
    memset(out, pattern[0], size);
    return;
  }
  mox_size done = 0;
  while (size - done >= pattern_size) {
    memcpy(out + done, pattern, pattern_size);
    done += pattern_size;
  }
  memcpy(out + done, pattern, size - done);
}

// Writes straight from the order's own pattern when that covers the range, and otherwise from a
// temporary buffer of the full size. Only the buffer is freed; the pattern stays with the order.
bool fill_data_order(mox_descriptor* output, mox_section* section, mox_link_order* order) {
  MOX_ASSERT(section->flags & SEC_CONTENTS);
  mox_size size = order->size;
  if (size == 0) return true;
  const uint8_t* pattern = order->u.data.contents;
  uint32_t pattern_size = order->u.data.size;
  const uint8_t* bytes = pattern;
  uint8_t* own = nullptr;
  // A pattern at least as long as the range is written as it is. An empty pattern has nothing
  // to repeat: the range is zeroed rather than read from beyond it.
  if (pattern_size < size || pattern == nullptr) {
    own = static_cast<uint8_t*>(pattern_size == 0 || pattern == nullptr ? mox_malloc_zeroed(size)
                                                                        : mox_malloc(size));
    if (own == nullptr) return false;
    if (pattern_size != 0 && pattern != nullptr) repeat_pattern(own, size, pattern, pattern_size);
    bytes = own;
  }
  bool ok = mox_set_section_contents(output, section, bytes, octet_offset(output, order->offset),
                                     size);
  // When the pattern was written directly, own is still null and free does nothing.
  free(own);
  return ok;
}

}  // namespace

// Reads one input section, applies its relocations and writes the result at its place in the
// output. A caller that passes true for generic_linker must already have given the input symbols
// their final values, because that step is then skipped.
bool _mox_copy_input_section_link_order(mox_descriptor* output, mox_link_info* info,
                                        mox_section* output_section, mox_link_order* order,
                                        bool generic_linker) {
  MOX_ASSERT(output_section->flags & SEC_CONTENTS);
  mox_section* input_section = order->u.indirect.section;
  if (input_section == nullptr || input_section->owner == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // An empty section has nothing to write, so it succeeds before its placement is compared with
  // the order.
  if (input_section->size == 0) return true;
  MOX_ASSERT(input_section->output_section == output_section);
  MOX_ASSERT(input_section->output_offset == order->offset);
  MOX_ASSERT(input_section->size == order->size);

  mox_descriptor* input = input_section->owner;
  // A relocatable link must carry the input's relocations over to the output, and without an
  // output_relocs array there is nowhere to put them.
  if (info->relocatable && input_section->reloc_count > 0 &&
      output_section->output_relocs == nullptr) {
    mox_error_handler("Attempt to do relocatable link with %s input and %s output",
                      input->target->name, output->target->name);
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  if (!generic_linker && !settle_input_symbols(input, info)) return false;
  // The symbols are needed on both paths, since output_symbols is passed to the relocation step
  // below, and the generic linker's path skipped the read inside settle_input_symbols.
  if (!_mox_generic_link_read_symbols(input)) return false;

  // The buffer holds whichever of the two sizes the read and the copy need.
  if (!_mox_section_read_fits_file(input, input_section)) return false;
  mox_size larger =
      input_section->raw_size > input_section->size ? input_section->raw_size : input_section->size;
  auto* buffer = static_cast<uint8_t*>(mox_malloc(larger));
  if (buffer == nullptr) return false;
  uint8_t* contents = mox_get_relocated_section_contents(output, info, order, buffer,
                                                         info->relocatable, input->output_symbols);
  // The buffer is freed only after this write, because contents may point into it. Only size bytes
  // are written, even when raw_size made the buffer larger.
  bool ok = contents != nullptr &&
            mox_set_section_contents(output, output_section, contents,
                                     octet_offset(output, input_section->output_offset),
                                     input_section->size);
  free(buffer);
  return ok;
}

// Handles the two order types that produce plain contents. Relocation orders must go to
// _mox_generic_reloc_link_order instead, as they end in the internal error here.
bool _mox_default_link_order(mox_descriptor* output, mox_link_info* info, mox_section* section,
                             mox_link_order* order) {
  switch (order->type) {
    case MOX_LINK_ORDER_INDIRECT:
      return _mox_copy_input_section_link_order(output, info, section, order, false);
    case MOX_LINK_ORDER_DATA:
      return fill_data_order(output, section, order);
    default:
      _mox_internal_error(__FILE__, __LINE__, default_link_order_name);
  }
}

// Makes one output relocation against a section or a named symbol. The addend is kept in the
// relocation or stored in the section contents, depending on the howto. The relocation is entered
// in output_relocs only as the last step, so a failure on the way leaves reloc_count unchanged.
bool _mox_generic_reloc_link_order(mox_descriptor* output, mox_link_info* info,
                                   mox_section* section, mox_link_order* order) {
  if (!info->relocatable || section->output_relocs == nullptr || order->u.reloc.p == nullptr)
    _mox_internal_error(__FILE__, __LINE__, reloc_link_order_name);
  const mox_link_order_reloc* wanted = order->u.reloc.p;

  auto* r = mox_alloc_object<mox_reloc>(output);
  if (r == nullptr) return false;
  r->address = order->offset;
  // The order names the relocation by a general code, and the output's target may have no matching
  // howto, which makes the order fail.
  r->howto = mox_howto_for_code(output, wanted->code);
  if (r->howto == nullptr) {
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }

  if (order->type == MOX_LINK_ORDER_SECTION_RELOC) {
    mox_section* target = wanted->target.section;
    if (target == nullptr) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    r->symbol_ref = target->symbol_ref;
  } else {
    const char* name = wanted->target.name != nullptr ? wanted->target.name : "";
    // The name is looked up through the wrap names, like any other reference, so an order against
    // a wrapped foo refers to __wrap_foo.
    auto* h = reinterpret_cast<mox_generic_link_hash_entry*>(
        mox_wrapped_link_hash_lookup(output, info, name, false, false, true));
    // The kind is tested before written and sym are read, because only entries of a generic table
    // have these fields. The symbol must also have been written to the output already, or the
    // relocation would refer to one that is not there.
    bool usable = h != nullptr && info->hash->kind == MOX_LINK_GENERIC_HASH_TABLE &&
                  h->written && h->sym != nullptr;
    if (!usable) {
      info->callbacks->unattached_reloc(info, name, nullptr, nullptr, 0);
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    // The relocation holds the address of the entry's sym field rather than its value, so the
    // entry must live as long as the relocation does.
    r->symbol_ref = &h->sym;
  }

  if (!r->howto->partial_inplace) {
    r->addend = wanted->addend;
  } else {
    // The addend goes into the contents; the relocation itself then carries none.
    uint32_t size = mox_get_reloc_size(r->howto);
    // The field starts out as zeros, so after the call it holds the addend alone. The size test
    // keeps a wider relocation from running past these 8 bytes.
    uint8_t field[8] = {};
    if (size > sizeof field) _mox_internal_error(__FILE__, __LINE__, reloc_link_order_name);
    mox_reloc_status status = _mox_relocate_contents(r->howto, output, wanted->addend, field);
    // An overflow is reported through the callback, which decides what follows: true lets the
    // field be written anyway, false ends the order.
    if (status == MOX_RELOC_STATUS_OVERFLOW &&
        !info->callbacks->reloc_overflow(info, nullptr, reloc_target_name(order),
                                         r->howto->name != nullptr ? r->howto->name : "",
                                         wanted->addend, nullptr, nullptr, 0))
      return false;
    // This replaces the bytes at the order's offset instead of adding to what the section held
    // there.
    if (!mox_set_section_contents(output, section, field, octet_offset(output, order->offset),
                                  size))
      return false;
    r->addend = 0;
  }
  // reloc_count is both the number of entries so far and the index of the next free slot, so
  // output_relocs must have been allocated with room for this one.
  section->output_relocs[section->reloc_count++] = r;
  return true;
}

// The generic final link (write_linked_output slot of the non-ARM vectors): the output symbol
// table from the inputs and the link table, room for the relocations of a relocatable output,
// and then every output section filled from its link orders.

#include <cstdlib>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/link/final_link.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"

namespace {

// Relocations the output section will carry: one per relocation order and, for each copied
// input section, as many as that section has.
bool count_output_relocs(mox_section* o, uint64_t* out_count) {
  uint64_t count = 0;
  for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
    if (p->type == MOX_LINK_ORDER_SECTION_RELOC || p->type == MOX_LINK_ORDER_SYMBOL_RELOC) {
      count++;
      continue;
    }
    if (p->type != MOX_LINK_ORDER_INDIRECT || p->u.indirect.section == nullptr) continue;
    mox_section* input_section = p->u.indirect.section;
    mox_descriptor* input = input_section->owner;
    int64_t bound = mox_get_reloc_table_bound(input, input_section);
    if (bound < 0) return false;
    auto* relocs = static_cast<mox_reloc**>(mox_malloc(bound > 0 ? static_cast<size_t>(bound)
                                                                 : sizeof(mox_reloc*)));
    if (relocs == nullptr) return false;
    int32_t read = mox_read_relocs(input, input_section, relocs, input->output_symbols);
    free(relocs);
    if (read < 0) return false;
    MOX_ASSERT(static_cast<uint32_t>(read) == input_section->reloc_count);
    count += static_cast<uint32_t>(read);
  }
  *out_count = count;
  return true;
}

bool make_room_for_relocs(mox_descriptor& output) {
  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    uint64_t count;
    if (!count_output_relocs(o, &count)) return false;
    if (count == 0) continue;
    if (count > UINT32_MAX) {
      mox_set_error(MOX_ERROR_BAD_VALUE);
      return false;
    }
    auto* array = static_cast<mox_reloc**>(
        mox_alloc_array(&output, static_cast<size_t>(count), sizeof(mox_reloc*)));
    if (array == nullptr) return false;
    o->output_relocs = array;
    o->flags |= SEC_RELOC;
    // From here on the count says how many of the slots are filled.
    o->reloc_count = 0;
  }
  return true;
}

}  // namespace

bool _mox_generic_final_link(mox_descriptor& output, mox_link_info* info) {
  output.output_symbols = nullptr;
  output.symbol_count = 0;
  size_t room = 0;

  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
      if (p->type == MOX_LINK_ORDER_INDIRECT && p->u.indirect.section != nullptr)
        p->u.indirect.section->link_order_input = 1;
    }
  }

  for (mox_descriptor* input = info->input_descriptors; input != nullptr;
       input = input->next_link_input) {
    if (!_mox_generic_link_output_symbols(&output, input, info, &room)) return false;
  }

  mox_generic_write_global_symbol_info global{info, &output, &room};
  mox_link_hash_traverse(info->hash, _mox_generic_link_write_global_symbol, &global);
  // The array ends with a null entry that the count leaves out.
  if (!_mox_generic_link_add_output_symbol(&output, &room, nullptr)) return false;
  output.symbol_count--;

  if (info->relocatable && !make_room_for_relocs(output)) return false;

  for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
    for (mox_link_order* p = o->first_link_order; p != nullptr; p = p->next) {
      bool ok;
      switch (p->type) {
        case MOX_LINK_ORDER_SECTION_RELOC:
        case MOX_LINK_ORDER_SYMBOL_RELOC:
          ok = _mox_generic_reloc_link_order(&output, info, o, p);
          break;
        case MOX_LINK_ORDER_INDIRECT:
          ok = _mox_copy_input_section_link_order(&output, info, o, p, true);
          break;
        default:
          ok = _mox_default_link_order(&output, info, o, p);
          break;
      }
      if (!ok) return false;
    }
  }
  return true;
}

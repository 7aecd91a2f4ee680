// Output sections that a link took out of the output again (excluded and unlinked from the
// section list): symbols defined in them become absolute, keeping the address they had.

#include "mox/descriptor.h"
#include "mox/link/final_link.h"
#include "mox/section.h"

bool _mox_output_section_removed(const mox_descriptor* output, const mox_section* section) {
  // An unlinked section keeps its own links, but its neighbours no longer point back at it.
  if (section->next != nullptr) return section->next->prev != section;
  return output->last_section != section;
}

namespace {

struct dropped_walk {
  mox_descriptor* output;
};

bool move_if_dropped(mox_link_hash_entry* h, void* data) {
  auto* walk = static_cast<dropped_walk*>(data);
  if (h->type == MOX_LINK_HASH_WARNING) {
    h = h->u.warning.real;
    if (h == nullptr) return true;
  }
  if (h->type != MOX_LINK_HASH_DEFINED && h->type != MOX_LINK_HASH_DEFINED_WEAK) return true;
  mox_section* s = h->u.defined.section;
  if (s == nullptr) return true;
  mox_section* o = s->output_section;
  if (o == nullptr || !(o->flags & SEC_EXCLUDE) || !_mox_output_section_removed(walk->output, o))
    return true;
  h->u.defined.value += o->vma + s->output_offset;
  h->u.defined.section = mox_absolute_section();
  return true;
}

}  // namespace

void _mox_move_symbols_of_dropped_sections(mox_descriptor* output, mox_link_info* info) {
  dropped_walk walk{output};
  mox_link_hash_traverse(info->hash, move_if_dropped, &walk);
}

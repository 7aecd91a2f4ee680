// COFF symbol access: the accessors through which the debugging converter and the generic
// code ask for the COFF view of a symbol or section. They find COFF data only in files whose
// target vector has a COFF-family flavour.
#include "mox/coff_symbols.h"


#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

bool is_coff_family(const mox_descriptor* d) {
  return d != nullptr && d->target != nullptr &&
         (d->target->flavour == MOX_FLAVOUR_COFF || d->target->flavour == MOX_FLAVOUR_XCOFF) &&
         d->private_data != nullptr;
}

// The native run of a COFF symbol, or null after setting "Invalid operation".
mox_coff_symbol* native_symbol(mox_descriptor* d, mox_symbol* symbol) {
  mox_coff_symbol* csym = _mox_as_coff_symbol(d, symbol);
  if (csym == nullptr || csym->native == nullptr) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return nullptr;
  }
  return csym;
}

// The place of an entry in the owner's in-memory symbol table.
uint32_t place_of(const mox_descriptor* owner, const mox_coff_combined_entry* entry) {
  const mox_coff_file_data* data = mox_coff_data(owner);
  if (data == nullptr || entry == nullptr) return 0;
  return static_cast<uint32_t>(entry - data->raw_symbols);
}

}  // namespace

mox_coff_symbol* _mox_as_coff_symbol(mox_descriptor*, mox_symbol* symbol) {
  if (symbol == nullptr || !is_coff_family(symbol->owner)) return nullptr;
  return reinterpret_cast<mox_coff_symbol*>(symbol);
}

const mox_coff_file_data* mox_coff_data(const mox_descriptor* d) {
  return is_coff_family(d) ? static_cast<const mox_coff_file_data*>(d->private_data) : nullptr;
}

bool mox_coff_get_syment(mox_descriptor* d, mox_symbol* symbol,
                         mox_coff_internal_syment* entry) {
  mox_coff_symbol* csym = native_symbol(d, symbol);
  if (csym == nullptr) return false;
  *entry = csym->native->u.syment;
  if (csym->native->fix & MOX_COFF_FIX_VALUE)
    entry->value = place_of(symbol->owner, csym->native->first_target);
  return true;
}

bool mox_coff_get_auxent(mox_descriptor* d, mox_symbol* symbol, int index,
                         mox_coff_internal_auxent* entry) {
  mox_coff_symbol* csym = native_symbol(d, symbol);
  if (csym == nullptr) return false;
  if (index < 0 || index >= csym->native->u.syment.aux_count) {
    mox_set_error(MOX_ERROR_INVALID_OPERATION);
    return false;
  }
  const mox_coff_combined_entry* aux = csym->native + 1 + index;
  *entry = aux->u.auxent;
  if (aux->fix & MOX_COFF_FIX_TAG)
    entry->sym.tag_index = static_cast<int32_t>(place_of(symbol->owner, aux->first_target));
  if (aux->fix & MOX_COFF_FIX_END)
    entry->sym.function_array.function.end_index =
        static_cast<int32_t>(place_of(symbol->owner, aux->end_target));
  if (aux->fix & MOX_COFF_FIX_LENGTH)
    entry->section.length = place_of(symbol->owner, aux->first_target);
  return true;
}

mox_coff_comdat* mox_coff_section_comdat(mox_descriptor* d, mox_section* section) {
  if (d == nullptr || d->target == nullptr || d->target->flavour != MOX_FLAVOUR_COFF ||
      section == nullptr || section->private_data == nullptr)
    return nullptr;
  return static_cast<mox_coff_section_data*>(section->private_data)->comdat;
}

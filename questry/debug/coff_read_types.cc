// The COFF debugging reader's types: the derived levels of a type word (pointer, function,
// array), the base types made once, and the structs, unions and enumerations whose members
// are the symbols that follow their tag.
#include <vector>

#include "questry/common/messages.h"
#include "questry/debug/coff_read_internal.h"

namespace {

// Members of a struct or union: the symbols up to the tag's end index (or the last one);
// C_EOS ends the list.
debug_type parse_struct_type(coff_reader& r, bool structp, const mox_coff_internal_auxent* paux) {
  long end = paux->sym.function_array.function.end_index;
  std::vector<debug_field*> fields;
  bool done = false;
  while (!done && r.coff_symno < end && r.symno < r.symcount) {
    coff_next next;
    if (!coff_read_next(r, &next)) return nullptr;
    mox_vma bitpos = 0, bitsize = 0;
    switch (next.syment.storage_class) {
      case C_MOS:
      case C_MOU:
        bitpos = 8 * coff_symbol_address(next.sym);
        break;
      case C_FIELD:
        bitpos = coff_symbol_address(next.sym);
        bitsize = next.has_aux ? next.aux.sym.misc.line_size.size : 0;
        break;
      case C_EOS:
        done = true;
        break;
      default:
        break;
    }
    if (done) break;
    debug_type ftype = parse_coff_type(r, next.coff_symno, next.syment.type, next.paux(), true);
    if (ftype == nullptr) return nullptr;
    fields.push_back(debug_make_field(r.dhandle, next.sym->name, ftype, bitpos, bitsize,
                                      DEBUG_VISIBILITY_PUBLIC));
  }
  return debug_make_struct_type(r.dhandle, structp, paux->sym.misc.line_size.size,
                                debug_copy_array(r.dhandle, fields));
}

// Members of an enumeration: the C_MOE symbols up to C_EOS or the tag's end index.
debug_type parse_enum_type(coff_reader& r, const mox_coff_internal_auxent* paux) {
  long end = paux->sym.function_array.function.end_index;
  std::vector<const char*> names;
  std::vector<int32_t> values;
  bool done = false;
  while (!done && r.coff_symno < end && r.symno < r.symcount) {
    coff_next next;
    if (!coff_read_next(r, &next)) return nullptr;
    if (next.syment.storage_class == C_MOE) {
      names.push_back(next.sym->name);
      values.push_back(static_cast<int32_t>(coff_symbol_address(next.sym)));
    } else if (next.syment.storage_class == C_EOS) {
      done = true;
    }
  }
  return debug_make_enum_type(r.dhandle, names, values);
}

debug_type empty_enum(coff_reader& r) {
  return debug_make_enum_type(r.dhandle, std::vector<const char*>{}, std::vector<int32_t>{});
}

debug_type parse_base_type(coff_reader& r, long coff_symno, uint32_t ntype,
                           const mox_coff_internal_auxent* paux) {
  debug_info_handle* h = r.dhandle;
  if (ntype <= T_LNGDBL && r.base_types[ntype] != nullptr) return r.base_types[ntype];
  debug_type type;
  const char* name = nullptr;
  switch (ntype) {
    default:
      // Codes beyond the table: a void that is not kept.
      if (ntype > T_LNGDBL) return debug_make_void_type(h);
      [[fallthrough]];
    case T_NULL:
    case T_VOID:
      type = debug_make_void_type(h);
      name = "void";
      break;
    case T_CHAR: type = debug_make_int_type(h, 1, false); name = "char"; break;
    case T_SHORT: type = debug_make_int_type(h, 2, false); name = "short"; break;
    case T_INT: type = debug_make_int_type(h, 4, false); name = "int"; break;
    case T_LONG: type = debug_make_int_type(h, 4, false); name = "long"; break;
    case T_FLOAT: type = debug_make_float_type(h, 4); name = "float"; break;
    case T_DOUBLE: type = debug_make_float_type(h, 8); name = "double"; break;
    case T_LNGDBL: type = debug_make_float_type(h, 12); name = "long double"; break;
    case T_UCHAR: type = debug_make_int_type(h, 1, true); name = "unsigned char"; break;
    case T_USHORT: type = debug_make_int_type(h, 2, true); name = "unsigned short"; break;
    case T_UINT: type = debug_make_int_type(h, 4, true); name = "unsigned int"; break;
    case T_ULONG: type = debug_make_int_type(h, 4, true); name = "unsigned long"; break;
    case T_MOE:
      type = debug_make_void_type(h);
      break;
    case T_STRUCT:
    case T_UNION:
    case T_ENUM: {
      // Kept in the tag symbol's slot, not among the base types.
      if (ntype == T_ENUM)
        type = paux != nullptr ? parse_enum_type(r, paux) : empty_enum(r);
      else if (paux != nullptr)
        type = parse_struct_type(r, ntype == T_STRUCT, paux);
      else
        type = debug_make_struct_type(h, ntype == T_STRUCT, 0, nullptr);
      if (type == nullptr) return nullptr;
      *coff_get_slot(r, static_cast<uint32_t>(coff_symno)) = type;
      return type;
    }
  }
  if (name != nullptr) {
    type = debug_name_type(h, name, type);
    if (type == nullptr) return nullptr;
  }
  r.base_types[ntype] = type;
  return type;
}

}  // namespace

debug_type* coff_get_slot(coff_reader& r, uint32_t index) {
  return r.slots.slot(r.dhandle, index);
}

debug_type parse_coff_type(coff_reader& r, long coff_symno, uint32_t ntype,
                           mox_coff_internal_auxent* paux, bool useaux) {
  // Structs nest through the symbols that follow them; input decides how deep.
  if (r.depth >= debug_depth_limit) {
    nonfatal_message("parse_coff_type: types nested too deeply");
    return nullptr;
  }
  struct depth_guard {
    int& depth;
    explicit depth_guard(int& d) : depth(d) { ++depth; }
    ~depth_guard() { --depth; }
  } guard(r.depth);
  debug_info_handle* h = r.dhandle;

  if ((ntype & r.layout.derived_mask) != 0) {
    uint32_t newtype = decref(r, ntype);
    if (is_derived(r, ntype, DT_PTR)) {
      debug_type type = parse_coff_type(r, coff_symno, newtype, paux, useaux);
      return type ? debug_make_pointer_type(h, type) : nullptr;
    }
    if (is_derived(r, ntype, DT_FCN)) {
      // The auxiliary entry of a function describes the function, not its return type.
      debug_type type = parse_coff_type(r, coff_symno, newtype, paux, false);
      return type ? debug_make_function_type(h, type, nullptr, false) : nullptr;
    }
    if (is_derived(r, ntype, DT_ARY)) {
      int32_t dimension = 0;
      if (paux != nullptr) {
        // The first dimension is this level's; the others move down for the element.
        uint16_t* dims = paux->sym.function_array.dimensions;
        dimension = dims[0];
        for (int i = 0; i + 1 < MOX_COFF_DIMENSIONS; ++i) dims[i] = dims[i + 1];
        dims[MOX_COFF_DIMENSIONS - 1] = 0;
      }
      debug_type element = parse_coff_type(r, coff_symno, newtype, paux, useaux);
      debug_type index = element ? parse_coff_type(r, coff_symno, T_INT, nullptr, false) : nullptr;
      if (index == nullptr) return nullptr;
      return debug_make_array_type(h, element, index, 0, dimension - 1, false);
    }
    nonfatal_message("parse_coff_type: Bad type code 0x%x", ntype);
    return nullptr;
  }

  // A struct, union or enumeration named through its tag symbol, defined already or later.
  if (paux != nullptr && paux->sym.tag_index > 0 &&
      (r.raw_count == 0 || static_cast<uint32_t>(paux->sym.tag_index) < r.raw_count)) {
    debug_type* slot = coff_get_slot(r, static_cast<uint32_t>(paux->sym.tag_index));
    if (*slot != nullptr) return *slot;
    return debug_make_indirect_type(h, slot, nullptr);
  }
  return parse_base_type(r, coff_symno, ntype & r.layout.base_mask, useaux ? paux : nullptr);
}

// The COFF debugging reader's walk over the symbols: files, functions with their line
// numbers and blocks, and the variables, parameters, typedefs and tags that the storage
// classes describe.
#include "questry/debug/debug_read.h"

#include <algorithm>
#include <string_view>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"
#include "questry/common/messages.h"
#include "questry/debug/coff_read_internal.h"

namespace {

// Walks a COFF symbol table in order and passes what it finds to the debug_* recording functions.
// coff_read_next fetches a symbol with its first auxiliary entry, and coff_parse_debugging acts on
// its storage class. Files, blocks and function marks are handled in the loop, while other symbols
// have their type parsed and go to record_symbol. A function is recorded in two steps: its own
// symbol fills a pending_function, and the following .bf symbol uses it and clears it. A failed
// read, parse or record ends the walk with false.
struct pending_function {
  const char* name = nullptr;
  uint8_t storage_class = 0;
  uint32_t type = 0;
  mox_vma end = 0;
  mox_line_number* lines = nullptr;
  mox_vma section_address = 0;
};

bool is_function(const coff_reader& r, uint32_t ntype) { return is_derived(r, ntype, DT_FCN); }

bool record_symbol(coff_reader& r, long coff_symno, const char* name,
                   const mox_coff_internal_syment& syment, mox_vma address, debug_type type) {
  debug_info_handle* h = r.dhandle;
  switch (syment.storage_class) {
    case C_AUTO:
      return debug_record_variable(h, name, type, DEBUG_LOCAL, address);
    case C_EXT:
    case C_WEAKEXT:
      return debug_record_variable(h, name, type, DEBUG_GLOBAL, address);
    case C_STAT:
      // The same storage class serves statics inside and outside functions; within_function, set
      // at .bf and cleared at .ef, tells them apart.
      return debug_record_variable(h, name, type,
                                   r.within_function ? DEBUG_LOCAL_STATIC : DEBUG_STATIC, address);
    case C_REG:
      return debug_record_variable(h, name, type, DEBUG_REGISTER, address);
    case C_ARG:
      return debug_record_parameter(h, name, type, DEBUG_PARM_STACK, address);
    case C_REGPARM:
      return debug_record_parameter(h, name, type, DEBUG_PARM_REG, address);
    case C_TPDEF:
      return debug_name_type(h, name, type) != nullptr;
    case C_STRTAG:
    case C_UNTAG:
    case C_ENTAG: {
      // The tagged type is stored in the slot of the symbol's own raw number, so the type can be
      // found again by that number.
      debug_type tagged = debug_tag_type(h, name, type);
      if (tagged == nullptr) return false;
      *coff_get_slot(r, static_cast<uint32_t>(coff_symno)) = tagged;
      return true;
    }
    default:
      // Storage classes not named above succeed without recording anything, so an unfamiliar
      // symbol does not stop the walk.
      return true;
  }
}

}  // namespace

bool coff_read_next(coff_reader& r, coff_next* next) {
  next->sym = r.syms[r.symno];
  if (!mox_coff_get_syment(r.abfd, next->sym, &next->syment)) {
    nonfatal_message("mox_coff_get_syment failed: %s", mox_error_message(mox_get_error()));
    return false;
  }
  next->has_aux = next->syment.aux_count > 0;
  if (next->has_aux && !mox_coff_get_auxent(r.abfd, next->sym, 0, &next->aux)) {
    nonfatal_message("mox_coff_get_auxent failed: %s", mox_error_message(mox_get_error()));
    return false;
  }
  // The symbol's own raw number is kept before the counters move on; it serves for type slots,
  // file ranges and messages.
  next->coff_symno = r.coff_symno;
  ++r.symno;
  // Raw numbers count auxiliary entries too, while symno counts only symbols. A symbol at raw
  // number 10 with two auxiliary entries is followed by 13, though symno rises by one.
  r.coff_symno += 1 + next->syment.aux_count;
  return true;
}

mox_vma coff_symbol_address(const mox_symbol* sym) {
  // A symbol's value is relative to its section, and the sum wraps modulo 2^32. A symbol without a
  // section keeps its plain value.
  return sym->value + (sym->section != nullptr ? sym->section->vma : 0);
}

bool coff_parse_debugging(mox_descriptor* abfd, mox_symbol** symbols, long symcount,
                          debug_info_handle* handle) {
  coff_reader r;
  r.abfd = abfd;
  r.dhandle = handle;
  r.syms = symbols;
  r.symcount = symcount;
  // Without COFF file data the reader keeps its initial layout and raw count, and the layout is
  // still checked below.
  if (const mox_coff_file_data* data = mox_coff_data(abfd)) {
    r.layout = data->type_layout;
    r.raw_count = data->raw_symbol_count;
  }
  // A layout whose derived levels do not shift would never end; take the standard one.
  if (r.layout.derived_shift <= 0 || r.layout.derived_mask == 0)
    r.layout = mox_coff_standard_type_layout;

  long next_c_file = -1;
  pending_function fn;
  // Held apart from fn, because fn is cleared at .bf while the end address is needed at .ef.
  mox_vma function_end = 0;
  debug_info_handle* h = handle;
  while (r.symno < r.symcount) {
    coff_next next;
    if (!coff_read_next(r, &next)) return false;
    mox_symbol* sym = next.sym;
    const mox_coff_internal_syment& syment = next.syment;
    long this_coff_symno = next.coff_symno;
    mox_coff_internal_auxent* paux = next.paux();
    mox_vma address = coff_symbol_address(sym);

    // Symbols after the last file's range belong to no file.
    if (this_coff_symno == next_c_file && syment.storage_class != C_FILE) {
      if (!debug_set_filename(h, "*globals*")) return false;
      next_c_file = -1;
    }

    switch (syment.storage_class) {
      case C_FILE:
        // A file symbol's value is the raw number of the next file symbol, so it is compared with
        // coff_symno and not with symno.
        next_c_file = syment.value;
        if (!debug_set_filename(h, sym->name)) return false;
        continue;
      case C_STAT:
        if (syment.type == T_NULL) continue;  // a section symbol
        [[fallthrough]];
      case C_EXT:
      case C_WEAKEXT:
        // Nothing is recorded yet: the start address and the base line number come only with the
        // .bf symbol.
        if (is_function(r, syment.type)) {
          fn.name = sym->name;
          fn.storage_class = syment.storage_class;
          fn.type = syment.type;
          // Without an auxiliary entry the size is unknown, and the 0 lets the address of .ef
          // decide the end.
          fn.end = paux != nullptr ? address + paux->sym.misc.function_size : 0;
          fn.lines = abfd->target->line_numbers(*abfd, sym);
          fn.section_address = sym->section != nullptr ? sym->section->vma : 0;
          continue;
        }
        break;
      case C_BLOCK:
        if (std::string_view(sym->name) == ".bb") {
          if (!debug_start_block(h, address)) return false;
        } else if (std::string_view(sym->name) == ".eb") {
          if (!debug_end_block(h, address)) return false;
        }
        continue;
      case C_FCN:
        if (std::string_view(sym->name) == ".bf") {
          // Since fn is cleared after use, this also stops a second .bf that has no new function
          // symbol before it.
          if (fn.name == nullptr) {
            nonfatal_message("%ld: .bf without preceding function", this_coff_symno);
            return false;
          }
          // The return type: the type word without its function level, without the
          // auxiliary entry (which describes the line numbers).
          debug_type type =
              parse_coff_type(r, this_coff_symno, decref(r, fn.type), nullptr, false);
          bool global = fn.storage_class == C_EXT || fn.storage_class == C_WEAKEXT;
          if (type == nullptr || !debug_record_function(h, fn.name, type, global, address))
            return false;
          if (fn.lines != nullptr) {
            uint32_t base = paux != nullptr ? paux->sym.misc.line_size.line : 0;
            for (mox_line_number* l = fn.lines + 1; l->line != 0; ++l)
              if (!debug_record_line(h, l->line + base - 1, fn.section_address + l->u.offset))
                return false;
          }
          function_end = fn.end;
          fn = pending_function();
          r.within_function = true;
        } else if (std::string_view(sym->name) == ".ef") {
          if (!r.within_function) {
            nonfatal_message("%ld: unexpected .ef\n", this_coff_symno);
            return false;
          }
          // The later address wins: a stored end of 0x1040 and an .ef at 0x103c close the function
          // at 0x1040.
          if (!debug_end_function(h, std::max(function_end, address))) return false;
          r.within_function = false;
        }
        continue;
      case C_EXTDEF:
      case C_ULABEL:
      case C_USTATIC:
      case C_LINE:
      case C_ALIAS:
      case C_HIDDEN:
      case C_EFCN:
        continue;
      default:
        break;
    }
    // Variables, parameters, typedefs and tags arrive here. The type is parsed before the storage
    // class is looked at again, so a type that cannot be parsed ends the walk even for a class
    // that record_symbol would ignore.
    debug_type type = parse_coff_type(r, this_coff_symno, syment.type, paux, true);
    if (type == nullptr || !record_symbol(r, this_coff_symno, sym->name, syment, address, type))
      return false;
  }
  return true;
}

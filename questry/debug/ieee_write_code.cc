// The IEEE-695 writer's variables, functions, blocks and line numbers: the records of the
// unit's vars list (NN and ATN per variable, BB4/BB6 per function and block) and of its
// line-number list.
#include <algorithm>

#include "mox/error.h"
#include "questry/debug/ieee_write_internal.h"

// Appends the records of variables, functions, blocks and line numbers to the lists of one shared
// ieee_writer. Types come off the writer's type stack, so each must be pushed before the call that
// uses it. A function runs as ieee_start_function, its parameters, its blocks, then
// ieee_end_function; block_depth is 0 outside a function, 1 in one with no open block, and one
// higher per open block. Parameters, the function type and the latest line number are held back
// until their place in the output is reached.
bool ieee_write_variable(ieee_writer& w, const char* name, debug_var_kind kind, mox_vma value,
                         const ieee_type_info& type) {
  uint32_t nindx = w.name_indx++;
  ieee_buffer& b = w.vars;
  if (!ieee_put_nn(b, nindx, name)) return false;
  uint32_t code;
  switch (kind) {
    case DEBUG_GLOBAL:
    case DEBUG_STATIC:
    case DEBUG_LOCAL_STATIC:
      ieee_put_atn(b, nindx, type.indx, kind == DEBUG_GLOBAL ? ieee_atn_global : ieee_atn_static);
      ieee_put_asn(b, nindx, value);
      // The sum is made in 64 bits, so a variable ending at the top of a 32-bit address space gets
      // the end 0x100000000 and not 0.
      ieee_add_range(w.ranges, value, static_cast<uint64_t>(value) + type.size);
      code = kind == DEBUG_GLOBAL ? 0 : kind == DEBUG_STATIC ? 1 : 2;
      break;
    case DEBUG_LOCAL:
      ieee_put_atn(b, nindx, type.indx, ieee_atn_local);
      ieee_put_number(b, value);
      code = 2;
      break;
    case DEBUG_REGISTER:
      ieee_put_atn(b, nindx, type.indx, ieee_atn_register);
      ieee_put_number(b, ieee_output_register(w, value));
      code = 2;
      break;
    default:
      MOX_ASSERT(kind != DEBUG_VAR_ILLEGAL);
      return false;
  }
  // A reference is written as a pointer; a reference record says what it is. Those of
  // globals and statics go with the unit's C++ records, those of locals stay in place (a
  // static inside a function counts as local, as the reader finds it among the locals).
  if (type.referencep)
    return ieee_put_reference_record(w, code < 2 ? w.cxx : w.vars, code, nullptr, name);
  return true;
}

bool ieee_variable(void* p, const char* name, debug_var_kind kind, mox_vma value) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info type;
  if (!ieee_pop_type(w, &type)) return false;
  return ieee_write_variable(w, name, kind, value, type);
}

// Leaves two records half written: the function type lacks its parameter count and list until
// ieee_end_function, and the BB4 or BB6 lacks its address until ieee_start_block. Nothing else may
// enter the vars list before that address, so parameters are queued. The name is kept as a pointer
// and must outlive the start of the outermost block.
bool ieee_start_function(void* p, const char* name, bool global) {
  ieee_writer& w = ieee_state(p);
  ieee_type_info ret;
  if (!ieee_pop_type(w, &ret)) return false;
  // The function's own type, local and named, waits for its parameters.
  w.fntype.clear();
  w.fnargs.clear();
  w.fnargcount = 0;
  w.parameters.clear();
  uint32_t indx = 0;
  if (ieee_write_type_definition(w, name, &indx, true, &w.fntype) == nullptr) return false;
  ieee_put_number(w.fntype, 'x');
  ieee_put_number(w.fntype, 64);
  ieee_put_number(w.fntype, 0);
  ieee_put_number(w.fntype, 0);
  ieee_put_number(w.fntype, ret.indx);
  if (ret.referencep && !ieee_put_reference_record(w, w.cxx, global ? 0 : 1, nullptr, name))
    return false;
  if (!ieee_put_bb(w.vars, global ? ieee_block_global_function : ieee_block_local_function,
                   name))
    return false;
  ieee_put_number(w.vars, 0);
  ieee_put_number(w.vars, indx);
  w.fnname = name;
  w.block_depth = 1;
  return true;
}

bool ieee_function_parameter(void* p, const char* name, debug_parm_kind kind, mox_vma value) {
  ieee_writer& w = ieee_state(p);
  MOX_ASSERT(w.block_depth == 1);
  if (w.block_depth != 1) return false;
  ieee_type_info type;
  if (!ieee_pop_type(w, &type)) return false;
  // The variable waits for ieee_start_block, with its name held only as a pointer, while the type
  // index joins the argument list at once, in call order.
  w.parameters.push_back({name, kind, value, type});
  ieee_put_number(w.fnargs, type.indx);
  ++w.fnargcount;
  return true;
}

bool ieee_start_block(void* p, mox_vma address) {
  ieee_writer& w = ieee_state(p);
  if (w.block_depth == 1) {
    // The outermost block completes the function's BB4 or BB6; the parameters follow as
    // variables, and a default-values record marks those that are references.
    ieee_put_number(w.vars, address);
    uint32_t references = 0;
    for (const ieee_pending_parameter& parm : w.parameters) {
      debug_var_kind kind = parm.kind == DEBUG_PARM_REG || parm.kind == DEBUG_PARM_REF_REG
                                ? DEBUG_REGISTER
                                : DEBUG_LOCAL;
      if (!ieee_write_variable(w, parm.name, kind, parm.value, parm.type)) return false;
      if (parm.type.referencep) ++references;
    }
    if (references != 0) {
      uint32_t nindx = w.name_indx++;
      ieee_put_nn(w.vars, nindx, "");
      ieee_put_atn(w.vars, nindx, 0, ieee_atn_misc);
      ieee_put_number(w.vars, ieee_cxx_misc_code);
      // Counts the records that follow: 'B', the function name, 0, and one position per reference.
      // For parameters (int, int&, T&) references is 2, so 5 is written, and the last two records
      // hold the positions 2 and 3, counted from 1.
      ieee_put_number(w.vars, references + 3);
      ieee_put_asn(w.vars, nindx, 'B');
      if (!ieee_put_atn65(w.vars, nindx, w.fnname)) return false;
      ieee_put_asn(w.vars, nindx, 0);
      for (size_t i = 0; i < w.parameters.size(); ++i)
        if (w.parameters[i].type.referencep)
          ieee_put_asn(w.vars, nindx, static_cast<uint32_t>(i + 1));
    }
    w.parameters.clear();
  } else {
    if (!ieee_put_bb(w.vars, ieee_block_local_function, "")) return false;
    ieee_put_number(w.vars, 0);
    ieee_put_number(w.vars, 0);
    ieee_put_number(w.vars, address);
  }
  w.pending_ranges.push_back(address);
  ++w.block_depth;
  return true;
}

bool ieee_end_block(void* p, mox_vma address) {
  ieee_writer& w = ieee_state(p);
  MOX_ASSERT(w.block_depth > 1 && !w.pending_ranges.empty());
  if (w.block_depth <= 1 || w.pending_ranges.empty()) return false;
  ieee_put_byte(w.vars, ieee_be_record);
  // The address passed in is the first one after the block, but the record holds the last one
  // inside it. A block from 0x1000 to 0x1040 writes 0x103f and adds the range [0x1000, 0x1040).
  ieee_put_number(w.vars, address - 1);
  ieee_add_range(w.ranges, w.pending_ranges.back(), address);
  w.pending_ranges.pop_back();
  --w.block_depth;
  w.highest_block_end = std::max(w.highest_block_end, address);
  return true;
}

// Needs every block closed. The count, the arguments and a closing 0 complete the function type,
// which joins the local types only now: parameter types may have written definitions of their own
// meanwhile, and those must not land inside it.
bool ieee_end_function(void* p) {
  ieee_writer& w = ieee_state(p);
  MOX_ASSERT(w.block_depth == 1);
  if (w.block_depth != 1) return false;
  ieee_put_number(w.fntype, w.fnargcount);
  ieee_put_number(w.fnargs, 0);
  ieee_buffer* list = ieee_type_list(w, true);
  if (list == nullptr) return false;
  list->append(w.fntype);
  list->append(w.fnargs);
  w.block_depth = 0;
  w.fnname = nullptr;
  return true;
}

bool ieee_flush_pending_line(ieee_writer& w) {
  if (!w.line_pending) return true;
  w.line_pending = false;
  ieee_buffer& b = w.linenos;
  if (b.empty()) {
    if (!ieee_put_bb(b, ieee_block_source, w.filename.c_str())) return false;
    w.unit_lineno_name_indx = w.name_indx++;
    ieee_put_nn(b, w.unit_lineno_name_indx, "");
    w.lineno_filename = w.filename;
    w.lineno_name_indx = w.unit_lineno_name_indx;
  }
  // The unit's own block stays open throughout, with at most one other file's block nested in it.
  // Lines from a.c, b.h, c.h and a.c again open a.c, open b.h, close it, open c.h, close it, and
  // then go on under a.c's first name index.
  if (w.pending_file != w.lineno_filename) {
    if (w.lineno_filename != w.filename) ieee_put_byte(b, ieee_be_record);
    if (w.pending_file == w.filename) {
      w.lineno_name_indx = w.unit_lineno_name_indx;
    } else {
      if (!ieee_put_bb(b, ieee_block_source, w.pending_file.c_str())) return false;
      w.lineno_name_indx = w.name_indx++;
    }
    ieee_put_nn(b, w.lineno_name_indx, "");
    w.lineno_filename = w.pending_file;
  }
  ieee_put_atn(b, w.lineno_name_indx, 0, ieee_atn_line);
  ieee_put_number(b, w.pending_line);
  ieee_put_number(b, 0);
  ieee_put_asn(b, w.lineno_name_indx, w.pending_address);
  return true;
}

bool ieee_lineno(void* p, const char* filename, uint32_t line, mox_vma address) {
  ieee_writer& w = ieee_state(p);
  // Only the last line number of an address is kept.
  if (!(w.line_pending && w.pending_address == address) && !ieee_flush_pending_line(w))
    return false;
  w.line_pending = true;
  w.pending_file = filename != nullptr ? filename : "";
  w.pending_line = line;
  w.pending_address = address;
  return true;
}

// The stabs writer's scopes: compilation units and source files, functions with their
// parameters, blocks and line numbers, and where a variable or a constant goes so that the
// reader puts it back into the block it came from.
//
// The reader opens a block at each N_LBRAC and gathers the variables that came before it into
// that block; a constant lands in whatever block is open when it is read; a function stays
// open until an N_FUN without a name, an N_SO or the next function ends it, the next function
// at its own address. Names of a file, and lines, go under the file the last N_SOL named.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/target.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_write_internal.h"

namespace {

// Writes the held variables of a block, newest first.
bool write_held_variables(stab_writer_state& info,
                          std::vector<stab_writer_state::held_name>* variables) {
  std::vector<stab_writer_state::held_name> held;
  held.swap(*variables);
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    if (!stab_emit_symbol(info, it->type, 0, it->value, it->text.c_str())) return false;
  return true;
}

// The N_LBRAC of the inner block being written, with its variables before it and its
// constants after it.
bool write_pending_lbrac(stab_writer_state& info) {
  if (!write_held_variables(info, &info.block_variables) ||
      !stab_emit_symbol(info, N_LBRAC, 0, info.pending_lbrac, nullptr))
    return false;
  info.lbrac_pending = false;
  std::vector<stab_writer_state::held_name> constants;
  constants.swap(info.block_constants);
  for (const auto& c : constants)
    if (!stab_emit_symbol(info, c.type, 0, c.value, c.text.c_str())) return false;
  return true;
}

// Before a name of the file that the reader would put into an open function (a variable
// other than a global or static one, a constant), an N_FUN without a name ends the function
// at the end of its outermost block. Line numbers after it are absolute.
bool end_open_function(stab_writer_state& info) {
  if (!info.function_open) return true;
  info.function_open = false;
  bool ok = stab_emit_symbol(info, N_FUN, 0, info.function_end - info.fnaddr, nullptr);
  info.fnaddr = 0;
  return ok;
}

// The next function's N_FUN ends an open function at the next function's address, known only
// at the next function's first block. One that ends elsewhere (the functions of a file need
// not follow each other in address order, nor without gaps) is ended by an N_FUN without a
// name put right before that N_FUN (still waiting for its value at fun_offset), so after the
// lines that went out before it, relative to the function they follow.
bool end_previous_function(stab_writer_state& info, mox_vma next_address) {
  if (!info.previous_function_open) return true;
  info.previous_function_open = false;
  if (info.function_end == next_address) return true;
  size_t at = info.fun_offset;
  info.fun_offset += stab_entry_size;
  return stab_insert_entries(info, at, [&info] {
    return stab_emit_symbol(info, N_FUN, 0, info.function_end - info.fnaddr, nullptr);
  });
}

// A line of another file names that file in an N_SOL, and the reader files the names that
// follow under it: before a name of the file being written, that file is named again.
bool name_source_again(stab_writer_state& info) {
  if (info.source_filename == nullptr || info.lineno_filename == nullptr ||
      std::strcmp(info.source_filename, info.lineno_filename) == 0)
    return true;
  info.lineno_filename = info.source_filename;
  return stab_emit_file_symbol(info, N_SOL, 0, info.source_filename);
}

// The walk starts writing the names of a file.
void begin_source(stab_writer_state& info, const char* filename) {
  info.lineno_filename = filename;
  info.source_filename = filename;
  auto fresh = static_cast<uint32_t>(info.walk_files.size());
  if (info.walk_file_positions.find_or_add(
          stab_text_hash(filename), fresh,
          [&info, filename](uint32_t i) { return std::strcmp(info.walk_files[i], filename) == 0; }) ==
      fresh)
    info.walk_files.push_back(filename);
}

// Gives a stab whose value waits for an address (the unit's N_SO, a function's N_FUN) that
// address.
void patch_value(stab_writer_state& info, size_t* offset, mox_vma address) {
  if (*offset == SIZE_MAX) return;
  info.abfd->target->data.put_32(address, info.symbols.data() + *offset + 8);
  *offset = SIZE_MAX;
}

}  // namespace

bool stab_emit_file_name(stab_writer_state& info, int type, mox_vma value, const char* text) {
  return name_source_again(info) && stab_emit_symbol(info, type, 0, value, text);
}

bool stab_end_last_function(stab_writer_state& info, mox_vma closing_value) {
  if (!info.function_open || info.function_end == closing_value) return true;
  return end_open_function(info);
}

bool stab_place_variable(stab_writer_state& info, int type, mox_vma value, std::string text,
                         bool file_namespace) {
  if (info.nesting > 0) {
    auto& held = info.nesting == 1 ? info.function_variables : info.block_variables;
    held.push_back({type, value, std::move(text)});
    return true;
  }
  return (file_namespace || end_open_function(info)) &&
         stab_emit_file_name(info, type, value, text.c_str());
}

bool stab_place_constant(stab_writer_state& info, std::string text) {
  if (info.nesting == 0) {
    return end_open_function(info) && stab_emit_file_name(info, N_LSYM, 0, text.c_str());
  }
  if (info.lbrac_pending) {
    info.block_constants.push_back({N_LSYM, 0, std::move(text)});
    return true;
  }
  return stab_emit_symbol(info, N_LSYM, 0, 0, text.c_str());
}

bool stab_keep_file_order(stab_writer_state& info) {
  size_t walked = 0;
  for (const char* name : info.named_files) {
    auto walk_file = [&info, name](uint32_t i) { return std::strcmp(info.walk_files[i], name) == 0; };
    if (info.walk_file_positions.find(stab_text_hash(name), walk_file) == UINT32_MAX) continue;
    if (std::strcmp(info.walk_files[walked], name) != 0) break;
    ++walked;
  }
  if (walked == info.walk_files.size()) return true;
  // The first file is named again after the others, unless an N_SOL follows anyway.
  size_t at = info.first_names_offset;
  bool back = at == info.symbols.size() || info.symbols[at + 4] != N_SOL;
  return stab_insert_entries(info, at, [&info, back] {
    for (size_t i = 1; i < info.walk_files.size(); ++i)
      if (!stab_emit_file_symbol(info, N_SOL, 0, info.walk_files[i])) return false;
    return !back || stab_emit_file_symbol(info, N_SOL, 0, info.walk_files[0]);
  });
}

bool stab_start_source(void* p, const char* filename) {
  stab_writer_state& info = stab_state(p);
  begin_source(info, filename);
  return stab_emit_file_symbol(info, N_SOL, 0, filename);
}

bool stab_start_compilation_unit(void* p, const char* filename) {
  stab_writer_state& info = stab_state(p);
  // Right after the opening N_SO, an N_SOL of the same name says nothing; it would only make
  // each conversion of the tool's own output one stab longer.
  bool ok = true;
  if (info.symbols.size() == 2 * stab_entry_size &&
      std::strcmp(filename, info.abfd->file_name) == 0)
    begin_source(info, filename);
  else
    ok = stab_start_source(p, filename);
  if (info.first_names_offset == SIZE_MAX) info.first_names_offset = info.symbols.size();
  return ok;
}

bool stab_start_function(void* p, const char* name, bool globalp) {
  stab_writer_state& info = stab_state(p);
  MOX_ASSERT(info.nesting == 0 && info.fun_offset == SIZE_MAX);
  std::string return_type = stab_pop_type(info);
  // The value is the function's address, known at its first block.
  info.previous_function_open = info.function_open;
  info.function_open = true;
  std::string text = std::string(name) + ":" + (globalp ? 'F' : 'f') + return_type;
  if (!name_source_again(info)) return false;
  info.fun_offset = info.symbols.size();
  return stab_emit_symbol(info, N_FUN, 0, 0, text.c_str());
}

bool stab_function_parameter(void* p, const char* name, debug_parm_kind kind, mox_vma val) {
  stab_writer_state& info = stab_state(p);
  std::string s = stab_pop_type(info);
  int stab_type;
  char letter;
  switch (kind) {
    case DEBUG_PARM_STACK: stab_type = N_PSYM; letter = 'p'; break;
    case DEBUG_PARM_REG: stab_type = N_RSYM; letter = 'P'; break;
    case DEBUG_PARM_REFERENCE: stab_type = N_PSYM; letter = 'v'; break;
    case DEBUG_PARM_REF_REG: stab_type = N_RSYM; letter = 'a'; break;
    default: MOX_ABORT();
  }
  return stab_emit_symbol(info, stab_type, 0, val, (std::string(name) + ":" + letter + s).c_str());
}

bool stab_start_block(void* p, mox_vma address) {
  stab_writer_state& info = stab_state(p);
  if (info.nesting == 0 && !end_previous_function(info, address)) return false;
  patch_value(info, &info.so_offset, address);
  patch_value(info, &info.fun_offset, address);
  ++info.nesting;
  // The function's outermost block is not written; it gives the function's address.
  if (info.nesting == 1) {
    info.fnaddr = address;
    return true;
  }
  // An N_LBRAC follows the block's variables: it waits for the next block or the end.
  if (info.lbrac_pending && !write_pending_lbrac(info)) return false;
  info.lbrac_pending = true;
  info.pending_lbrac = address - info.fnaddr;
  return true;
}

bool stab_end_block(void* p, mox_vma address) {
  stab_writer_state& info = stab_state(p);
  if (address > info.last_text_address) info.last_text_address = address;
  if (info.lbrac_pending && !write_pending_lbrac(info)) return false;
  MOX_ASSERT(info.nesting > 0);
  --info.nesting;
  if (info.nesting > 0) return stab_emit_symbol(info, N_RBRAC, 0, address - info.fnaddr, nullptr);
  info.function_end = address;
  return write_held_variables(info, &info.function_variables);
}

bool stab_end_function(void*) { return true; }

bool stab_lineno(void* p, const char* file, uint32_t line, mox_vma address) {
  stab_writer_state& info = stab_state(p);
  MOX_ASSERT(info.lineno_filename != nullptr);
  if (address > info.last_text_address) info.last_text_address = address;
  if (info.lineno_filename == nullptr || std::strcmp(file, info.lineno_filename) != 0) {
    if (!stab_emit_file_symbol(info, N_SOL, address, file)) return false;
    info.lineno_filename = file;
  }
  return stab_emit_symbol(info, N_SLINE, static_cast<int>(line), address - info.fnaddr, nullptr);
}

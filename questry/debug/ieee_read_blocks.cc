// The IEEE-695 reader's record loop: NN names, BB and BE blocks with the units, source
// files, functions and plain blocks they open and close, and the entry point.
#include <algorithm>
#include <cstring>

#include "questry/debug/debug_read.h"
#include "questry/debug/ieee_read_internal.h"

namespace {

// The return type a function block records: a defined function type gives its return type.
debug_type function_return_type(ieee_reader& r, debug_type type) {
  // The type index of a function block may name a function type or directly the type returned. A
  // function type without a return type is used as it stands.
  if (debug_get_type_kind(r.dhandle, type) == DEBUG_KIND_FUNCTION) {
    debug_type returned = debug_get_return_type(r.dhandle, type);
    if (returned != nullptr) return returned;
  }
  return type;
}

// The block that holds a unit's C++ records is named "__XRYCPP", compared over the text's
// nine bytes with its end, or fewer when the name is shorter.
bool is_cxx_block_name(const char* name, size_t namlen) {
  // The constant's size counts its terminator, so n is at most 9. The 8 characters of "__XRYCPP"
  // match, a ninth character is compared with the terminator and fails, and a shorter name such as
  // "__XRY" matches as a prefix. An empty name would match too, which is why ieee_read_bb tests
  // for it first.
  size_t n = std::min(sizeof ieee_cxx_block_name, namlen);
  return std::memcmp(name, ieee_cxx_block_name, n) == 0;
}

bool read_nn(ieee_reader& r) {
  ++r.p;
  uint32_t index;
  if (!ieee_read_variable_index(r, &index)) return false;
  const char* name;
  size_t namlen;
  if (!ieee_read_id(r, &name, &namlen)) return false;
  // The name is stored under its index, where the ATN records that follow look it up.
  r.vars.set_name(index, name, namlen);
  return true;
}

}  // namespace

// Reads the kind, size and name common to the blocks, then the fields of the kind, and pushes an
// entry from which ieee_read_be learns how to close the block. The size is read but not used.
bool ieee_read_bb(ieee_reader& r) {
  debug_info_handle* h = r.dhandle;
  ++r.p;
  // The kind is a plain byte and not an encoded number, so the end of the input is checked here.
  if (r.p >= r.end) {
    ieee_report_eof(r);
    return false;
  }
  const uint8_t* kind_at = r.p;
  int kind = *r.p++;
  uint32_t size;
  const char* name;
  size_t namlen;
  if (!ieee_read_number(r, &size) || !ieee_read_id(r, &name, &namlen)) return false;
  // An fnindx of -1 marks a block without a function type; read_cxx_defaults refuses such a block.
  ieee_block block{kind, nullptr, -1, false};
  uint32_t frame, address;
  debug_type type;
  uint32_t type_index;
  switch (kind) {
    case ieee_block_module:
      if (!debug_set_filename(h, name)) return false;
      r.saw_filename = true;
      // Variable and type indexes start afresh in each module. The tables saved at the end of a
      // global types block are separate and survive this.
      r.vars.clear();
      r.types.clear();
      break;
    case ieee_block_global_types:
      if (!debug_set_filename(h, "*global*")) return false;
      r.saw_filename = true;
      break;
    case ieee_block_variables:
      break;
    case ieee_block_global_function:
      // The frame number is read to reach the type index and is then dropped.
      if (!ieee_read_number(r, &frame) || !ieee_read_type_index(r, &type, &type_index) ||
          !ieee_read_expression(r, &address) ||
          !debug_record_function(h, name, function_return_type(r, type), true, address))
        return false;
      // A 'B' record inside the block uses this index to reach the function type's argument slots.
      block.fnindx = type_index;
      break;
    case ieee_block_source:
      if (!ieee_skip_optional_numbers(r, 6) || !debug_start_source(h, name)) return false;
      // The name is kept so that ieee_read_be can return to this source when one nested in it
      // closes.
      block.filename = name;
      break;
    case ieee_block_local_function:
      if (!ieee_read_number(r, &frame) || !ieee_read_type_index(r, &type, &type_index) ||
          !ieee_read_expression(r, &address))
        return false;
      if (namlen == 0) {
        if (!debug_start_block(h, address)) return false;
        // The kind changes because the end must call debug_end_block, not debug_end_function.
        block.kind = ieee_block_unnamed;
      } else if (is_cxx_block_name(name, namlen)) {
        // Nothing is opened in the debugging record for this block, so its end reads the address
        // and closes nothing.
        block.cxx = true;
      } else {
        if (!debug_record_function(h, name, function_return_type(r, type), false, address))
          return false;
        block.fnindx = type_index;
      }
      break;
    case ieee_block_tool: {
      const char* ignored;
      size_t ignored_length;
      bool present;
      uint32_t number;
      if (!ieee_read_id(r, &ignored, &ignored_length) || !ieee_read_number(r, &number) ||
          !ieee_read_optional_id(r, &ignored, &ignored_length, &present) ||
          !ieee_skip_optional_numbers(r, 6))
        return false;
      // The tool block's name serves as the file name just when no earlier block has set one.
      if (!r.saw_filename) {
        if (!debug_set_filename(h, name)) return false;
        r.saw_filename = true;
      }
      break;
    }
    case ieee_block_section: {
      uint32_t section_type, section_index, number;
      bool present;
      // These fields are read to move past them; nothing is recorded.
      if (!ieee_read_number(r, &section_type) || !ieee_read_number(r, &section_index) ||
          !ieee_read_expression(r, &address) || !ieee_read_optional_number(r, &number, &present))
        return false;
      break;
    }
    default:
      ieee_report(r, kind_at, "unknown BB type");
      return false;
  }
  // Checked before the push, so the stack holds at most ieee_block_stack_limit blocks.
  if (r.blocks.size() >= ieee_block_stack_limit) {
    ieee_report(r, nullptr, "stack overflow");
    return false;
  }
  r.blocks.push_back(block);
  return true;
}

bool ieee_read_be(ieee_reader& r) {
  debug_info_handle* h = r.dhandle;
  const uint8_t* at = r.p++;
  if (r.blocks.empty()) {
    ieee_report(r, at, "stack underflow");
    return false;
  }
  // Copied, because pop_back destroys the element.
  ieee_block block = r.blocks.back();
  r.blocks.pop_back();
  uint32_t address;
  switch (block.kind) {
    case ieee_block_global_types:
      // The global types as the whole table holds them now: those not touched since the
      // last BB1 are still only in the global table.
      for (auto& [index, entry] : r.types) r.global_types[index] = entry;
      r.have_global_types = true;
      // The variables are replaced as a whole, while the types above are merged index by index.
      r.global_vars = r.vars;
      r.have_global_vars = true;
      break;
    case ieee_block_global_function:
    case ieee_block_local_function:
      if (!ieee_read_expression(r, &address)) return false;
      // The stored end address is one less than the end that the record is given: 0x10f is passed
      // on as 0x110.
      if (!block.cxx && !debug_end_function(h, address + 1)) return false;
      break;
    case ieee_block_source:
      // The closed block is already off the stack, so the search from the top finds the nearest
      // enclosing source. With none, the current source stays as it is.
      for (auto it = r.blocks.rbegin(); it != r.blocks.rend(); ++it) {
        if (it->kind == ieee_block_source) {
          if (!debug_start_source(h, it->filename)) return false;
          break;
        }
      }
      break;
    case ieee_block_section:
      if (!ieee_read_expression(r, &address)) return false;
      break;
    case ieee_block_unnamed:
      if (!ieee_read_expression(r, &address) || !debug_end_block(h, address + 1)) return false;
      break;
    // The remaining kinds have no fields after the BE byte.
    default:
      break;
  }
  return true;
}

// The first byte at the current position selects the reader of a whole record, which leaves r.p on
// the next one. The first failure stops the parse, and whatever was recorded until then stays in
// `handle`.
bool ieee_parse_debugging(debug_info_handle* handle, mox_descriptor* abfd, const uint8_t* bytes,
                          mox_size size) {
  ieee_reader r;
  r.dhandle = handle;
  r.abfd = abfd;
  r.start = bytes;
  r.end = bytes + size;
  r.p = bytes;
  while (r.p < r.end) {
    uint8_t b = *r.p;
    bool ok;
    // Bytes up to 0x88 start an encoded number (0x80 plus at most 8 value bytes), which cannot
    // start a record.
    if (b <= ieee_number_long_base + ieee_number_max_bytes) {
      ieee_report(r, r.p, "unexpected number");
      return false;
    }
    switch (b) {
      case ieee_nn_record:
        ok = read_nn(r);
        break;
      case ieee_ty_record:
        ok = ieee_read_ty(r);
        break;
      case ieee_bb_record:
        ok = ieee_read_bb(r);
        break;
      case ieee_be_record:
        ok = ieee_read_be(r);
        break;
      case ieee_atn_record:
        // ieee_read_atn skips two bytes without looking, so both must be present and correct
        // before it is called.
        if (r.end - r.p < 2) {
          ieee_report_eof(r);
          return false;
        }
        if (r.p[1] != ieee_record_ce) {
          ieee_report(r, r.p, "unexpected record type");
          return false;
        }
        ok = ieee_read_atn(r);
        break;
      default:
        ieee_report(r, r.p, "unexpected record type");
        return false;
    }
    if (!ok) return false;
  }
  // Each BB needs its BE; an input that ends inside a block is refused.
  if (!r.blocks.empty()) {
    ieee_report(r, nullptr, "blocks left on stack at end");
    return false;
  }
  return true;
}

// The IEEE-695 reader's ATN records: variables of every storage kind, line numbers, and the
// miscellaneous records that carry the C++ descriptions.
#include "mox/architecture.h"
#include "questry/debug/ieee_read_internal.h"

namespace {

// Architecture codes whose register numbers the format shifts.
constexpr int32_t arch_code_shift_up = 2;
// With this code, register 1 of the input is recorded as register 0; the other code leaves
// registers 0 to 15 alone, so 15 stays 15 and 16 becomes 18.
constexpr int32_t arch_code_shift_down = 4;

// Skips `count` records, each an ASN or an ATN65.
bool skip_misc_records(ieee_reader& r, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    // The second probe runs when the first finds no ASN, so atn65 has a value wherever it is
    // tested below.
    bool asn, atn65;
    if (!ieee_at_record(r, ieee_asn_record, &asn) ||
        (!asn && !ieee_at_record(r, ieee_atn_record, &atn65)))
      return false;
    if (asn) {
      uint32_t ignored;
      if (!ieee_require_asn(r, &ignored)) return false;
    } else if (atn65) {
      const char* ignored;
      size_t ignored_length;
      if (!ieee_require_atn65(r, &ignored, &ignored_length)) return false;
    } else {
      ieee_report(r, r.p, "bad misc record");
      return false;
    }
  }
  return true;
}

// Whether the innermost open block is a function (an unnamed block does not count).
bool in_function_block(const ieee_reader& r) {
  // The block of a unit's C++ records keeps the local function kind, so it counts as a function
  // here.
  if (r.blocks.empty()) return false;
  int kind = r.blocks.back().kind;
  return kind == ieee_block_global_function || kind == ieee_block_local_function;
}

}  // namespace

// Reads the numbers that open an ATN (variable index, type index, attribute type), resolves the
// first two through the reader's tables, then lets the attribute type decide what else belongs to
// the record. ieee_parse_debugging has already checked the two start bytes that are skipped here.
bool ieee_read_atn(ieee_reader& r) {
  debug_info_handle* h = r.dhandle;
  r.p += 2;
  // The start of each number is kept, so that a message can point at the number it is about and
  // not at where reading stopped.
  const uint8_t* var_at = r.p;
  uint32_t varindx, type_index, atn;
  if (!ieee_read_number(r, &varindx)) return false;
  const uint8_t* type_at = r.p;
  if (!ieee_read_number(r, &type_index)) return false;
  const uint8_t* atn_at = r.p;
  if (!ieee_read_number(r, &atn)) return false;

  const char* name = "";
  size_t namlen = 0;
  ieee_var* var = nullptr;
  if (varindx == 0) {
    // The empty name.
  } else if (varindx < ieee_first_variable_index) {
    // Indexes 1 to 31 lie below the variable table and have no entry. They pass with ATN 9 alone,
    // whose case reads one number and uses no name.
    if (atn != ieee_atn_ignored_number) {
      ieee_report(r, var_at, "illegal variable index");
      return false;
    }
  } else {
    // The subtraction cannot wrap, because this branch has indexes of 32 and up; index 32 is
    // position 0.
    if (varindx - ieee_first_variable_index >= ieee_variable_index_limit) {
      ieee_report(r, var_at, "illegal variable index");
      return false;
    }
    var = r.vars.find(varindx);
    if (var == nullptr) {
      if (atn != ieee_atn_misc) {
        ieee_report(r, var_at, "undefined variable in ATN");
        return false;
      }
      // An ATN 62 may use an index that no NN record has introduced. Entering an empty name gives
      // it an entry, which the second find returns.
      r.vars.set_name(varindx, "", 0);
      var = r.vars.find(varindx);
    }
    name = var->name;
    namlen = var->namlen;
  }
  (void)namlen;

  debug_type type = nullptr;
  // Type index 0 means no type and leaves the pointer null; the attribute type decides below
  // whether that becomes void.
  if (type_index != 0 && !ieee_type_of_index(r, type_at, type_index, &type)) return false;
  // A variable without a type is void.
  switch (atn) {
    case ieee_atn_local:
    case ieee_atn_register:
    case ieee_atn_static:
    case ieee_atn_global:
    case ieee_atn_register_10:
      if (type == nullptr) type = debug_make_void_type(h);
      break;
    default:
      break;
  }

  // A pointer that a C++ reference record may turn into a reference.
  if (var != nullptr && type != nullptr && ieee_is_pointer(r, type)) {
    switch (atn) {
      case ieee_atn_local:
      case ieee_atn_register:
      case ieee_atn_static:
      case ieee_atn_external_5:
      case ieee_atn_global:
      case ieee_atn_register_10: {
        debug_type* slot;
        // The variable is recorded with the wrapped type, and the slot is stored with its entry. A
        // later 'R' record finds the variable by name and rewrites *slot, so this must come before
        // debug_record_variable.
        type = ieee_wrap_in_slot(r, type, &slot);
        r.vars.set_slot(varindx, slot);
        break;
      }
      default:
        break;
    }
  }
  // A variable's entry keeps its kind and type: C++ records look variables up by name.
  auto set_kind = [&](int kind) {
    // Variable index 0 has no entry to update. A null type leaves the entry's earlier type in
    // place.
    if (var == nullptr) return;
    r.vars.set_kind(varindx, kind);
    if (type != nullptr) var->type = type;
  };

  uint32_t value, number;
  bool present;
  switch (atn) {
    case ieee_atn_local:
      if (!ieee_read_number(r, &value) || !debug_record_variable(h, name, type, DEBUG_LOCAL, value))
        return false;
      set_kind(ieee_var_local);
      return true;
    case ieee_atn_register: {
      if (!ieee_read_number(r, &value)) return false;
      // The shift applies to ATN 2; the register number of an ATN 10 is recorded as read.
      int32_t arch = mox_get_architecture(r.abfd);
      if (arch == arch_code_shift_up && value > 15) value += 2;
      else if (arch == arch_code_shift_down) value -= 1;
      if (!debug_record_variable(h, name, type, DEBUG_REGISTER, value)) return false;
      set_kind(ieee_var_local);
      return true;
    }
    case ieee_atn_static: {
      if (!ieee_require_asn(r, &value)) return false;
      // The kind stored here matters to 'R' records: code 1 searches static variables and code 2
      // local ones, so a static inside a function is found under code 2.
      bool local = in_function_block(r);
      if (!debug_record_variable(h, name, type, local ? DEBUG_LOCAL_STATIC : DEBUG_STATIC, value))
        return false;
      set_kind(local ? ieee_var_local : ieee_var_static);
      return true;
    }
    case ieee_atn_external_4:
    case ieee_atn_external_5:
      // Nothing is recorded for an external. Its kind and type stay in the table, where the C++
      // records look up method types and references.
      set_kind(ieee_var_external);
      return true;
    case ieee_atn_line: {
      uint32_t line, column;
      // The column and up to two optional numbers are read to get past them; the address of the
      // line comes from the ASN that follows.
      if (!ieee_read_number(r, &line) || !ieee_read_number(r, &column) ||
          !ieee_read_optional_number(r, &number, &present))
        return false;
      if (present && !ieee_read_optional_number(r, &number, &present)) return false;
      return ieee_require_asn(r, &value) && debug_record_line(h, line, value);
    }
    case ieee_atn_global:
      if (!ieee_require_asn(r, &value) ||
          !debug_record_variable(h, name, type, DEBUG_GLOBAL, value))
        return false;
      set_kind(ieee_var_global);
      return true;
    case ieee_atn_ignored_number:
      return ieee_read_number(r, &number);
    case ieee_atn_register_10:
      if (!ieee_read_number(r, &value) || !ieee_read_optional_number(r, &number, &present) ||
          !debug_record_variable(h, name, type, DEBUG_REGISTER, value))
        return false;
      set_kind(ieee_var_local);
      return true;
    case ieee_atn_unsupported_11:
      // A message is printed but parsing goes on, since the record's numbers are all consumed at
      // this point.
      ieee_report(r, atn_at, "unsupported ATN11");
      return true;
    case ieee_atn_unsupported_12:
      // Two numbers are required and up to three may follow, the last two being looked for only if
      // the first of the three is there.
      if (!ieee_read_number(r, &number) || !ieee_read_number(r, &number) ||
          !ieee_read_optional_number(r, &number, &present))
        return false;
      if (present && !ieee_skip_optional_numbers(r, 2)) return false;
      ieee_report(r, atn_at, "unsupported ATN12");
      return true;
    case ieee_atn_misc_16: {
      const char* ignored;
      size_t ignored_length;
      if (!ieee_read_number(r, &number)) return false;
      do {
        if (!ieee_read_optional_number(r, &number, &present)) return false;
      } while (present);
      if (!ieee_read_optional_id(r, &ignored, &ignored_length, &present)) return false;
      // The closing ASN is optional, so the next byte decides. Left unread, it would stop the main
      // loop, which accepts no ASN as the start of a record.
      if (r.p < r.end && *r.p == ieee_asn_record) return ieee_require_asn(r, &value);
      return true;
    }
    case ieee_atn_static_19: {
      // A missing or zero second number gives DEBUG_STATIC, any other value DEBUG_GLOBAL. The type
      // is void whatever type index the record carries.
      uint32_t external = 0;
      if (!ieee_read_number(r, &number) || !ieee_read_optional_number(r, &external, &present) ||
          !ieee_require_asn(r, &value))
        return false;
      return debug_record_variable(h, name, debug_make_void_type(h),
                                   present && external != 0 ? DEBUG_GLOBAL : DEBUG_STATIC,
                                   value);
    }
    case ieee_atn_misc:
    case ieee_atn_misc_63:
    case ieee_atn_misc_64: {
      uint32_t count;
      const char* text;
      size_t text_length;
      if (!ieee_read_number(r, &number) || !ieee_read_number(r, &count)) return false;
      const uint8_t* text_at = r.p;
      if (!ieee_read_optional_id(r, &text, &text_length, &present)) return false;
      // An ATN 62 whose number is 80 announces C++ records; other numbers, and ATN 63 and 64,
      // announce records that are skipped. Both paths must consume the announced records, as the
      // main loop would reject them.
      if (atn == ieee_atn_misc && number == ieee_cxx_misc_code) {
        if (present) {
          ieee_report(r, text_at, "unexpected string in C++ misc");
          return false;
        }
        return ieee_read_cxx_misc(r, count);
      }
      return skip_misc_records(r, count);
    }
    default:
      // An ATN65 met outside an announced run also ends here.
      ieee_report(r, atn_at, "unknown ATN type");
      return false;
  }
}

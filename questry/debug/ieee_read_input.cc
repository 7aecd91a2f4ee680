// The IEEE-695 reader's byte level: messages with the failing offset, numbers, names,
// expressions and the required ASN and ATN65 records. Every read checks the cursor against
// the end of the data first.
#include <cstdio>

#include "mox/descriptor.h"
#include "mox/section.h"
#include "questry/debug/ieee_read_internal.h"

namespace {

const char* input_name(const ieee_reader& r) {
  return r.abfd != nullptr && r.abfd->file_name != nullptr ? r.abfd->file_name : "";
}

// The input section whose target index is `index`, found through a map built on first use.
mox_section* section_by_target_index(ieee_reader& r, uint32_t index) {
  if (!r.sections_indexed) {
    r.sections_indexed = true;
    if (r.abfd != nullptr)
      for (mox_section* s = r.abfd->first_section; s != nullptr; s = s->next)
        r.sections_by_index.try_emplace(s->target_index, s);
  }
  auto found = r.sections_by_index.find(static_cast<int32_t>(index));
  return found == r.sections_by_index.end() ? nullptr : found->second;
}

}  // namespace

void ieee_report(ieee_reader& r, const uint8_t* at, const char* message) {
  if (at != nullptr && at >= r.start && at < r.end) {
    std::fprintf(stderr, "%s: 0x%lx: %s (0x%x)\n", input_name(r),
                 static_cast<unsigned long>(at - r.start), message, *at);
  } else {
    std::fprintf(stderr, "%s: %s\n", input_name(r), message);
  }
}

void ieee_report_eof(ieee_reader& r) {
  ieee_report(r, nullptr, "unexpected end of debugging information");
}

// A number is one byte below 0x80, or 0x80 + n and n big-endian bytes of which the low 32
// bits count. Any other byte is not a number: absent where a number is optional.
bool ieee_read_optional_number(ieee_reader& r, uint32_t* value, bool* present) {
  *present = false;
  if (r.p >= r.end) return true;
  uint8_t b = *r.p;
  if (b < ieee_number_long_base) {
    *value = b;
    *present = true;
    ++r.p;
    return true;
  }
  if (b > ieee_number_long_base + ieee_number_max_bytes) return true;
  size_t n = b - ieee_number_long_base;
  if (static_cast<size_t>(r.end - r.p) - 1 < n) {
    ieee_report_eof(r);
    return false;
  }
  uint32_t v = 0;
  for (size_t i = 1; i <= n; ++i) v = (v << 8) | r.p[i];
  r.p += 1 + n;
  *value = v;
  *present = true;
  return true;
}

bool ieee_read_number(ieee_reader& r, uint32_t* value) {
  if (r.p >= r.end) {
    ieee_report_eof(r);
    return false;
  }
  const uint8_t* at = r.p;
  bool present;
  if (!ieee_read_optional_number(r, value, &present)) return false;
  if (!present) {
    ieee_report(r, at, "invalid number");
    return false;
  }
  return true;
}

// A name is a length and that many bytes; the length is one byte below 0x80, or 0xde and
// one byte, or 0xdf and two bytes. The bytes are copied into the record's pool.
bool ieee_read_optional_id(ieee_reader& r, const char** name, size_t* namlen, bool* present) {
  *present = false;
  if (r.p >= r.end) return true;
  const uint8_t* q = r.p;
  size_t length;
  uint8_t b = *q++;
  if (b < 0x80) {
    length = b;
  } else if (b == ieee_name_length_1) {
    if (q >= r.end) {
      ieee_report_eof(r);
      return false;
    }
    length = *q++;
  } else if (b == ieee_name_length_2) {
    if (r.end - q < 2) {
      ieee_report_eof(r);
      return false;
    }
    length = (static_cast<size_t>(q[0]) << 8) | q[1];
    q += 2;
  } else {
    return true;
  }
  if (static_cast<size_t>(r.end - q) < length) {
    ieee_report_eof(r);
    return false;
  }
  *name = debug_copy_string(r.dhandle, reinterpret_cast<const char*>(q), length);
  *namlen = length;
  *present = true;
  r.p = q + length;
  return true;
}

bool ieee_read_id(ieee_reader& r, const char** name, size_t* namlen) {
  if (r.p >= r.end) {
    ieee_report_eof(r);
    return false;
  }
  const uint8_t* at = r.p;
  bool present;
  if (!ieee_read_optional_id(r, name, namlen, &present)) return false;
  if (!present) {
    ieee_report(r, at, "invalid string length");
    return false;
  }
  return true;
}

bool ieee_skip_optional_numbers(ieee_reader& r, int count) {
  for (int i = 0; i < count; ++i) {
    uint32_t ignored;
    bool present;
    if (!ieee_read_optional_number(r, &ignored, &present)) return false;
    if (!present) break;
  }
  return true;
}

// Numbers are pushed on a stack of ten; operators combine them. A comma ends the expression
// and is consumed, a record byte (0xe0 and above) or the end of the data ends it unread.
bool ieee_read_expression(ieee_reader& r, uint32_t* value) {
  uint32_t stack[ieee_expression_stack_size];
  int depth = 0;
  while (r.p < r.end) {
    const uint8_t* at = r.p;
    uint8_t b = *at;
    if (b <= ieee_number_long_base + ieee_number_max_bytes) {
      uint32_t v;
      if (!ieee_read_number(r, &v)) return false;
      if (depth >= ieee_expression_stack_size) {
        ieee_report(r, at, "expression stack overflow");
        return false;
      }
      stack[depth++] = v;
      continue;
    }
    if (b == ieee_op_comma) {
      ++r.p;
      break;
    }
    if (b >= ieee_op_record_start) break;
    ++r.p;
    switch (b) {
      case ieee_op_add:
      case ieee_op_subtract: {
        if (depth < 2) {
          ieee_report(r, at, "expression stack underflow");
          return false;
        }
        uint32_t top = stack[--depth];
        uint32_t lower = stack[--depth];
        stack[depth++] = b == ieee_op_add ? lower + top : lower - top;
        break;
      }
      case ieee_op_section_address: {
        uint32_t index;
        if (!ieee_read_number(r, &index)) return false;
        mox_section* s = section_by_target_index(r, index);
        if (s == nullptr) {
          ieee_report(r, at, "unknown section");
          return false;
        }
        if (depth >= ieee_expression_stack_size) {
          ieee_report(r, at, "expression stack overflow");
          return false;
        }
        stack[depth++] = s->vma;
        break;
      }
      default:
        // Reported and passed over; the reading goes on.
        ieee_report(r, at, "unsupported IEEE expression operator");
        break;
    }
  }
  if (depth != 1) {
    ieee_report(r, r.p, "expression stack mismatch");
    return false;
  }
  *value = stack[0];
  return true;
}

// Whether the next two bytes are `first` and 0xce; false (with "unexpected end of
// debugging information" when the data ends first) otherwise.
bool ieee_at_record(ieee_reader& r, uint8_t first, bool* present) {
  *present = false;
  for (int i = 0; i < 2; ++i) {
    if (r.p + i >= r.end) {
      ieee_report_eof(r);
      return false;
    }
    if (r.p[i] != (i == 0 ? first : ieee_record_ce)) return true;
  }
  *present = true;
  return true;
}

bool ieee_require_asn(ieee_reader& r, uint32_t* value) {
  bool present;
  if (!ieee_at_record(r, ieee_asn_record, &present)) return false;
  if (!present) {
    ieee_report(r, r.p, "missing required ASN");
    return false;
  }
  r.p += 2;
  uint32_t index;
  return ieee_read_number(r, &index) && ieee_read_expression(r, value);
}

bool ieee_require_atn65(ieee_reader& r, const char** name, size_t* namlen) {
  bool present;
  if (!ieee_at_record(r, ieee_atn_record, &present)) return false;
  if (!present) {
    ieee_report(r, r.p, "missing required ATN65");
    return false;
  }
  r.p += 2;
  uint32_t index, zero, type;
  if (!ieee_read_number(r, &index)) return false;
  const uint8_t* at = r.p;
  if (!ieee_read_number(r, &zero) || !ieee_read_number(r, &type)) return false;
  if (zero != 0 || type != ieee_atn65) {
    ieee_report(r, at, "bad ATN65 record");
    return false;
  }
  return ieee_read_id(r, name, namlen);
}

// Attribute values of debugging entries: reading by form, printing, the explanations of
// well-known attributes, and the recording of base addresses and list offsets into the unit
// summaries.
#include <cinttypes>
#include <cstdio>

#include "questry/peruse/dwarf_reader.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/report.h"

namespace {

// Reads one attribute value of a debugging entry according to its form, then prints it, records
// it, or both. print_attribute_value first reads the plain numbers, then handles strings, blocks
// and 8-byte values where they are printed, and last adds an explanation or a decoded location
// expression. While a unit is being built it also stores base addresses and list offsets in the
// unit's summary. have_frame_base is shared state that outlives a call: seeing a frame base in one
// attribute changes what is said about later ones.
enum : uint64_t {
  DW_FORM_addr = 0x01, DW_FORM_block2 = 0x03, DW_FORM_block4 = 0x04, DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06, DW_FORM_data8 = 0x07, DW_FORM_string = 0x08, DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a, DW_FORM_data1 = 0x0b, DW_FORM_flag = 0x0c, DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_ref_addr = 0x10, DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12, DW_FORM_ref4 = 0x13, DW_FORM_ref8 = 0x14, DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16,
};

// Attributes whose value describes a location: a block form holds the expression itself, a 4- or
// 8-byte constant the offset of a location list.
bool is_location_attribute(uint64_t attribute) {
  switch (attribute) {
    case 0x02: case 0x22: case 0x2f: case 0x38: case 0x40: case 0x4d: case 0x4e: case 0x4f:
    case 0x50: case 0x51:
      return true;
  }
  return false;
}

const char* indirect_string(uint64_t offset) {
  debug_section_row* row = find_debug_row(".debug_str");
  if (row == nullptr || row->start == nullptr) return "<no .debug_str section>";
  // The section's address comes off before the test. An offset below that address wraps to a huge
  // unsigned number, so the one comparison catches it as well as an offset past the end.
  uint64_t at = offset - row->address;
  if (at >= row->size) {
    warn("DW_FORM_strp offset too big: %" PRIx64 "\n", offset);
    return "<offset is too big>";
  }
  // The loaded block always carries a terminating zero past the section's bytes.
  return reinterpret_cast<const char*>(row->start + at);
}

void print_explanation(uint64_t attribute, uint64_t value) {
  switch (attribute) {
    case 0x20: {  // inline
      static const char* const names[] = {"(not inlined)", "(inlined)",
                                          "(declared as inline but ignored)",
                                          "(declared as inline and inlined)"};
      if (value < 4)
        printf("%s", names[value]);
      else
        printf("  (Unknown inline attribute value: %" PRIx64 ")", value);
      break;
    }
    case 0x13: {  // language
      static const char* const names[] = {
          nullptr, "(ANSI C)", "(non-ANSI C)", "(Ada)", "(C++)", "(Cobol 74)", "(Cobol 85)",
          "(FORTRAN 77)", "(Fortran 90)", "(ANSI Pascal)", "(Modula 2)", nullptr, "(ANSI C99)",
          "(ADA 95)", "(Fortran 95)"};
      // Codes 0 and 11 have null slots in the table, so the null test sends them to the unknown
      // text just as the range test does for 15.
      if (value < 15 && names[value] != nullptr)
        printf("%s", names[value]);
      else if (value == 0x8001)
        printf("(MIPS assembler)");
      else if (value == 0x8765)
        printf("(Unified Parallel C)");
      else
        printf("(Unknown: %" PRIx64 ")", value);
      break;
    }
    case 0x3e: {  // encoding
      static const char* const names[] = {
          "(void)", "(machine address)", "(boolean)", "(complex float)", "(float)", "(signed)",
          "(signed char)", "(unsigned)", "(unsigned char)", "(imaginary float)"};
      if (value < 10)
        printf("%s", names[value]);
      else if (value == 15)
        printf("(decimal float)");
      else if (value >= 0x80 && value <= 0xff)
        printf("(user defined type)");
      else
        printf("(unknown type)");
      break;
    }
    case 0x32: {  // accessibility
      static const char* const names[] = {"(public)", "(protected)", "(private)"};
      // Codes count from 1, so 1 picks names[0]. The range test comes first because 0 would index
      // before the array.
      printf("%s", value >= 1 && value <= 3 ? names[value - 1] : "(unknown accessibility)");
      break;
    }
    case 0x17: {  // visibility
      static const char* const names[] = {"(local)", "(exported)", "(qualified)"};
      printf("%s", value >= 1 && value <= 3 ? names[value - 1] : "(unknown visibility)");
      break;
    }
    case 0x4c: {  // virtuality
      static const char* const names[] = {"(none)", "(virtual)", "(pure_virtual)"};
      printf("%s", value <= 2 ? names[value] : "(unknown virtuality)");
      break;
    }
    case 0x42: {  // identifier_case
      static const char* const names[] = {"(case_sensitive)", "(up_case)", "(down_case)",
                                          "(case_insensitive)"};
      printf("%s", value <= 3 ? names[value] : "(unknown case)");
      break;
    }
    case 0x36: {  // calling_convention
      static const char* const names[] = {"(normal)", "(program)", "(nocall)"};
      if (value >= 1 && value <= 3)
        printf("%s", names[value - 1]);
      else if (value >= 0x40 && value <= 0xff)
        printf("(user defined)");
      else
        printf("(unknown convention)");
      break;
    }
    case 0x09:  // ordering
      if (value == 0)
        printf("(row major)");
      else if (value == 1)
        printf("(column major)");
      else if (value == UINT64_MAX || value == UINT32_MAX)  // -1 read as 64 or 32 bits
        printf("(undefined)");
      break;
  }
}

}  // namespace

// Returns false when the value cannot be read, after which the cursor no longer stands at the next
// attribute. With `collect` set nothing is printed, but the value is consumed just the same, so a
// collecting pass and a printing pass step through the entry alike. Recording needs both
// `building` and a summary.
bool print_attribute_value(uint64_t attribute, uint64_t form, dwarf_cursor* in,
                           uint32_t unit_offset, unsigned pointer_size, unsigned offset_size,
                           unsigned version, unit_summary* summary, bool collect,
                           bool building) {
  const bool print = !collect;
  // Every value is held whole: a constant of 64 bits, or an address of a 64-bit unit, shows
  // all its digits.
  uint64_t value = 0;
  const unsigned char* block_start = nullptr;

  // A chain of indirect forms is followed as a loop: each link names the next form.
  while (form == DW_FORM_indirect) {
    // Each link takes at least a byte or fails the cursor, so even a long chain ends with the
    // input.
    form = in->uleb();
    if (!in->ok) return false;
    if (print) printf(" %s", dwarf_form_name(form));
  }

  switch (form) {
    case DW_FORM_ref_addr:
      if (version == 2) {
        // The width of this form changed between versions: version 2 uses the address size,
        // version 3 the offset size. In a unit with 8-byte addresses and 4-byte offsets that is 8
        // bytes against 4, and the wrong choice would misplace each attribute after it.
        value = in->fixed(static_cast<int>(pointer_size));
      } else if (version == 3) {
        value = in->fixed(static_cast<int>(offset_size));
      } else {
        error("Internal error: DWARF version is not 2 or 3.\n");
        return false;
      }
      break;
    case DW_FORM_addr: value = in->fixed(static_cast<int>(pointer_size)); break;
    case DW_FORM_strp: value = in->fixed(static_cast<int>(offset_size)); break;
    case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_data1: value = in->fixed(1); break;
    case DW_FORM_ref2: case DW_FORM_data2: value = in->fixed(2); break;
    case DW_FORM_ref4: case DW_FORM_data4: value = in->fixed(4); break;
    case DW_FORM_sdata: value = static_cast<uint64_t>(in->sleb()); break;
    case DW_FORM_udata: case DW_FORM_ref_udata: value = in->uleb(); break;
  }
  // One test covers all the reads above; string, block and 8-byte forms have consumed nothing yet
  // and make their own tests below.
  if (!in->ok) return false;

  switch (form) {
    case DW_FORM_ref_addr:
      if (print) printf(" <#%" PRIx64 ">", value);
      break;
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref_udata:
      // These references count from the start of the unit. In a unit at 0x100 the value 0x2d
      // prints as <12d>, an offset in the section.
      if (print) printf(" <%" PRIx64 ">", unit_offset + value);
      break;
    case DW_FORM_data4: case DW_FORM_addr:
      if (print) printf(" %#" PRIx64, value);
      break;
    case DW_FORM_flag: case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_udata:
      if (print) printf(" %" PRIu64, value);
      break;
    case DW_FORM_sdata:
      if (print) printf(" %" PRId64, static_cast<int64_t>(value));
      break;
    case DW_FORM_ref8: case DW_FORM_data8: {
      if (!in->has(8)) {
        in->fail();
        return false;
      }
      if (print) {
        // The halves are shown in the order they are stored, so a little-endian object shows its
        // low half first.
        printf(" %x", lo32(fetch_value(in->p, 4)));
        printf(" %x", lo32(fetch_value(in->p + 4, 4)));
      }
      // Lists cannot be recorded from 8-byte offsets, as on the original 32-bit host.
      if (building) error("DW_FORM_data8 is unsupported when sizeof (unsigned long) != 8\n");
      in->skip(8);
      break;
    }
    case DW_FORM_string: {
      const char* text = in->string();
      if (!in->ok) return false;
      if (print) printf(" %s", text);
      break;
    }
    case DW_FORM_block: case DW_FORM_block1: case DW_FORM_block2: case DW_FORM_block4: {
      uint64_t length = form == DW_FORM_block    ? in->uleb()
                        : form == DW_FORM_block1 ? in->fixed(1)
                        : form == DW_FORM_block2 ? in->fixed(2)
                                                 : in->fixed(4);
      if (!in->ok) return false;
      // The block is printed through a bare pointer and a length, so the bounds have to be settled
      // before that.
      if (!in->has(length)) {
        warn("Block of %" PRIu64 " bytes runs past the end of the unit\n", length);
        in->fail();
        return false;
      }
      // From here on `value` is the block's length, which the location display below passes on as
      // the size of the expression.
      value = length;
      block_start = in->p;
      if (print) print_data_block(block_start, length);
      in->skip(length);
      break;
    }
    case DW_FORM_strp:
      if (print)
        printf(" (indirect string, offset: 0x%" PRIx64 "): %s", value, indirect_string(value));
      break;
    default:
      warn("Unrecognized form: %" PRIu64 "\n", form);
      break;
  }

  if (building && summary != nullptr) {
    if (attribute == 0x11 && need_base_address) summary->base_address = value;
    if (is_location_attribute(attribute) && (form == DW_FORM_data4 || form == DW_FORM_data8)) {
      // Lists are recorded from 4-byte offsets; an 8-byte one was read as 0 above.
      summary->loc_offsets.push_back(static_cast<uint32_t>(value));
      // Pushed together with the offset, so that both lists stay the same length and share an
      // index. The frame base's own list counts as having one, because have_frame_base is not set
      // for it until further down.
      summary->has_frame_base.push_back(have_frame_base || attribute == 0x40);
    }
    if (attribute == 0x55 && (form == DW_FORM_data4 || form == DW_FORM_data8))
      summary->range_offsets.push_back(static_cast<uint32_t>(value));
  }
  // The frame base is noted whatever the mode, so that the expressions of the entry's
  // variables are not reported as lacking one.
  if (attribute == 0x40) have_frame_base = true;
  if (!print) return true;

  printf("\t");
  if (is_location_attribute(attribute)) {
    if (block_start != nullptr) {
      printf("(");
      // The result says whether the expression refers to the frame base. A frame base attribute
      // does not draw the note on itself, since it set have_frame_base just above.
      bool need_frame_base = print_location_expression(block_start, pointer_size, value,
                                                       unit_offset);
      printf(")");
      if (need_frame_base && !have_frame_base) printf(" [without DW_AT_frame_base]");
    } else if (form == DW_FORM_data4 || form == DW_FORM_data8) {
      printf("(location list)");
    }
  } else {
    print_explanation(attribute, value);
  }
  return true;
}

// ARM build attributes: the vendor sections and subsections of each attributes section, and
// every attribute of the public "aeabi" vendor by its tag.
#include <cstdio>
#include <cstring>

#include "questry/peruse/arch_display.h"
#include "questry/peruse/elf_read.h"
#include "questry/peruse/value_print.h"

namespace {

// Decodes ARM build attributes from raw section bytes and prints them as text. The data is nested:
// a format byte, then vendor sections, then subsections, then single attributes, and each level is
// held to the end of the one around it. The top function walks the outer levels and hands the
// attributes of a public subsection one at a time to the attribute printer, which returns the
// position to go on from. That printer finds the tag in a constant table, whose row tells whether
// a string, a number or a name follows. Strings and numbers are read by two helpers that stop at
// the given end, so truncated data gives a shortened value.
struct arm_attribute_tag {
  unsigned tag;
  const char* name;
  int kind;  // 1 a string, 0 a value with its own rule, 0x80 + n an enumeration of n names
  const char* const* values;
};

// In this and the following name lists, the position of a name is the attribute value it stands
// for: value 10 prints "v7". Inserting or reordering names would change the meaning of the values
// after them.
const char* const cpu_arch[] = {"Pre-v4", "v4", "v4T", "v5T", "v5TE", "v5TEJ", "v6", "v6KZ",
                                "v6T2", "v6K", "v7"};
const char* const no_yes[] = {"No", "Yes"};
const char* const thumb_isa[] = {"No", "Thumb-1", "Thumb-2"};
const char* const vfp_arch[] = {"No", "VFPv1", "VFPv2"};
const char* const wmmx_arch[] = {"No", "WMMXv1"};
const char* const neon_arch[] = {"No", "NEONv1"};
const char* const pcs_config[] = {"None", "Bare platform", "Linux application", "Linux DSO",
                                  "PalmOS 2004", "PalmOS (reserved)", "SymbianOS 2004",
                                  "SymbianOS (reserved)"};
const char* const pcs_r9[] = {"V6", "SB", "TLS", "Unused"};
const char* const pcs_rw[] = {"Absolute", "PC-relative", "SB-relative", "None"};
const char* const pcs_ro[] = {"Absolute", "PC-relative", "None"};
const char* const pcs_got[] = {"None", "direct", "GOT-indirect"};
// The entries with question marks hold the places of values 1 and 3, so that "2" and "4" stay at
// their own indexes.
const char* const pcs_wchar[] = {"None", "??? 1", "2", "??? 3", "4"};
const char* const unused_needed[] = {"Unused", "Needed"};
const char* const fp_number[] = {"Unused", "Finite", "RTABI", "IEEE 754"};
const char* const align8_needed[] = {"No", "Yes", "4-byte"};
const char* const align8_preserved[] = {"No", "Yes, except leaf SP", "Yes"};
const char* const enum_size[] = {"Unused", "small", "int", "forced to int"};
const char* const hardfp[] = {"As Tag_VFP_arch", "SP only", "DP only", "SP and DP"};
const char* const vfp_args[] = {"AAPCS", "VFP registers", "custom"};
const char* const wmmx_args[] = {"AAPCS", "WMMX registers", "custom"};
const char* const optimization[] = {"None", "Prefer Speed", "Aggressive Speed", "Prefer Size",
                                    "Aggressive Size", "Prefer Debug", "Aggressive Debug"};
const char* const fp_optimization[] = {"None", "Prefer Speed", "Aggressive Speed",
                                       "Prefer Size", "Aggressive Size", "Prefer Accuracy",
                                       "Aggressive Accuracy"};

// The count comes from the array itself, so adding a name to a list needs no other change. The 11
// names of cpu_arch give kind 0x8b. The count has the low seven bits to itself, so a list can hold
// at most 127 names.
#define LOOKUP(tag, name, values) {tag, name, 0x80 + static_cast<int>(sizeof values / sizeof values[0]), values}
// Rows are found by comparing tags, not by position, so gaps in the numbering do no harm.
const arm_attribute_tag arm_attributes[] = {
    {4, "CPU_raw_name", 1, nullptr},
    {5, "CPU_name", 1, nullptr},
    LOOKUP(6, "CPU_arch", cpu_arch),
    {7, "CPU_arch_profile", 0, nullptr},
    LOOKUP(8, "ARM_ISA_use", no_yes),
    LOOKUP(9, "THUMB_ISA_use", thumb_isa),
    LOOKUP(10, "VFP_arch", vfp_arch),
    LOOKUP(11, "WMMX_arch", wmmx_arch),
    LOOKUP(12, "NEON_arch", neon_arch),
    LOOKUP(13, "ABI_PCS_config", pcs_config),
    LOOKUP(14, "ABI_PCS_R9_use", pcs_r9),
    LOOKUP(15, "ABI_PCS_RW_data", pcs_rw),
    LOOKUP(16, "ABI_PCS_RO_DATA", pcs_ro),
    LOOKUP(17, "ABI_PCS_GOT_use", pcs_got),
    LOOKUP(18, "ABI_PCS_wchar_t", pcs_wchar),
    LOOKUP(19, "ABI_FP_rounding", unused_needed),
    LOOKUP(20, "ABI_FP_denormal", unused_needed),
    LOOKUP(21, "ABI_FP_exceptions", unused_needed),
    LOOKUP(22, "ABI_FP_user_exceptions", unused_needed),
    LOOKUP(23, "ABI_FP_number_model", fp_number),
    LOOKUP(24, "ABI_align8_needed", align8_needed),
    LOOKUP(25, "ABI_align8_preserved", align8_preserved),
    LOOKUP(26, "ABI_enum_size", enum_size),
    LOOKUP(27, "ABI_HardFP_use", hardfp),
    LOOKUP(28, "ABI_VFP_args", vfp_args),
    LOOKUP(29, "ABI_WMMX_args", wmmx_args),
    LOOKUP(30, "ABI_optimization_goals", optimization),
    LOOKUP(31, "ABI_FP_optimization_goals", fp_optimization),
    {32, "compatibility", 0, nullptr},
};
#undef LOOKUP

// A NUL-terminated text that ends before `end`; the length counts the terminator, or is
// whatever is left when there is none.
const char* bounded_string(const unsigned char* p, const unsigned char* end, size_t* length) {
  // p must not lie beyond end, or the difference would wrap to a huge length. With "abc", a
  // terminator and more data after it, the length is 4; with only "abc" left it is 3.
  size_t left = static_cast<size_t>(end - p);
  size_t n = strnlen(reinterpret_cast<const char*>(p), left);
  *length = n < left ? n + 1 : left;
  return reinterpret_cast<const char*>(p);
}

// Prints a string attribute value; the text may lack its terminator at the data's end.
const unsigned char* print_string_value(const unsigned char* p, const unsigned char* end) {
  size_t length;
  const char* text = bounded_string(p, end, &length);
  // The length may include the terminator, so the text is measured again to get the printable
  // part, while the returned position uses the full length.
  size_t shown = strnlen(text, length);
  printf("\"%.*s\"\n", static_cast<int>(shown), text);
  return p + length;
}

}  // namespace

// Each byte gives seven bits, lowest group first, and a clear top bit ends the number. The bytes
// 0x81 0x01 give 1 + (1 << 7) = 129 with a length of 2. With no bytes left, both the value and the
// length are 0.
uint32_t decode_uleb128(const unsigned char* p, const unsigned char* end, unsigned* length) {
  uint32_t value = 0;
  unsigned n = 0;
  unsigned shift = 0;
  while (p + n < end) {
    unsigned char byte = p[n++];
    value |= static_cast<uint32_t>(byte & 0x7f) << (shift % 32);
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  *length = n;
  return value;
}

// Reading the tag consumes at least one byte when p is before end, so a caller that loops until
// the end is reached makes progress on every call.
const unsigned char* display_arm_attribute(const unsigned char* p, const unsigned char* end) {
  unsigned length;
  uint32_t tag = decode_uleb128(p, end, &length);
  p += length;
  const arm_attribute_tag* attr = nullptr;
  for (const arm_attribute_tag& row : arm_attributes)
    if (row.tag == tag) attr = &row;
  bool is_string;
  if (attr != nullptr) {
    printf("  Tag_%s: ", attr->name);
    // Two tags have this kind: 7, whose value is mostly a letter code, and 32, which holds a
    // number followed by a string.
    if (attr->kind == 0) {
      uint32_t value = decode_uleb128(p, end, &length);
      p += length;
      if (tag == 7) {
        switch (value) {
          case 0: printf("None\n"); break;
          case 'A': printf("Application\n"); break;
          case 'R': printf("Realtime\n"); break;
          case 'M': printf("Microcontroller\n"); break;
          default: printf("??? (%d)\n", static_cast<int32_t>(value)); break;
        }
      } else {
        printf("flag = %d, vendor = ", static_cast<int32_t>(value));
        size_t text_length;
        const char* text = bounded_string(p, end, &text_length);
        printf("%.*s\n", static_cast<int>(strnlen(text, text_length)), text);
        p += text_length;
      }
      return p;
    }
    if (attr->kind & 0x80) {
      uint32_t value = decode_uleb128(p, end, &length);
      p += length;
      // Masking off the 0x80 marker gives back the number of names, so 0x8b becomes 11 and values
      // 0 to 10 are valid indexes.
      uint32_t count = static_cast<uint32_t>(attr->kind & 0x7f);
      if (value < count)
        printf("%s\n", attr->values[value]);
      else
        printf("??? (%d)\n", static_cast<int32_t>(value));
      return p;
    }
    // Kinds 0 and 0x80 + n have returned by now, so only the string kind is left.
    is_string = true;
  } else {
    printf("  Tag_unknown_%d: ", static_cast<int32_t>(tag));
    // For a tag outside the table, parity decides how the value is read: 65 is taken as a string,
    // 64 as a number. A wrong choice would misplace every attribute after it in the subsection.
    is_string = (tag & 1) != 0;
  }
  if (is_string) return print_string_value(p, end);
  uint32_t value = decode_uleb128(p, end, &length);
  printf("%d (0x%x)\n", static_cast<int32_t>(value), value);
  return p + length;
}

bool display_arm_attributes(FILE* file) {
  for (const elf_section_header& section : section_headers) {
    if (section.type != 0x70000003) continue;
    file_block contents = read_block(file, section.offset, section.size, 1, "attributes");
    if (contents == nullptr) continue;
    const unsigned char* p = contents.get();
    if (*p != 'A') {
      printf("Unknown format '%c'\n", *p);
      continue;
    }
    ++p;
    // The format byte has been consumed, so it no longer counts towards what is left.
    uint64_t remaining = section.size - 1;
    while (remaining != 0) {
      // Too few bytes for a length field: nothing more can be read.
      if (remaining < 4) break;
      uint64_t section_length = fetch_value(p, 4);
      if (section_length > remaining) {
        printf("ERROR: Bad section length (%lld > %lld)\n", field_decimal(section_length),
               field_decimal(remaining));
        // Cutting the length down to what is left keeps section_end inside the block that was
        // read, and all inner reads rely on that bound.
        section_length = remaining;
      }
      // A length that cannot hold itself would never move on.
      if (section_length < 4) break;
      remaining -= section_length;
      const unsigned char* section_end = p + section_length;
      size_t name_length;
      const char* vendor = bounded_string(p + 4, section_end, &name_length);
      printf("Attribute Section: %.*s\n", static_cast<int>(strnlen(vendor, name_length)),
             vendor);
      // The length is compared first, so memcmp looks only at bytes the name really has, and a
      // longer name that starts with "aeabi" does not match.
      bool public_section = strnlen(vendor, name_length) == 5 && memcmp(vendor, "aeabi", 5) == 0;
      // The name length includes its terminator: for "aeabi" it is 6, so the first subsection
      // starts 10 bytes after p.
      const unsigned char* q = p + 4 + name_length;
      while (q < section_end) {
        uint64_t left = static_cast<uint64_t>(section_end - q);
        if (left < 5) break;
        unsigned tag = *q;
        uint64_t size = fetch_value(q + 1, 4);
        if (size > left) {
          printf("ERROR: Bad subsection length (%lld > %lld)\n", field_decimal(size),
                 field_decimal(left));
          size = left;
        }
        // The tag and the length field are part of the subsection.
        if (size < 5) break;
        const unsigned char* subsection_end = q + size;
        const unsigned char* r = q + 5;
        // This copy is made for each subsection, so an unknown tag turns off attribute decoding
        // for that subsection alone.
        bool public_subsection = public_section;
        switch (tag) {
          case 1: printf("File Attributes\n"); break;
          case 2: case 3: {
            printf(tag == 2 ? "Section Attributes:" : "Symbol Attributes:");
            while (r < subsection_end) {
              unsigned length;
              uint32_t value = decode_uleb128(r, subsection_end, &length);
              r += length;
              // A zero ends the list of numbers and is not printed; r then stands on the first
              // attribute.
              if (value == 0) break;
              printf(" %d", static_cast<int32_t>(value));
            }
            printf("\n");
            break;
          }
          default:
            printf("Unknown tag: %d\n", tag);
            public_subsection = false;
            break;
        }
        if (public_subsection) {
          while (r < subsection_end) r = display_arm_attribute(r, subsection_end);
        } else {
          printf("  Unknown section contexts\n");
        }
        q = subsection_end;
      }
      // Moving to the declared end, not to where the inner loop stopped, lets the next vendor
      // section be read even when this one was abandoned early.
      p = section_end;
    }
  }
  return true;
}

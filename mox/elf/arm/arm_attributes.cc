// Build attributes of ARM files: where they are held, how ".ARM.attributes" is read (every
// length, string and number checked against the bytes that hold it) and written, and how
// the attributes of two files are copied or merged.

#include "mox/elf/arm/arm_attributes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/error.h"
#include "mox/target.h"

namespace {

// This equals `fixed_count`, so tag 32 is the lowest tag the list can hold. Its entries therefore
// stand at the head of the list, and `merge_compat_entries` relies on that when it starts at the
// head and stops at the first other tag.
constexpr uint32_t compat_tag = 32;
constexpr uint32_t fixed_count = 32;

// The list order: by tag; compatibility entries by string, then integer.
bool sorts_after(const arm_build_attribute_node* a, const arm_build_attribute_node* b) {
  if (a->tag != b->tag) return a->tag > b->tag;
  // Two entries with the same tag other than 32 do not sort after each other, so they keep the
  // order in which they arrived.
  if (a->tag != compat_tag) return false;
  // A node may have no string, and `strcmp` cannot take null, so a missing string compares as an
  // empty one.
  const char* sa = a->attribute.string != nullptr ? a->attribute.string : "";
  const char* sb = b->attribute.string != nullptr ? b->attribute.string : "";
  int c = strcmp(sa, sb);
  if (c != 0) return c > 0;
  return a->attribute.integer > b->attribute.integer;
}

// Puts a node after every node that does not sort after it.
void insert_node(elf32_arm_file_data* ad, arm_build_attribute_node* node) {
  // An empty list is handled first because the tests below read the tag of the tail and of the
  // head.
  if (ad->attribute_list == nullptr) {
    node->next = nullptr;
    ad->attribute_list = ad->attribute_tail = node;
    return;
  }
  // Trying the tail first makes additions in ascending order cost one comparison instead of a
  // walk. `copy_eabi_attributes` adds in that order.
  if (!sorts_after(ad->attribute_tail, node)) {
    node->next = nullptr;
    ad->attribute_tail->next = node;
    ad->attribute_tail = node;
    return;
  }
  if (sorts_after(ad->attribute_list, node)) {
    node->next = ad->attribute_list;
    ad->attribute_list = node;
    return;
  }
  // Here the head does not sort after the node but the tail does, so the place lies between them.
  // With tags 34, 36, 40 in the list, a new 36 goes behind the existing 36 and before 40.
  arm_build_attribute_node* p = ad->attribute_list;
  while (p->next != nullptr && !sorts_after(p->next, node)) p = p->next;
  node->next = p->next;
  p->next = node;
  if (node->next == nullptr) ad->attribute_tail = node;
}

// Sets only the tag and links nothing; the caller fills in the value and places the node. Returns
// null when the allocation fails.
arm_build_attribute_node* new_node(mox_descriptor& d, uint32_t tag) {
  auto* node = mox_alloc_object<arm_build_attribute_node>(&d);
  if (node != nullptr) node->tag = tag;
  return node;
}

}  // namespace

const char* elf32_arm_copy_attribute_string(mox_descriptor& d, const char* string) {
  // The count includes the terminating NUL. `string` must not be null. The copy is needed because
  // parsed strings point into a section buffer that is freed after reading, and merged ones belong
  // to another descriptor.
  size_t length = strlen(string) + 1;
  auto* copy = static_cast<char*>(mox_alloc(&d, length));
  if (copy != nullptr) memcpy(copy, string, length);
  return copy;
}

arm_build_attribute* elf32_arm_attribute_slot(mox_descriptor& d, uint32_t tag) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  if (ad == nullptr) return nullptr;
  // A fixed tag yields the same slot on each call, so a later value replaces an earlier one. From
  // tag 32 up, each call adds a new node, even when the tag is already listed.
  if (tag < fixed_count) return &ad->fixed_attributes[tag];
  arm_build_attribute_node* node = new_node(d, tag);
  if (node == nullptr) return nullptr;
  // The node takes its place before the caller has stored a value. That works for tags whose order
  // depends on the tag alone; entries of tag 32 are also ordered by value and go through
  // `elf32_arm_add_compat_attribute`.
  insert_node(ad, node);
  return &node->attribute;
}

void elf32_arm_add_int_attribute(mox_descriptor& d, uint32_t tag, uint32_t value) {
  arm_build_attribute* a = elf32_arm_attribute_slot(d, tag);
  // Failure is silent: without ARM data or memory the attribute is not added, and the caller is
  // not told.
  if (a == nullptr) return;
  a->kind = ARM_ATTRIBUTE_INTEGER;
  a->integer = value;
}

void elf32_arm_add_string_attribute(mox_descriptor& d, uint32_t tag, const char* string) {
  // The string is copied before a slot is requested, so a failed copy neither changes a fixed slot
  // nor leaves a valueless node in the list.
  const char* copy = elf32_arm_copy_attribute_string(d, string);
  if (copy == nullptr) return;
  arm_build_attribute* a = elf32_arm_attribute_slot(d, tag);
  if (a == nullptr) return;
  a->kind = ARM_ATTRIBUTE_STRING;
  a->string = copy;
}

void elf32_arm_add_compat_attribute(mox_descriptor& d, uint32_t integer, const char* string) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  if (ad == nullptr) return;
  const char* copy = elf32_arm_copy_attribute_string(d, string);
  arm_build_attribute_node* node = copy != nullptr ? new_node(d, compat_tag) : nullptr;
  if (node == nullptr) return;
  // The value must be complete before `insert_node` runs, because entries of tag 32 are ordered by
  // their string and integer.
  node->attribute = {ARM_ATTRIBUTE_INTEGER | ARM_ATTRIBUTE_STRING, integer, copy};
  insert_node(ad, node);
}

uint32_t elf32_arm_int_attribute(mox_descriptor& d, uint32_t tag) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  if (ad == nullptr) return 0;
  if (tag < fixed_count) return ad->fixed_attributes[tag].integer;
  // The ascending order lets the search stop at the first larger tag. Of several entries with one
  // tag, the first gives the result. A result of 0 can mean a stored zero, an absent tag or a file
  // without ARM data.
  for (arm_build_attribute_node* p = ad->attribute_list; p != nullptr && p->tag <= tag;
       p = p->next) {
    if (p->tag == tag) return p->attribute.integer;
  }
  return 0;
}

// ---- reading ----

bool arm_attribute_is_string_tag(uint32_t tag) {
  if (tag == 4 || tag == 5) return true;
  // Above 32 the parity decides: 65 holds a string, 64 an integer. This lets the parser step over
  // tags it has no other knowledge of. Tag 32 itself yields false, so callers must test for it
  // separately.
  return tag > compat_tag && (tag & 1) != 0;
}

namespace {

// A cursor over [p, end): every read checks what is left and fails instead of passing end.
struct attribute_reader {
  // `p` never passes `end`; the two are equal once everything is consumed.
  const uint8_t* p;
  const uint8_t* end;

  // ULEB128 into 32 bits; groups beyond bit 31 are dropped.
  bool uleb128(uint32_t* value) {
    // Each byte adds seven bits, lowest group first. The bytes 0xAC 0x02 give 0x2C + (2 << 7) = 44
    // + 256 = 300.
    uint32_t result = 0;
    unsigned shift = 0;
    while (p < end) {
      uint8_t byte = *p++;
      // Shifting a 32-bit value by 32 or more is undefined, so later groups are consumed without
      // being used. The fifth group, at shift 28, contributes only its low four bits.
      if (shift < 32) result |= static_cast<uint32_t>(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) {
        *value = result;
        return true;
      }
    }
    // The bytes ran out before one with a clear top bit. `*value` is left untouched, so the caller
    // must not use it.
    return false;
  }

  // A NUL-terminated string that ends inside the range.
  bool string(const char** out) {
    // With nothing left, `memchr` searches zero bytes and the read fails. On success the result
    // points into the section buffer and is valid only as long as that buffer.
    size_t left = static_cast<size_t>(end - p);
    const void* nul = memchr(p, 0, left);
    if (nul == nullptr) return false;
    *out = reinterpret_cast<const char*>(p);
    p = static_cast<const uint8_t*>(nul) + 1;
    return true;
  }
};

// Attributes of tags 32 and above wait here, in file order, so that a section of many
// entries is sorted into the list once rather than one insertion at a time.
using pending_nodes = std::vector<arm_build_attribute_node*>;

bool pend(mox_descriptor& d, pending_nodes& pending, uint32_t tag, uint32_t kind,
          uint32_t integer, const char* string) {
  const char* copy = nullptr;
  // A null `string` means the entry has none, which is different from a failed copy; only the
  // latter returns false.
  if (string != nullptr && (copy = elf32_arm_copy_attribute_string(d, string)) == nullptr) {
    return false;
  }
  arm_build_attribute_node* node = new_node(d, tag);
  if (node == nullptr) return false;
  node->attribute = {kind, integer, copy};
  // The node is not in the file's list yet. `link_pending` sets its `next` and gives it its place.
  pending.push_back(node);
  return true;
}

// Scope 1 attributes in [p, end); a malformed or unreadable entry ends the scope.
void parse_scope(mox_descriptor& d, attribute_reader r, pending_nodes& pending) {
  // `elf32_arm_parse_attributes` has already checked that the data exists, so no null test is made
  // here. The reader is passed by value, so the caller's position does not move.
  elf32_arm_file_data* ad = elf32_arm_data(d);
  while (r.p < r.end) {
    uint32_t tag;
    if (!r.uleb128(&tag)) return;
    uint32_t integer = 0;
    const char* string = nullptr;
    // Tag 32 carries an integer followed by a string, the same order `arm_write_attribute` uses.
    // It is tested first because `arm_attribute_is_string_tag` does not report it.
    if (tag == compat_tag) {
      if (!r.uleb128(&integer) || !r.string(&string)) return;
      if (!pend(d, pending, tag, ARM_ATTRIBUTE_INTEGER | ARM_ATTRIBUTE_STRING, integer, string)) {
        return;
      }
    } else if (arm_attribute_is_string_tag(tag)) {
      if (!r.string(&string)) return;
      if (tag < fixed_count) {
        const char* copy = elf32_arm_copy_attribute_string(d, string);
        if (copy == nullptr) return;
        // The slot is overwritten, so when a fixed tag is repeated the last entry in the section
        // wins.
        ad->fixed_attributes[tag].kind = ARM_ATTRIBUTE_STRING;
        ad->fixed_attributes[tag].string = copy;
      } else if (!pend(d, pending, tag, ARM_ATTRIBUTE_STRING, 0, string)) {
        return;
      }
    } else {
      if (!r.uleb128(&integer)) return;
      if (tag < fixed_count) {
        ad->fixed_attributes[tag].kind = ARM_ATTRIBUTE_INTEGER;
        ad->fixed_attributes[tag].integer = integer;
      } else if (!pend(d, pending, tag, ARM_ATTRIBUTE_INTEGER, integer, nullptr)) {
        return;
      }
    }
  }
}

// The body of the "aeabi" subsection: scope subsections, each cut to what the body holds;
// one shorter than its own header ends the body.
void parse_vendor_body(mox_descriptor& d, const uint8_t* begin, const uint8_t* end,
                       pending_nodes& pending) {
  const uint8_t* q = begin;
  while (q < end) {
    const uint8_t* scope_start = q;
    attribute_reader r{q, end};
    uint32_t scope_tag;
    // The scope tag has a variable size, so the room for the four length bytes can only be tested
    // after it has been read.
    if (!r.uleb128(&scope_tag) || end - r.p < 4) return;
    // The length counts from the scope tag, not from the bytes after the length field, so it is
    // measured from `scope_start`.
    uint64_t length = d.target->header.get_32(r.p);
    r.p += 4;
    uint64_t available = static_cast<uint64_t>(end - scope_start);
    uint64_t header = static_cast<uint64_t>(r.p - scope_start);
    if (length > available) length = available;
    // With a one-byte tag the header takes 5 bytes, so a length of 3 stops here. The test also
    // guarantees that `q` moves forward each round and that the reader's start does not lie beyond
    // `scope_end`.
    if (length < header) return;
    const uint8_t* scope_end = scope_start + length;
    // Scopes with another tag are stepped over by their length.
    if (scope_tag == 1) parse_scope(d, attribute_reader{r.p, scope_end}, pending);
    q = scope_end;
  }
}

// Merges the pending nodes, sorted stably, into the list; existing nodes stay before new
// ones of the same key, as single insertions would have left them.
void link_pending(elf32_arm_file_data* ad, pending_nodes& pending) {
  // This return is required: if the list were empty too, the code below would leave
  // `attribute_tail` pointing at the local `head`.
  if (pending.empty()) return;
  std::stable_sort(pending.begin(), pending.end(),
                   [](const arm_build_attribute_node* a, const arm_build_attribute_node* b) {
                     // The arguments are swapped because `stable_sort` asks whether `a` comes
                     // before `b`, which is the same as `b` sorting after `a`.
                     return sorts_after(b, a);
                   });
  arm_build_attribute_node* old = ad->attribute_list;
  arm_build_attribute_node head{};
  arm_build_attribute_node* tail = &head;
  size_t i = 0;
  while (old != nullptr || i < pending.size()) {
    arm_build_attribute_node* next;
    // On a tie the existing node goes first. Old tags 34, 70 and new tags 34, 64 become old 34,
    // new 34, 64, 70. The index is tested first so that `pending[i]` is not read past its end.
    if (i == pending.size() || (old != nullptr && !sorts_after(old, pending[i]))) {
      next = old;
      old = old->next;
    } else {
      next = pending[i++];
    }
    tail->next = next;
    tail = next;
  }
  // The last node may still hold a link from before, or none that was set, so the end of the list
  // is marked explicitly.
  tail->next = nullptr;
  ad->attribute_list = head.next;
  ad->attribute_tail = tail;
}

}  // namespace

void elf32_arm_parse_attributes(mox_descriptor& d, const uint8_t* contents, size_t size) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  // The contents must start with the format byte 'A'. The size is tested before that byte is read.
  if (ad == nullptr || size == 0 || contents[0] != 'A') return;
  pending_nodes pending;
  const uint8_t* end = contents + size;
  const uint8_t* p = contents + 1;
  while (end - p >= 4) {
    uint64_t length = d.target->header.get_32(p);
    uint64_t remaining = static_cast<uint64_t>(end - p);
    // A length that runs past the section is cut to what remains, so a truncated last subsection
    // is still read as far as it goes.
    if (length > remaining) length = remaining;
    const uint8_t* vendor_end = p + length;
    // The vendor name must end inside the subsection; a length shorter than its header
    // ends the section.
    if (length <= 4) break;
    attribute_reader r{p + 4, vendor_end};
    const char* vendor;
    if (!r.string(&vendor)) break;
    // Subsections of other vendors are skipped; the next one begins at `vendor_end` however much
    // of this one was understood.
    if (strcmp(vendor, "aeabi") == 0) parse_vendor_body(d, r.p, vendor_end, pending);
    p = vendor_end;
  }
  // Each `break` above also leads here, so entries gathered before a malformed part are kept.
  link_pending(ad, pending);
}

bool elf32_arm_read_attributes_section(mox_descriptor& d, const elf_internal_section_header* h) {
  // An empty section, or one that does not lie within the file, counts as holding no attributes
  // and does not make the file fail.
  if (h->size == 0 || !elf_range_in_file(d, h->offset, h->size)) return true;
  auto* buffer = static_cast<uint8_t*>(malloc(h->size));
  if (buffer == nullptr) {  // attributes that could not be held are not left out unsaid
    mox_set_error(MOX_ERROR_MEMORY_EXHAUSTED);
    return false;
  }
  // Only a failure reported as `MOX_ERROR_SYSTEM_CALL` makes this function return false. After any
  // other failed read the file is accepted without this section's attributes.
  bool read = elf_read_at(d, h->offset, buffer, h->size, MOX_ERROR_FILE_TRUNCATED);
  if (read) elf32_arm_parse_attributes(d, buffer, h->size);
  // The buffer can go because the parser copied each string it kept.
  free(buffer);
  // A file that could not be read is no file without attributes.
  return read || mox_get_error() != MOX_ERROR_SYSTEM_CALL;
}

// ---- writing ----

bool arm_attribute_is_default(const arm_build_attribute* a) {
  // Both the kind bit and a nonzero value are needed. A value stored without its bit counts as
  // default and is not written.
  bool has_integer = (a->kind & ARM_ATTRIBUTE_INTEGER) && a->integer != 0;
  bool has_string =
      (a->kind & ARM_ATTRIBUTE_STRING) && a->string != nullptr && a->string[0] != '\0';
  return !has_integer && !has_string;
}

// The result must match what `arm_write_uleb128` produces: 127 takes one byte, 128 and 300 take
// two, and the largest 32-bit value takes five.
uint32_t arm_uleb128_size(uint32_t value) {
  uint32_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    size++;
  }
  return size;
}

uint8_t* arm_write_uleb128(uint8_t* p, uint32_t value) {
  // Testing at the end makes zero produce one byte. For 300 the loop writes 0x2C with the top bit
  // set, 0xAC, and then 0x02.
  do {
    uint8_t byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    *p++ = byte;
  } while (value != 0);
  return p;
}

uint32_t arm_attribute_size(uint32_t tag, const arm_build_attribute* a) {
  if (arm_attribute_is_default(a)) return 0;
  // This must count exactly what `arm_write_attribute` writes. Tag 6 with integer 10 takes 2
  // bytes; tag 5 with the string "7-A" takes 1 + 4 = 5.
  uint32_t size = arm_uleb128_size(tag);
  if (a->kind & ARM_ATTRIBUTE_INTEGER) size += arm_uleb128_size(a->integer);
  if (a->kind & ARM_ATTRIBUTE_STRING) {
    size += static_cast<uint32_t>(strlen(a->string != nullptr ? a->string : "")) + 1;
  }
  return size;
}

uint8_t* arm_write_attribute(uint8_t* p, uint32_t tag, const arm_build_attribute* a) {
  if (arm_attribute_is_default(a)) return p;
  p = arm_write_uleb128(p, tag);
  // The integer goes before the string when both are present, as `parse_scope` expects for tag 32.
  if (a->kind & ARM_ATTRIBUTE_INTEGER) p = arm_write_uleb128(p, a->integer);
  if (a->kind & ARM_ATTRIBUTE_STRING) {
    const char* s = a->string != nullptr ? a->string : "";
    size_t length = strlen(s) + 1;
    memcpy(p, s, length);
    p += length;
  }
  return p;
}

uint32_t elf32_arm_attributes_section_size(mox_descriptor& d) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  // The fixed part: 'A' (1), subsection length (4), "aeabi" with its NUL (6), scope tag (1) and
  // scope length (4). It is returned even when there are no attributes.
  uint32_t size = 16;
  if (ad == nullptr) return size;
  // Slots 0 to 3 are not counted or written. Slot 0 serves as the marker that
  // `elf32_arm_merge_eabi_attributes` sets. The writer must start at the same tag.
  for (uint32_t tag = 4; tag < fixed_count; tag++) {
    size += arm_attribute_size(tag, &ad->fixed_attributes[tag]);
  }
  for (arm_build_attribute_node* p = ad->attribute_list; p != nullptr; p = p->next) {
    size += arm_attribute_size(p->tag, &p->attribute);
  }
  return size;
}

void elf32_arm_write_attributes_section(mox_descriptor& d, uint8_t* buffer, uint32_t size) {
  elf32_arm_file_data* ad = elf32_arm_data(d);
  // Only a buffer of the computed size is written; anything else is a caller's mistake
  // that must not become an overrun.
  if (ad == nullptr || size != elf32_arm_attributes_section_size(d)) {
    MOX_ASSERT(false);
    return;
  }
  uint8_t* p = buffer;
  *p++ = 'A';
  // The subsection spans everything after the 'A'. For a section of 20 bytes this stores 19.
  d.target->header.put_32(size - 1, p);
  p += 4;
  memcpy(p, "aeabi", 6);
  p += 6;
  *p++ = 1;
  // The scope begins after 1 + 4 + 6 = 11 bytes, and its length includes its own tag byte. For 20
  // bytes in total this stores 9.
  d.target->header.put_32(size - 11, p);
  p += 4;
  for (uint32_t tag = 4; tag < fixed_count; tag++) {
    p = arm_write_attribute(p, tag, &ad->fixed_attributes[tag]);
  }
  for (arm_build_attribute_node* n = ad->attribute_list; n != nullptr; n = n->next) {
    p = arm_write_attribute(p, n->tag, &n->attribute);
  }
}

// ---- copying and merging ----

void copy_eabi_attributes(mox_descriptor& input, mox_descriptor& output) {
  elf32_arm_file_data* in = elf32_arm_data(input);
  elf32_arm_file_data* out = elf32_arm_data(output);
  if (in == nullptr || out == nullptr) return;
  // Every fixed slot goes across with its kind bits: a value copied without them would be
  // left out when the output's attributes are written.
  for (uint32_t tag = 0; tag < fixed_count; tag++) {
    const arm_build_attribute& a = in->fixed_attributes[tag];
    arm_build_attribute& b = out->fixed_attributes[tag];
    // The integer is replaced even by zero, while kind bits are only added. The output's string
    // stays when the input has none or an empty one.
    b.integer = a.integer;
    b.kind |= a.kind & ARM_ATTRIBUTE_INTEGER;
    if (a.string != nullptr && a.string[0] != '\0') {
      const char* copy = elf32_arm_copy_attribute_string(output, a.string);
      if (copy != nullptr) {
        b.string = copy;
        b.kind |= ARM_ATTRIBUTE_STRING;
      }
    }
  }
  for (arm_build_attribute_node* p = in->attribute_list; p != nullptr; p = p->next) {
    const arm_build_attribute& a = p->attribute;
    // The exact combination of kind bits selects the function that adds the entry. A listed entry
    // with neither bit is treated as an internal error.
    switch (a.kind) {
      case ARM_ATTRIBUTE_INTEGER: elf32_arm_add_int_attribute(output, p->tag, a.integer); break;
      case ARM_ATTRIBUTE_STRING: elf32_arm_add_string_attribute(output, p->tag, a.string); break;
      case ARM_ATTRIBUTE_INTEGER | ARM_ATTRIBUTE_STRING:
        elf32_arm_add_compat_attribute(output, a.integer, a.string != nullptr ? a.string : "");
        break;
      default: _mox_internal_error(__FILE__, __LINE__, "copy_eabi_attributes");
    }
  }
}

namespace {

// The value with its kind bit, so that a merged value is also written.
void take_integer(arm_build_attribute& out, const arm_build_attribute& in) {
  out.integer = in.integer;
  out.kind |= in.kind & ARM_ATTRIBUTE_INTEGER;
}

// Rank of ABI_PCS_GOT_use and ABI_align8_needed values: 1, then 2, then 0.
int rank_of(uint32_t v) { return v == 1 ? 0 : v == 2 ? 1 : 2; }

bool merge_compat_entries(mox_descriptor& input, mox_descriptor& output) {
  elf32_arm_file_data* in = elf32_arm_data(input);
  elf32_arm_file_data* out = elf32_arm_data(output);
  arm_build_attribute_node* p = in->attribute_list;
  while (p != nullptr && p->tag == compat_tag) {
    const char* name = p->attribute.string != nullptr ? p->attribute.string : "";
    // The input's entries of one name stand together in its sorted list.
    std::vector<arm_build_attribute_node*> theirs;
    // The first pass always takes `p` itself, so `theirs` is never empty and the outer loop moves
    // on.
    for (arm_build_attribute_node* q = p; q != nullptr && q->tag == compat_tag; q = q->next) {
      const char* other = q->attribute.string != nullptr ? q->attribute.string : "";
      if (strcmp(other, name) != 0) break;
      theirs.push_back(q);
    }
    std::vector<arm_build_attribute_node*> ours;
    // These are the output's entries before this group is added. If there were none, `ours` stays
    // empty and the whole input group is added.
    for (arm_build_attribute_node* q = out->attribute_list; q != nullptr && q->tag == compat_tag;
         q = q->next) {
      const char* other = q->attribute.string != nullptr ? q->attribute.string : "";
      if (strcmp(other, name) == 0) ours.push_back(q);
    }
    size_t k = 0;
    for (arm_build_attribute_node* q : theirs) {
      // The position moves before any `continue`, so after the loop `p` is the first node past
      // this group.
      p = q->next;
      uint32_t integer = q->attribute.integer;
      if (integer == 0) continue;
      if (integer == 1) {
        mox_error_handler("ERROR: %B: Must be processed by '%s' toolchain", &input, name);
        return false;
      }
      if (ours.empty()) {
        elf32_arm_add_compat_attribute(output, integer, name);
        continue;
      }
      // Both groups are in ascending integer order and are compared place by place. Input 2, 3
      // against output 2, 4 matches at 2 and fails at 3.
      if (k >= ours.size() || ours[k]->attribute.integer != integer) {
        mox_error_handler("ERROR: %B: Incompatible object tag '%s':%d", &input, name,
                          static_cast<int>(integer));
        return false;
      }
      k++;
    }
  }
  return true;
}

}  // namespace

bool elf32_arm_merge_eabi_attributes(mox_descriptor& input, mox_descriptor& output) {
  elf32_arm_file_data* in_data = elf32_arm_data(input);
  elf32_arm_file_data* out_data = elf32_arm_data(output);
  if (in_data == nullptr || out_data == nullptr) return true;
  arm_build_attribute* in = in_data->fixed_attributes;
  arm_build_attribute* out = out_data->fixed_attributes;
  // The output's tag 0 marks that it holds attributes: the first input is copied whole.
  if (out[0].integer == 0) {
    // The copy must come before the marker is set, because it overwrites slot 0 along with the
    // others.
    copy_eabi_attributes(input, output);
    out[0].integer = 1;
    out[0].kind |= ARM_ATTRIBUTE_INTEGER;
    return true;
  }

  // Tag 28 is settled before the loop because the decision needs the output's tag 23 as it was,
  // and the loop may raise that value.
  if (in[28].integer != out[28].integer) {
    if (out[23].integer == 0) {
      take_integer(out[28], in[28]);
    } else if (in[23].integer != 0) {
      mox_error_handler("ERROR: %B uses VFP register arguments, %B does not", &input, &output);
      return false;
    }
  }
  // Ascending order matters, since some cases read other tags. A false return can leave the output
  // with the lower tags already merged.
  for (uint32_t tag = 4; tag < fixed_count; tag++) {
    arm_build_attribute& o = out[tag];
    const arm_build_attribute& i = in[tag];
    switch (tag) {
      case 4:
      case 5:
        // The strings follow the file with the higher tag 6. The comparison works because tags 4
        // and 5 come before tag 6 is merged.
        if (in[6].integer > out[6].integer && i.string != nullptr) {
          const char* copy = elf32_arm_copy_attribute_string(output, i.string);
          if (copy != nullptr) {
            o.string = copy;
            o.kind |= ARM_ATTRIBUTE_STRING;
          }
        }
        break;
      case 6: case 8: case 9: case 10: case 11: case 12:
      case 19: case 20: case 21: case 22: case 23: case 25: case 27:
        // These tags keep the larger value: input 4 and output 2 give 4.
        if (i.integer > o.integer) take_integer(o, i);
        break;
      case 7:
        // Zero gives way to any value, and a zero input changes nothing. Two different nonzero
        // values cannot be combined.
        if (o.integer == 0) {
          take_integer(o, i);
        } else if (i.integer != 0 && i.integer != o.integer) {
          mox_error_handler("ERROR: %B: Conflicting architecture profiles %c/%c", &input,
                            static_cast<int>(i.integer), static_cast<int>(o.integer));
          return false;
        }
        break;
      case 13:
        if (o.integer == 0) {
          take_integer(o, i);
        } else if (i.integer != 0) {
          mox_error_handler("Warning: %B: Conflicting platform configuration", &input);
        }
        break;
      case 14:
        // The value 3 gives way to the other side, whichever file holds it; any other two values
        // must be equal.
        if (o.integer == 3) {
          take_integer(o, i);
        } else if (i.integer != 3 && i.integer != o.integer) {
          mox_error_handler("ERROR: %B: Conflicting use of R9", &input);
          return false;
        }
        break;
      case 15:
        // `out[14]` already holds the merged value here, so the test covers the input's own tag 14
        // as well as those merged earlier.
        if (i.integer == 2 && out[14].integer != 1 && out[14].integer != 3) {
          mox_error_handler("ERROR: %B: SB relative addressing conflicts with use of R9",
                            &input);
          return false;
        }
        if (i.integer < o.integer) take_integer(o, i);
        break;
      case 16:
        // The smaller value is kept, the opposite of the tags that take the maximum: input 1 and
        // output 2 give 1.
        if (i.integer < o.integer) take_integer(o, i);
        break;
      case 17:
      case 24:
        if (i.integer > 2 || o.integer > 2) {
          take_integer(o, i);
        } else if (rank_of(i.integer) < rank_of(o.integer)) {
          take_integer(o, i);
        }
        break;
      case 18:
        if (o.integer == 0) {
          take_integer(o, i);
        } else if (i.integer != 0 && i.integer != o.integer) {
          mox_error_handler("ERROR: %B: Conflicting definitions of wchar_t", &input);
          return false;
        }
        break;
      case 26:
        // An input value of 0 makes no demand. An output value of 0 or 3 is replaced by what the
        // input holds.
        if (i.integer == 0) break;
        if (o.integer == 0 || o.integer == 3) {
          take_integer(o, i);
        } else if (i.integer != 3 && i.integer != o.integer) {
          mox_error_handler("ERROR: %B: Conflicting enum sizes", &input);
        }
        break;
      case 29:
        if (i.integer != o.integer) {
          mox_error_handler("ERROR: %B uses iWMMXt register arguments, %B does not", &input,
                            &output);
          return false;
        }
        break;
      default:  // 28 was merged first; 30 and 31 keep the output's values
        break;
    }
  }
  if (!merge_compat_entries(input, output)) return false;
  // Apart from tag 32, listed entries of a later input are not added to the output. The first one
  // with bit 7 clear gives a warning and ends the search, so an input causes at most one.
  for (arm_build_attribute_node* p = in_data->attribute_list; p != nullptr; p = p->next) {
    if (p->tag == compat_tag) continue;
    if ((p->tag & 128) == 0) {
      mox_error_handler("Warning: %B: Unknown EABI object attribute %d", &input,
                        static_cast<int>(p->tag));
      break;
    }
  }
  return true;
}

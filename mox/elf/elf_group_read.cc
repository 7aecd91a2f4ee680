// Section groups of a file being read: the first SHF_GROUP member triggers one scan of every
// GROUP header, which keeps each group's raw words and the headers they name, and a map from
// each header to the first group listing it.

#include <cstring>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Group words that lie close together in the file are read together: a file of many groups
// was a seek and a read for each. A run takes the next group when its words begin at most
// `run_gap` bytes after the last ones end (so that no more is read than the headers hold,
// give or take), and spans at most `run_span` bytes.
constexpr uint64_t run_gap = 256;
constexpr uint64_t run_span = 65536;

bool wants_words(const elf_internal_section_header* h) {
  return h->type == SHT_GROUP && h->size >= 8 && h->contents == nullptr;
}

// The file bytes of the run of groups that begins with header `first`, whose words the file
// holds, into `window` (starting at `*start`); false when the read fails.
bool read_run(mox_descriptor& d, uint32_t first, std::vector<uint8_t>& window,
              mox_file_offset* start) {
  const elf_file_data* ed = elf_data(d);
  const elf_internal_section_header* h = ed->section_headers[first];
  const uint64_t begin = static_cast<uint64_t>(h->offset);
  uint64_t end = begin + h->size;
  for (uint32_t j = first + 1; j < ed->section_slot_count; j++) {
    if (elf_index_is_reserved(j)) continue;
    const elf_internal_section_header* g = ed->section_headers[j];
    if (!wants_words(g)) continue;
    const uint64_t offset = static_cast<uint64_t>(g->offset);
    if (g->offset < 0 || offset < end || offset - end > run_gap ||
        offset + g->size - begin > run_span || !elf_range_in_file(d, g->offset, g->size)) {
      break;
    }
    end = offset + g->size;
  }
  window.resize(end - begin);
  *start = h->offset;
  return elf_read_at(d, h->offset, window.data(), end - begin, MOX_ERROR_FILE_TRUNCATED);
}

}  // namespace

bool elf_scan_groups(mox_descriptor& d) {
  elf_file_data* ed = elf_data(d);
  if (ed->group_count != 0) return true;
  uint32_t count = ed->section_slot_count;
  uint32_t header_count = elf_header_of_slot(count);
  uint32_t groups = 0;
  for (uint32_t i = 1; i < count; i++) {
    if (elf_index_is_reserved(i)) continue;
    const elf_internal_section_header* h = ed->section_headers[i];
    if (h->type == SHT_GROUP && h->size >= 8) groups++;
  }
  if (groups == 0) {
    ed->group_count = -1;
    return true;
  }
  ed->groups = static_cast<elf_internal_section_header**>(
      mox_alloc_zeroed_array(&d, groups, sizeof(elf_internal_section_header*)));
  ed->group_members = static_cast<elf_internal_section_header***>(
      mox_alloc_zeroed_array(&d, groups, sizeof(elf_internal_section_header**)));
  ed->group_member_counts =
      static_cast<uint32_t*>(mox_alloc_zeroed_array(&d, groups, sizeof(uint32_t)));
  ed->first_group_of = static_cast<int32_t*>(mox_alloc_array(&d, count, sizeof(int32_t)));
  ed->group_of_header = static_cast<int32_t*>(mox_alloc_array(&d, count, sizeof(int32_t)));
  if (ed->groups == nullptr || ed->group_members == nullptr ||
      ed->group_member_counts == nullptr || ed->first_group_of == nullptr ||
      ed->group_of_header == nullptr) {
    return false;
  }
  for (uint32_t i = 0; i < count; i++) ed->first_group_of[i] = ed->group_of_header[i] = -1;

  int32_t g = 0;
  std::vector<uint8_t> window;  // file bytes from window_start on
  mox_file_offset window_start = 0;
  for (uint32_t i = 1; i < count; i++) {
    if (elf_index_is_reserved(i)) continue;
    elf_internal_section_header* h = ed->section_headers[i];
    if (h->type != SHT_GROUP || h->size < 8) continue;
    if (h->contents == nullptr) {
      if (!elf_range_in_file(d, h->offset, h->size)) {
        mox_set_error(MOX_ERROR_FILE_TRUNCATED);
        return false;
      }
      auto* words = static_cast<uint8_t*>(mox_alloc(&d, h->size));
      if (words == nullptr) return false;
      const bool in_window = h->offset >= window_start &&
                             static_cast<uint64_t>(h->offset - window_start) <= window.size() &&
                             h->size <= window.size() - (h->offset - window_start);
      if (!in_window && !read_run(d, i, window, &window_start)) return false;
      memcpy(words, window.data() + (h->offset - window_start), h->size);
      h->contents = words;
    }
    uint32_t members = h->size / 4 - 1;
    auto** list = static_cast<elf_internal_section_header**>(
        mox_alloc_array(&d, members, sizeof(elf_internal_section_header*)));
    if (list == nullptr) return false;
    bool reported = false;
    for (uint32_t k = members; k-- > 0;) {
      // A member word holds the header's number in the file.
      uint32_t number = d.target->header.get_32(h->contents + 4 + 4 * k);
      uint32_t index = 0;
      if (number < header_count) {
        index = elf_slot_of_header(number);
      } else {
        if (!reported) mox_error_handler("%B: invalid SHT_GROUP entry", &d);
        reported = true;
      }
      list[k] = ed->section_headers[index];
      // Groups are scanned in order, so the first group listing a header keeps it.
      if (index != 0 && ed->first_group_of[index] < 0) ed->first_group_of[index] = g;
    }
    uint32_t flag_word = d.target->header.get_32(h->contents);
    if ((flag_word & GRP_COMDAT) && h->section != nullptr) h->section->flags |= SEC_LINK_ONCE;
    ed->groups[g] = h;
    ed->group_members[g] = list;
    ed->group_member_counts[g] = members;
    ed->group_of_header[i] = g;
    g++;
  }
  ed->group_count = g;
  return true;
}

namespace {

// Entries of the symbol table read at a time for group signatures: enough that groups named
// in table order read a block for many groups, few enough that groups named in no order
// cost little more than a read each.
constexpr uint32_t signature_block = 128;

// Entry `index` (below `total`) of `symtab`, read a block of the table at a time: groups name
// their signatures in the order of the table as a rule, and a read for each group was a seek
// for each group.
bool read_signature(mox_descriptor& d, const elf_internal_section_header* symtab,
                    uint32_t index, uint32_t total, elf_internal_symbol* out) {
  elf_file_data* ed = elf_data(d);
  if (ed->signature_table == symtab && index - ed->signature_first < ed->signature_count) {
    *out = ed->signature_symbols[index - ed->signature_first];
    return true;
  }
  const mox_error_code saved = mox_get_error();
  if (ed->signature_symbols == nullptr) {
    ed->signature_symbols = static_cast<elf_internal_symbol*>(
        mox_alloc_array(&d, signature_block, sizeof(elf_internal_symbol)));
  }
  if (ed->signature_symbols != nullptr) {
    const uint32_t first = index - index % signature_block;
    const uint32_t count = total - first < signature_block ? total - first : signature_block;
    ed->signature_count = 0;
    if (_mox_elf_read_symbols(d, symtab, count, first, ed->signature_symbols) != nullptr) {
      ed->signature_table = symtab;
      ed->signature_first = first;
      ed->signature_count = count;
      *out = ed->signature_symbols[index - first];
      return true;
    }
  }
  // No room for a block, a block the file does not hold whole, or a bad entry beside the
  // one wanted: the entry alone decides, as it would have without the block.
  mox_set_error(saved);
  return _mox_elf_read_symbols(d, symtab, 1, index, out) != nullptr;
}

}  // namespace

const char* elf_group_signature_symbol(mox_descriptor& d, elf_internal_section_header* hdr) {
  elf_file_data* ed = elf_data(d);
  uint32_t link = hdr->link;
  if (link >= ed->section_slot_count || elf_index_is_reserved(link)) return nullptr;
  if (ed->section_headers[link]->type != SHT_SYMTAB) return nullptr;
  if (!_mox_elf_sections_from_header(d, link)) return nullptr;
  elf_internal_section_header* symtab = ed->section_headers[link];
  uint32_t symbol_size = elf_backend_of(d)->class_info->symbol_size;
  const uint32_t total = symtab->size / symbol_size;
  if (hdr->info >= total) return nullptr;
  elf_internal_symbol symbol;
  if (!read_signature(d, symtab, hdr->info, total, &symbol)) return nullptr;
  return _mox_elf_symbol_name(d, symtab, &symbol, nullptr);
}

const char* elf_section_group_name(const mox_section& s) {
  const auto* rec = static_cast<const elf_section_record*>(s.private_data);
  if (rec == nullptr || s.owner == nullptr || s.owner->target == nullptr ||
      s.owner->target->flavour != MOX_FLAVOUR_ELF || rec->next_in_group == nullptr) {
    return nullptr;
  }
  if (rec->this_header.type == SHT_GROUP) return nullptr;
  return rec->group.name;
}

// Sizing the symbol tables of a dynamic link once every dynamic symbol is known: their
// numbering (section symbols, local ones, then global ones), ".gnu.version", ".dynsym",
// the bucket count and size of ".hash", and ".dynstr" made final, with every string
// reference ("dynamic" entries, symbol names, version names) turned into its offset.

#include <cstring>
#include <string>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_string_table.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_dynamic_tags.h"
#include "mox/elf/link/elf_link_dynamic_internal.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

// Bucket counts of ".hash", chosen by the number of hashed names.
constexpr uint32_t elf_dynamic_hash_sizes[] = {1,    3,    17,   37,   67,    97,    131,   197,
                                               263,  521,  1031, 2053, 4099,  8209,  16411, 32771,
                                               0};

// The ELF hash of each dynamic symbol's name, up to any version.
std::vector<uint32_t> elf_link_gather_name_hashes(mox_link_info* info) {
  std::vector<uint32_t> hashes;
  elf_link_walk(info, [&](elf_link_entry* h) {
    // An index of -1 marks a symbol that is not dynamic. Only names in the link table are hashed;
    // section symbols and the table's dynamic_locals take no part in choosing the bucket count.
    if (h->dynamic_index != -1) hashes.push_back(mox_elf_unversioned_name_hash(h->root.root.key));
    return true;
  });
  return hashes;
}

// Gives every dynamic symbol's name its final ".dynstr" offset.
void elf_link_fix_dynstr_offset(mox_link_info* info, elf_link_table* table) {
  elf_link_walk(info, [&](elf_link_entry* h) {
    if (h->dynamic_index != -1) {
      // The index is overwritten by the offset in the same field, so this must run exactly once,
      // after the string table is final. A second run would treat offsets as indexes.
      h->dynstr_index = elf_string_table_offset(table->dynstr, h->dynstr_index);
    }
    return true;
  });
  for (elf_local_dynamic_symbol* e = table->dynamic_locals; e != nullptr; e = e->next) {
    e->symbol.name = elf_string_table_offset(table->dynstr, e->symbol.name);
  }
}

void fix_dynamic_strings(mox_link_info* info, elf_link_table* table) {
  mox_section* dynamic = elf_link_dynobj_section(info, ".dynamic");
  if (dynamic == nullptr || dynamic->contents == nullptr) return;
  mox_descriptor& dynobj = *table->dynobj;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;
  // Every entry is decoded, changed if needed and written back in place, so the section keeps its
  // size and order.
  for (uint64_t at = 0; at + cls->dynamic_entry_size <= dynamic->size;
       at += cls->dynamic_entry_size) {
    elf_internal_dynamic_entry entry;
    cls->swap_dynamic_in(dynobj, dynamic->contents + at, &entry);
    if (elf_dynamic_tag_names_string(entry.tag)) {
      entry.value = elf_string_table_offset(table->dynstr, entry.value);
    } else if (entry.tag == DT_STRSZ) {
      // The string table's size is final only now, so this replaces the zero stored when the tag
      // was appended.
      entry.value = elf_string_table_size(table->dynstr);
    } else {
      continue;
    }
    cls->swap_dynamic_out(dynobj, &entry, dynamic->contents + at);
  }
}

// Appends the DT_NULL that ends ".dynamic" and the spare ones after it.
bool end_dynamic(mox_link_info* info, uint32_t spare) {
  // Appends one more entry than `spare`: 0 gives the single terminator, 5 gives six. The 64-bit
  // counter keeps the loop finite even for the largest 32-bit value of `spare`.
  for (uint64_t i = 0; i <= spare; i++) {
    if (!_mox_elf_link_append_dt_entry(info, DT_NULL, 0)) return false;
  }
  return true;
}

}  // namespace

bool elf_link_allocate_contents(mox_descriptor& dynobj, mox_section* s, uint64_t size) {
  // Section sizes are kept to 32 bits; checking before the cast below stops a larger size from
  // being cut short.
  if (size > 0xffffffffu) {
    mox_set_error(MOX_ERROR_FILE_TOO_BIG);
    return false;
  }
  s->size = static_cast<mox_size>(size);
  // An empty section still gets one byte, so that null contents mean a failed allocation and
  // nothing else.
  s->contents = static_cast<uint8_t*>(mox_alloc_zeroed(&dynobj, size == 0 ? 1 : size));
  return s->contents != nullptr;
}

uint32_t elf_link_bucket_count(const std::vector<uint32_t>& hashes, bool optimize,
                               uint32_t word_size) {
  const uint64_t n = hashes.size();
  if (!optimize) {
    uint32_t best = elf_dynamic_hash_sizes[0];
    // Takes the largest listed count that does not exceed n: 20 names give 17, 37 names give 37,
    // and no names give 1. From 32771 names on the result stays at 32771, since the closing 0 ends
    // the loop.
    for (size_t i = 0; elf_dynamic_hash_sizes[i] != 0; i++) {
      best = elf_dynamic_hash_sizes[i];
      if (n < elf_dynamic_hash_sizes[i + 1]) break;
    }
    return best;
  }
  using wide = unsigned __int128;
  // The search covers sizes from n/4 up to but not including 2n. For 10 names it tries 2 to 19,
  // and 20 is only the starting value of the answer.
  const uint64_t minimum = n / 4 == 0 ? 1 : n / 4;
  const uint64_t maximum = 2 * n;
  // An empty table still needs one bucket: its readers take the hash modulo the count.
  uint64_t best = maximum == 0 ? 1 : maximum;
  wide best_cost = ~static_cast<wide>(0);
  std::vector<uint32_t> counts;
  for (uint64_t size = minimum; size < maximum; size++) {
    // Larger tables are penalised by how many 4096-byte blocks their buckets span: with 4-byte
    // words, 1000 buckets give a factor of 1 and 1024 give 2. It enters the cost squared. The
    // 128-bit type leaves room for these products.
    const wide factor = size / (4096 / word_size) + 1;
    // Every sum of squared chain lengths is at least n: no larger size can cost less.
    if ((static_cast<wide>(word_size) * (n + 2) + n) * factor * factor >= best_cost) break;
    counts.assign(size, 0);
    for (uint32_t hash : hashes) counts[hash % size]++;
    wide cost = static_cast<wide>(word_size) * (n + 2);
    // Squared chain lengths favour an even spread. For hashes 0, 1 and 2 with 4-byte words the
    // fixed part is 20: one bucket costs 29, two cost 25 and three cost 23. At four the lower
    // bound is already 23, so the loop stops and 3 is chosen.
    for (uint32_t c : counts) cost += static_cast<wide>(c) * c;
    cost *= factor * factor;
    // The strict comparison keeps the smaller table when two sizes cost the same.
    if (cost < best_cost) {
      best_cost = cost;
      best = size;
    }
  }
  return static_cast<uint32_t>(best);
}

namespace {

struct dynamic_numbering {
  uint32_t total;     // with the null symbol
  uint32_t sections;  // section symbols
  uint32_t locals;    // every symbol before the first global one, the null one excluded
};

dynamic_numbering number_dynamic_symbols(mox_descriptor& output, mox_link_info* info,
                                         elf_link_table* table) {
  // Incremented before each use, so the first symbol gets index 1 and index 0 is left to the null
  // symbol. Three section symbols, two local ones and five global ones get 1 to 3, 4 to 5 and 6 to
  // 10, which makes `locals` 5 and `total` 11.
  uint32_t count = 0;
  dynamic_numbering result{};
  // Section symbols serve relocations against sections whose addresses are unknown until load
  // time, so an output with fixed addresses needs none.
  if (elf_link_is_position_independent(info)) {
    const elf_backend_record* back_end = elf_backend_of(output);
    for (mox_section* o = output.first_section; o != nullptr; o = o->next) {
      elf_section_record* rec = elf_section_data(o);
      if (rec == nullptr) continue;
      bool skip = !(o->flags & SEC_ALLOC) || (o->flags & SEC_EXCLUDE) ||
                  (back_end->skip_section_dynsym_hook != nullptr &&
                   back_end->skip_section_dynsym_hook(output, info, *o));
      // Index 0 stands for no section symbol, as no real one can have that number.
      rec->dynamic_index = skip ? 0 : static_cast<int32_t>(++count);
    }
  }
  result.sections = count;
  // ELF requires local symbols before global ones, so the link table is walked twice, first for
  // the forced-local entries and then for the others. Every dynamic entry is renumbered from
  // scratch, so the whole function may be run again when the set of symbols changes.
  elf_link_walk(info, [&](elf_link_entry* h) {
    if (h->forced_local && h->dynamic_index != -1) h->dynamic_index = ++count;
    return true;
  });
  for (elf_local_dynamic_symbol* e = table->dynamic_locals; e != nullptr; e = e->next) {
    e->dynamic_index = ++count;
  }
  result.locals = count;
  elf_link_walk(info, [&](elf_link_entry* h) {
    if (!h->forced_local && h->dynamic_index != -1) h->dynamic_index = ++count;
    return true;
  });
  // The null symbol is counted only if there is some other symbol; an empty table stays at 0.
  if (count != 0) count++;
  table->dynamic_symbol_count = count;
  result.total = count;
  return result;
}

}  // namespace

uint32_t _mox_elf_link_number_dynamic_symbols(mox_descriptor& output, mox_link_info* info,
                                              uint32_t* section_symbol_count) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr) {
    if (section_symbol_count != nullptr) *section_symbol_count = 0;
    return 0;
  }
  dynamic_numbering numbering = number_dynamic_symbols(output, info, table);
  if (section_symbol_count != nullptr) *section_symbol_count = numbering.sections;
  return numbering.total;
}

bool mox_elf_size_dynsym_hash_dynstr(mox_descriptor* output, mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  if (table == nullptr || output == nullptr) {
    mox_set_error(MOX_ERROR_WRONG_FORMAT);
    return false;
  }
  // A link without dynamic sections has nothing to size, and that is a success.
  if (!table->dynamic_sections_created) return true;
  mox_descriptor& dynobj = *table->dynobj;
  const elf_class_info* cls = elf_backend_of(dynobj)->class_info;

  // 1.
  const dynamic_numbering numbering = number_dynamic_symbols(*output, info, table);
  const uint32_t count = numbering.total;
  mox_section* versym = mox_get_section_by_name(&dynobj, ".gnu.version");
  if (versym != nullptr && !(versym->flags & SEC_EXCLUDE)) {
    // One two-byte version index for each symbol, the null one included, so the table runs
    // parallel to ".dynsym".
    if (!elf_link_allocate_contents(dynobj, versym, static_cast<uint64_t>(count) * 2) ||
        !_mox_elf_link_append_dt_entry(info, DT_VERSYM, 0)) {
      return false;
    }
  }
  mox_section* dynsym = mox_get_section_by_name(&dynobj, ".dynsym");
  if (dynsym == nullptr) {
    MOX_ASSERT(false);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  // Zeroed: entry 0 and the section symbols' entries are filled in by the final link.
  if (!elf_link_allocate_contents(dynobj, dynsym, static_cast<uint64_t>(count) * cls->symbol_size)) {
    return false;
  }
  // Local symbols come first; the first global one follows them.
  if (dynsym->output_section != nullptr && !mox_is_absolute_section(dynsym->output_section)) {
    // The null symbol is local too but is left out of `locals`, hence the added 1. With five
    // symbols before the first global one, the value is 6, which is that symbol's index.
    elf_section_data(dynsym->output_section)->this_header.info = numbering.locals + 1;
  }

  // 2-3.
  std::vector<uint32_t> hashes = elf_link_gather_name_hashes(info);
  const uint32_t word_size = cls->address_bits / 8;
  const uint32_t buckets =
      elf_link_bucket_count(hashes, table->settings.optimize_hash, word_size == 0 ? 4 : word_size);
  table->bucket_count = buckets;
  mox_section* hash = mox_get_section_by_name(&dynobj, ".hash");
  if (hash == nullptr) {
    MOX_ASSERT(false);
    mox_set_error(MOX_ERROR_BAD_VALUE);
    return false;
  }
  const uint32_t entry = cls->hash_entry_size;
  if (entry != 1 && entry != 2 && entry != 4 && entry != 8) {
    _mox_internal_error(__FILE__, __LINE__, "mox_elf_size_dynsym_hash_dynstr");
  }
  // The table holds two header words, the buckets, and one chain word for each symbol including
  // the null one. With 17 buckets, 21 symbols and 4-byte entries that is 40 words, or 160 bytes.
  // Only the two header words are written here.
  if (!elf_link_allocate_contents(dynobj, hash, (2ull + buckets + count) * entry)) return false;
  // The header words are written in the output's byte order and at the width of the entry size
  // checked above.
  const mox_swap_set& swaps = output->target->data;
  switch (entry) {
    case 1:
      hash->contents[0] = static_cast<uint8_t>(buckets);
      hash->contents[1] = static_cast<uint8_t>(count);
      break;
    case 2:
      swaps.put_16(buckets, hash->contents);
      swaps.put_16(count, hash->contents + 2);
      break;
    case 4:
      swaps.put_32(buckets, hash->contents);
      swaps.put_32(count, hash->contents + 4);
      break;
    default:
      swaps.put_64(buckets, hash->contents);
      swaps.put_64(count, hash->contents + 8);
      break;
  }

  // 4-5.
  if (table->dynstr == nullptr) {
    table->dynstr = elf_string_table_create();
    if (table->dynstr == nullptr) return false;
  }
  // No string may be added after this point. Offsets can be asked for only now, so the three
  // passes below must follow it, and each of them turns a different set of indexes into offsets.
  elf_string_table_finalize(table->dynstr);
  fix_dynamic_strings(info, table);
  elf_link_fix_dynstr_offset(info, table);
  elf_link_fix_version_names(info);
  mox_section* dynstr = mox_get_section_by_name(&dynobj, ".dynstr");
  if (dynstr != nullptr) dynstr->size = elf_string_table_size(table->dynstr);
  // Comes last, since DT_NULL ends the list for its readers and an ordinary entry appended after
  // it would not be seen.
  return end_dynamic(info, table->settings.spare_dynamic_tags);
}

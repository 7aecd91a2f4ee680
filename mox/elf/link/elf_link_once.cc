// Duplicate link-once and COMDAT group sections in an ELF link: the first copy of each key
// stays, later copies (a whole group at a time) go to the absolute section and remember the
// kept one, with the warnings their duplicate kind asks for. A lone link-once section and a
// one-member group with the same symbols count as copies of each other.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mox/descriptor.h"
#include "mox/elf/elf_class.h"
#include "mox/elf/elf_sections.h"
#include "mox/elf/elf_symbols.h"
#include "mox/elf/link/elf_link_internal.h"
#include "mox/error.h"
#include "mox/link/final_link.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

constexpr char linkonce_prefix[] = ".gnu.linkonce.";

const char* key_of(const char* name) {
  const size_t prefix = sizeof linkonce_prefix - 1;
  if (strncmp(name, linkonce_prefix, prefix) != 0) return name;
  const char* dot = strchr(name + prefix, '.');
  return dot != nullptr ? dot + 1 : name;
}

bool is_group_member(const mox_section* s) {
  const elf_section_record* rec = elf_section_data(s);
  return rec != nullptr && rec->group_section != nullptr;
}

mox_section* first_member(const mox_section* group) {
  const elf_section_record* rec = elf_section_data(group);
  return rec != nullptr ? rec->next_in_group : nullptr;
}

// Whether a group has exactly one member.
bool single_member(const mox_section* group) {
  mox_section* first = first_member(group);
  return first != nullptr && elf_section_data(first)->next_in_group == first;
}

void discard(mox_section* s, mox_section* kept) {
  s->output_section = mox_absolute_section();
  s->kept_section = kept;
}

void discard_group(mox_section* group, mox_section* kept) {
  discard(group, kept);
  elf_walk_group_members(first_member(group), [kept](mox_section* s) {
    discard(s, kept);
    return true;
  });
}

bool read_whole(mox_section* s, std::vector<uint8_t>& out) {
  if (!_mox_section_read_fits_file(s->owner, s)) return false;
  out.resize(s->size);
  return s->size == 0 || mox_get_section_contents(s->owner, s, out.data(), 0, s->size);
}

// The warnings of a duplicate's kind; the duplicate goes whatever they say.
void report_duplicate(mox_section* kept, mox_section* duplicate) {
  mox_descriptor* d = duplicate->owner;
  switch (duplicate->flags & SEC_ONCE_KIND_MASK) {
    case 0: break;
    case SEC_ONCE_WARN_DUPLICATE:
      mox_error_handler("%B: ignoring duplicate section `%A'", d, duplicate);
      break;
    case SEC_ONCE_WARN_SIZE:
      if (kept->size != duplicate->size) {
        mox_error_handler("%B: duplicate section `%A' has different size", d, duplicate);
      }
      break;
    default:
      if (kept->size != duplicate->size) {
        mox_error_handler("%B: duplicate section `%A' has different size", d, duplicate);
      } else if (duplicate->size != 0) {
        std::vector<uint8_t> a, b;
        if (!read_whole(duplicate, a)) {
          mox_error_handler("%B: warning: could not read contents of section `%A'", d,
                            duplicate);
        } else if (!read_whole(kept, b)) {
          mox_error_handler("%B: warning: could not read contents of section `%A'", kept->owner,
                            kept);
        } else if (a != b) {
          mox_error_handler("%B: warning: duplicate section `%A' has different contents", d,
                            duplicate);
        }
      }
      break;
  }
}

// The symbols of a file's table, sorted for comparing the symbols of one section.
struct symbol_run {
  std::vector<std::pair<std::string, elf_internal_symbol>> symbols;
};

bool symbols_of_section(mox_section* s, symbol_run* out) {
  mox_descriptor& d = *s->owner;
  elf_file_data* ed = elf_data(d);
  uint32_t index = elf_section_data(s)->this_index;
  if (index == 0 || ed->symtab_index == 0) return false;
  const elf_class_info* cls = elf_backend_of(d)->class_info;
  uint32_t count = ed->symtab_header.size / cls->symbol_size;
  if (count == 0 || !elf_range_in_file(d, ed->symtab_header.offset, ed->symtab_header.size)) {
    return false;
  }
  std::vector<elf_internal_symbol> all(count);
  if (_mox_elf_read_symbols(d, &ed->symtab_header, count, 0, all.data()) == nullptr) return false;
  for (const elf_internal_symbol& symbol : all) {
    if (symbol.section_index != index) continue;
    const char* name = _mox_elf_symbol_name(d, &ed->symtab_header, &symbol, nullptr);
    out->symbols.emplace_back(name != nullptr ? name : "", symbol);
  }
  if (out->symbols.empty()) return false;
  // By binding within the section (as the table order of a sorted table would give), then
  // by name, so that the runs of two files can be compared pair by pair.
  std::stable_sort(out->symbols.begin(), out->symbols.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  return true;
}

}  // namespace

bool _mox_elf_same_group_symbols(mox_section* a, mox_section* b) {
  const size_t prefix = 13;  // ".gnu.linkonce"
  if (strncmp(a->name, ".gnu.linkonce", prefix) == 0 &&
      strncmp(b->name, ".gnu.linkonce", prefix) == 0) {
    // From the fifteenth character on, or from the end of a shorter name.
    size_t la = strlen(a->name), lb = strlen(b->name);
    return strcmp(a->name + std::min<size_t>(14, la), b->name + std::min<size_t>(14, lb)) == 0;
  }
  if (!elf_link_is_elf_input(a->owner) || !elf_link_is_elf_input(b->owner)) return false;
  const elf_section_record* ra = elf_section_data(a);
  const elf_section_record* rb = elf_section_data(b);
  if (ra->this_header.type != rb->this_header.type) return false;
  if ((ra->this_header.flags & SHF_GROUP) && (rb->this_header.flags & SHF_GROUP)) {
    const char* ga = ra->group.name;
    const char* gb = rb->group.name;
    if (ga == nullptr || gb == nullptr || strcmp(ga, gb) != 0) return false;
  }
  symbol_run run_a, run_b;
  if (!symbols_of_section(a, &run_a) || !symbols_of_section(b, &run_b)) return false;
  if (run_a.symbols.size() != run_b.symbols.size()) return false;
  for (size_t i = 0; i < run_a.symbols.size(); i++) {
    const auto& x = run_a.symbols[i];
    const auto& y = run_b.symbols[i];
    if (x.first != y.first || x.second.info != y.second.info || x.second.other != y.second.other) {
      return false;
    }
  }
  return true;
}

mox_section* _mox_elf_kept_section(mox_section* s) {
  mox_section* kept = s->kept_section;
  if (kept == nullptr) return nullptr;
  if (is_group_member(s)) {
    // The kept group's member with the same symbols.
    mox_section* match = nullptr;
    elf_walk_group_members(first_member(kept), [s, &match](mox_section* member) {
      if (_mox_elf_same_group_symbols(member, s)) match = member;
      return match == nullptr;
    });
    kept = match;
  }
  if (kept != nullptr && kept->size != s->size) kept = nullptr;
  return kept;
}

void _mox_elf_section_already_linked(mox_descriptor&, mox_section& s) {
  if (elf_link_section_discarded(&s) || s.private_data == nullptr) return;
  mox_section* sec = &s;
  // A group is handled once, through its first member; the group section stands for it.
  if (s.flags & SEC_GROUP) return;
  if (is_group_member(&s)) {
    mox_section* group = elf_section_data(&s)->group_section;
    if (first_member(group) != &s || !(group->flags & SEC_LINK_ONCE)) return;
    if (elf_link_section_discarded(group)) return;
    sec = group;
  } else if (!(s.flags & SEC_LINK_ONCE)) {
    return;
  }
  const bool group = (sec->flags & SEC_GROUP) != 0;

  // Without memory for the table the section is simply kept: a duplicate costs space, not
  // correctness.
  mox_already_linked_entry* entry = mox_already_linked_table_lookup(key_of(sec->name));
  if (entry == nullptr) return;

  for (mox_already_linked_node* node = entry->first; node != nullptr; node = node->next) {
    mox_section* kept = node->section;
    if (kept == sec) return;
    if (strcmp(kept->name, sec->name) != 0 || ((kept->flags & SEC_GROUP) != 0) != group) {
      continue;
    }
    report_duplicate(kept, sec);
    if (group) {
      discard_group(sec, kept);
    } else {
      discard(sec, kept);
    }
    return;
  }

  if (group) {
    // A one-member group stands down before a lone link-once section of the same symbols.
    mox_section* first = first_member(sec);
    if (first != nullptr && single_member(sec)) {
      for (mox_already_linked_node* node = entry->first; node != nullptr; node = node->next) {
        mox_section* kept = node->section;
        if ((kept->flags & SEC_GROUP) == 0 && _mox_elf_same_group_symbols(kept, first)) {
          discard(first, kept);
          sec->output_section = mox_absolute_section();
          break;
        }
      }
    }
  } else {
    for (mox_already_linked_node* node = entry->first; node != nullptr; node = node->next) {
      mox_section* kept = node->section;
      if (!(kept->flags & SEC_GROUP) || !single_member(kept)) continue;
      mox_section* first = first_member(kept);
      if (_mox_elf_same_group_symbols(first, sec)) {
        discard(sec, first);
        break;
      }
    }
  }
  mox_already_linked_table_insert(entry, sec);
}

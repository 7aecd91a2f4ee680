// The stabs writer's names: typedefs, tags, constants and variables, and the checks that
// refuse a name no stab can carry, one the reader would end early or read as another.
#include <cstdio>
#include <cstring>
#include <string>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "questry/common/messages.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"
#include "questry/debug/stabs_write_internal.h"

bool stab_refuse_name(stab_writer_state& info, const char* what, const char* name) {
  nonfatal_message("%s: cannot write the %s `%s' as a stab", info.abfd->file_name, what, name);
  return false;
}

// A name ends at a delimiter of the grammar (a field name at ':', a physical name at ';'): one
// that holds its delimiter cannot be written so that it reads back.
bool stab_writable_name(stab_writer_state& info, const char* what, const char* name,
                        char delimiter) {
  return std::strchr(name, delimiter) == nullptr || stab_refuse_name(info, what, name);
}

// A cross reference "x", the kind letter, the tag and ':'. The reader must find the same tag in
// it, also where a ':' follows (the type of a static member or a method); a tag it would read
// otherwise cannot be written.
bool stab_cross_reference(stab_writer_state& info, char kind, const char* tag, std::string* text) {
  std::string name = tag != nullptr ? tag : "";
  for (const char* after : {":", "::"}) {
    std::string probe = name + after;
    if (stab_cross_reference_end(probe.c_str()) != probe.c_str() + name.size())
      return stab_refuse_name(info, "tag", name.c_str());
  }
  *text = std::string("x") + kind + name + ":";
  return true;
}

namespace {

// Whether a type text is one cross reference ("x", the kind letter, the tag and ':'), and the
// tag it names.
bool cross_referenced_tag(const std::string& text, std::string* tag) {
  if (text.size() < 3 || text[0] != 'x' || text.back() != ':') return false;
  *tag = text.substr(2, text.size() - 3);
  return true;
}

// Defines a number that references took before a name's stab as the type `text` stands for,
// in a typedef without a name.
bool define_reserved_number(stab_writer_state& info, long reserved, const std::string& text) {
  return reserved == 0 ||
         stab_emit_symbol(info, N_LSYM, 0, 0, (":t" + stab_decimal(reserved) + "=" + text).c_str());
}

// The reader takes a range from 0 to -1 that a typedef named "long long int" or "long long
// unsigned int" defines for an 8-byte integer: a 4-byte unsigned integer first met in such a
// typedef is defined in a typedef without a name, which the named one then refers to.
bool definition_reads_by_name(const stab_writer_state& info, const char* name, long index,
                              bool definition) {
  return definition && index > 0 && index == info.unsigned_integer_types[3] &&
         (std::strcmp(name, "long long int") == 0 ||
          std::strcmp(name, "long long unsigned int") == 0);
}

}  // namespace

bool stab_define_typedef(void* p, const char* name) {
  stab_writer_state& info = stab_state(p);
  // A typedef met inside its own definition took a number there, which is the typedef's. Its
  // type takes a number of its own, which it would otherwise read as its own number (a range
  // over the typedef would read as a range over itself).
  long reserved = stab_take_reserved_number(info.reserved_typedef_numbers, name);
  if (reserved != 0) {
    stab_note(info, reserved).later_typedef = false;
    stab_number_top_type(info);
  }
  unsigned size = stab_top_type(info).size;
  long index = stab_top_type(info).index;
  bool definition = stab_top_type(info).definition;
  std::string s = stab_pop_type(info);
  if (reserved == 0 && definition_reads_by_name(info, name, index, definition)) {
    if (!stab_emit_file_name(info, N_LSYM, 0, (":t" + s).c_str())) return false;
    s = stab_decimal(index);
    definition = false;
  }
  // The reader names a builtin type number itself at its first use. A typedef of that name of
  // the builtin is that name, which the output's first use of the number gives again: written
  // as a typedef, it would read back as a typedef of the builtin's name, one more each
  // conversion. References to the typedef use the builtin's number.
  const char* builtin_name = index < 0 ? stab_builtin_type_name(index) : nullptr;
  if (builtin_name != nullptr && std::strcmp(builtin_name, name) == 0) {
    info.typedef_numbers[name] = {index, size};
    return define_reserved_number(info, reserved, s);
  }
  // A typedef that defines a number takes it over, unless a reference has named it already
  // (a struct's own number inside its body): it then gets a number of its own.
  bool referenced = definition && stab_facts(info, index).referenced_struct;
  // So does one whose type is a typedef still to come (typedefs that stand for each other in
  // a circle): over that typedef's number it would stand for that typedef, and that one's
  // stab, whose type is this one, would define the number as itself, which reads as void.
  bool later_typedef = !definition && stab_facts(info, index).later_typedef;
  std::string text;
  if (index > 0 && reserved == 0 && !referenced && !later_typedef) {
    text = std::string(name) + ":t" + s;
    if (definition) stab_note(info, index).typedef_owned = true;
  } else {
    index = reserved != 0 ? reserved : info.type_index++;
    text = std::string(name) + ":t" + stab_decimal(index) + "=" + s;
  }
  auto fresh = static_cast<uint32_t>(info.typedefs.size());
  uint32_t position = info.typedef_positions.find_or_add(
      stab_text_hash(name), fresh,
      [&info, name](uint32_t i) { return std::strcmp(info.typedefs[i].name, name) == 0; });
  if (position == fresh) info.typedefs.push_back({name, 0, 0, nullptr});
  stab_typedef_entry* e = &info.typedefs[position];
  // The same name for the same number again in a file of the same name says nothing new:
  // the output is one unit, in which files of one name are one file. Such repeats come from
  // the names the reader gives builtin types at their first use, and from files of one name
  // in several units; written, each conversion of the output would add one more, or the
  // next leave them out. A number references reserved for the typedef is defined by no stab
  // before this one, which is never a repeat.
  bool repeat = reserved == 0 && e->index == index && e->source != nullptr &&
                info.source_filename != nullptr &&
                std::strcmp(e->source, info.source_filename) == 0 && s == stab_decimal(index);
  e->index = index;
  e->size = size;
  e->source = info.source_filename;
  info.typedef_numbers[name] = {index, size};
  return repeat || stab_emit_file_name(info, N_LSYM, 0, text.c_str());
}

long stab_take_reserved_number(std::unordered_map<const char*, long>& reserved,
                               const char* name) {
  auto found = reserved.find(name);
  if (found == reserved.end()) return 0;
  long index = found->second;
  reserved.erase(found);
  return index;
}

long stab_reserve_number(stab_writer_state& info, std::unordered_map<const char*, long>& reserved,
                         const char* name) {
  long& index = reserved[name];
  if (index == 0) index = info.type_index++;
  return index;
}

// A tag never defined stands for its cross reference, which the reader resolves when the
// reading ends and then records as a tag, newest first, in the file it reads last. Defined at
// the end of the output in the reverse order of the tags, after the file they were met in,
// the numbers of such tags read back as those tags in their order and file.
bool stab_define_undefined_tag_numbers(stab_writer_state& info) {
  if (info.undefined_tag_numbers.empty()) return true;
  const char* file = info.undefined_tags_file;
  if (file != nullptr &&
      (info.lineno_filename == nullptr || std::strcmp(file, info.lineno_filename) != 0)) {
    if (!stab_emit_file_symbol(info, N_SOL, 0, file)) return false;
    info.lineno_filename = file;
  }
  for (auto it = info.undefined_tag_numbers.rbegin(); it != info.undefined_tag_numbers.rend();
       ++it)
    if (!define_reserved_number(info, it->first, it->second)) return false;
  return true;
}

bool stab_define_tag(void* p, const char* tag) {
  stab_writer_state& info = stab_state(p);
  long reserved = stab_take_reserved_number(info.reserved_tag_numbers, tag);
  stab_type_stack_entry& top = stab_top_type(info);
  // A tag never defined is only ever referred to: "TAG:TxsTAG:" would read back as a tag
  // defined as a reference to itself, one more each time the output is converted again. The
  // number references take for it, before this and after, stands for the cross reference.
  std::string referenced;
  if (cross_referenced_tag(top.string, &referenced) && referenced == tag) {
    if (reserved == 0) reserved = info.type_index++;
    info.tag_numbers[tag] = {reserved, 0};
    info.undefined_tag_positions[reserved] = info.undefined_tag_numbers.size();
    info.undefined_tag_numbers.emplace_back(reserved, stab_pop_type(info));
    info.undefined_tags_file = info.source_filename;
    return true;
  }
  // A tag over a tag of its name never defined is written over that tag's cross reference,
  // which the reader leaves open, as it leaves the other's, and resolves to that tag when the
  // reading ends; the number it defines there stands for this tag. Over the other tag's
  // number, it would read as a tag over the type the cross reference then finds: itself, a
  // circle.
  // So is one over such a tag whose own stab comes later.
  const std::string* cross_reference = nullptr;
  auto undefined = info.undefined_tag_positions.find(top.index);
  if (undefined != info.undefined_tag_positions.end()) {
    cross_reference = &info.undefined_tag_numbers[undefined->second].second;
  } else {
    auto later = info.undefined_tag_references.find(top.index);
    if (later != info.undefined_tag_references.end()) cross_reference = &later->second;
  }
  if (!top.definition && cross_reference != nullptr &&
      cross_referenced_tag(*cross_reference, &referenced) && referenced == tag) {
    std::string text = std::string(tag) + ":T";
    stab_pop_type(info);
    long index = reserved != 0 ? reserved : info.type_index++;
    info.tag_numbers[tag] = {index, 0};
    // The reader holds this tag under the number: another tag over it would be a second tag.
    stab_note(info, index).tagged = tag;
    return stab_emit_file_name(
        info, N_LSYM, 0, (text + stab_decimal(index) + "=" + *cross_reference).c_str());
  }
  // The tag a number reads back as: the one whose stab defined it, one that named it before
  // its definition, or the tag whose stab is to define it. A number that a tag never defined
  // took stands for its cross reference, defined at the output's end and resolved only when
  // the reading ends: a tag over it reads back as a tag over that, whatever the file order.
  const stab_number_facts facts = stab_facts(info, top.index);
  bool later_tag = facts.taggable || info.undefined_tag_references.count(top.index) == 0;
  const char* other = facts.tagged != nullptr                ? facts.tagged
                      : facts.tag_before_definition != nullptr ? facts.tag_before_definition
                      : later_tag                             ? facts.referenced_tag
                                                              : nullptr;
  // A second tag on a type that another tag names reads back as no type at all ("extra tag
  // attempted").
  if (!top.definition && other != nullptr && std::strcmp(other, tag) != 0)
    return stab_refuse_name(info, "tag", tag);
  // The reader takes a tag over a tag of its name for that tag, recording nothing: the stab is
  // left out, as the next conversion would leave it out, and references to the tag name the
  // number. So is a tag over a tag of its name written after it, which its stab would
  // otherwise read back as a tag over. The tag's own repeat after its enumeration stays.
  const char* later = facts.referenced_tag;
  bool over_own_name = other != nullptr   ? std::strcmp(other, tag) == 0
                       : later != nullptr ? std::strcmp(later, tag) == 0
                                          : false;
  const stab_name_number* own = info.tag_numbers.find(tag);
  if (!top.definition && over_own_name && (own == nullptr || own->index != top.index)) {
    long index = top.index;
    info.tag_numbers[tag] = {index, top.size};
    stab_pop_type(info);
    return define_reserved_number(info, reserved, stab_decimal(index));
  }
  // Only a struct's or an enumeration's number is the tag's own. Any other type (void, an
  // integer, a pointer that other types share) is given a number for the tag, so that the
  // tagged type the reader holds under it stands for nothing else.
  if (!facts.taggable) {
    stab_define_top_type(info, reserved);
    reserved = 0;
  }
  long index = stab_top_type(info).index;
  unsigned size = stab_top_type(info).size;
  bool definition = stab_top_type(info).definition;
  std::string s = stab_pop_type(info);
  if (definition) {
    // A tag that named the number before its definition reads back as the type's tag, and
    // this one as the second ("extra tag attempted") once the definition comes first.
    stab_number_facts& noted = stab_note(info, index);
    if (noted.tag_before_definition != nullptr &&
        std::strcmp(noted.tag_before_definition, tag) != 0)
      return stab_refuse_name(info, "tag", tag);
    noted.tagged = tag;
  } else if (other == nullptr) {
    stab_number_facts& noted = stab_note(info, index);
    if (noted.tag_before_definition == nullptr) noted.tag_before_definition = tag;
  }
  // The number reads back as this tag where the stab defines it, or where this tag's
  // enumeration defined it: references to the tag then name the number.
  const char* defined = stab_facts(info, index).tagged;
  if (defined != nullptr && std::strcmp(defined, tag) == 0) info.tag_numbers[tag] = {index, size};
  return stab_emit_file_name(info, N_LSYM, 0, (std::string(tag) + ":T" + s).c_str()) &&
         define_reserved_number(info, reserved, stab_decimal(index));
}

bool stab_int_constant(void* p, const char* name, mox_vma val) {
  return stab_place_constant(stab_state(p), std::string(name) + ":c=i" + stab_decimal(val));
}

bool stab_float_constant(void* p, const char* name, double val) {
  // The "r" form, which the stabs reader takes, so that the output converts again.
  char value[64];
  std::snprintf(value, sizeof value, "%g", val);
  return stab_place_constant(stab_state(p), std::string(name) + ":c=r" + value);
}

bool stab_typed_constant(void* p, const char* name, mox_vma val) {
  stab_writer_state& info = stab_state(p);
  std::string s = stab_pop_type(info);
  return stab_place_constant(info, std::string(name) + ":c=e" + s + "," + stab_decimal(val));
}

bool stab_variable(void* p, const char* name, debug_var_kind kind, mox_vma val) {
  stab_writer_state& info = stab_state(p);
  std::string s = stab_pop_type(info);
  int stab_type;
  const char* letter;
  switch (kind) {
    case DEBUG_GLOBAL: stab_type = N_GSYM; letter = "G"; break;
    case DEBUG_STATIC: stab_type = N_STSYM; letter = "S"; break;
    case DEBUG_LOCAL_STATIC: stab_type = N_STSYM; letter = "V"; break;
    case DEBUG_LOCAL:
      stab_type = N_LSYM;
      letter = "";
      // Without a letter the type must start with a number.
      if (s.empty() || s[0] < '0' || s[0] > '9') s = stab_decimal(info.type_index++) + "=" + s;
      break;
    case DEBUG_REGISTER: stab_type = N_RSYM; letter = "r"; break;
    default: MOX_ABORT();
  }
  // Globals and statics go into the file's names wherever they stand.
  bool file_namespace = kind == DEBUG_GLOBAL || kind == DEBUG_STATIC;
  return stab_place_variable(info, stab_type, val, std::string(name) + ":" + letter + s,
                             file_namespace);
}

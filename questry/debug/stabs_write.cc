// The stabs writer: the 44 writer operations that turn the generic debugging record into the
// entries of a stab section and the strings of its string section, with types travelling on a
// stack of stab type strings.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/hash_table.h"
#include "mox/target.h"
#include "questry/common/messages.h"
#include "questry/debug/debug_writers.h"
#include "questry/debug/stab_codes.h"
#include "questry/debug/stabs_read.h"
#include "support/alloc.h"

namespace {

// Output beyond this is refused; it keeps section sizes within 32 bits with room to spare.
constexpr size_t stab_output_limit = size_t{1} << 30;

struct string_entry {
  mox_hash_entry head;
  uint32_t offset;
};

struct typedef_entry {
  mox_hash_entry head;
  long index;
  unsigned size;
  unsigned source;  // the source file it was last written in
};

mox_hash_entry* new_string_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(string_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) reinterpret_cast<string_entry*>(entry)->offset = 0xffffffffu;
  return entry;
}

mox_hash_entry* new_typedef_entry(mox_hash_entry* entry, mox_hash_table* table, const char* key) {
  if (entry == nullptr) {
    entry = static_cast<mox_hash_entry*>(mox_hash_allocate(table, sizeof(typedef_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = mox_hash_new_entry(entry, table, key);
  if (entry != nullptr) {
    reinterpret_cast<typedef_entry*>(entry)->index = 0;
    reinterpret_cast<typedef_entry*>(entry)->size = 0;
    reinterpret_cast<typedef_entry*>(entry)->source = 0;
  }
  return entry;
}

struct type_stack_entry {
  std::string string;
  long index;       // 0 when the type has no number
  bool definition;  // the string defines a type number, so it must reach the output
  unsigned size;
  // Parts of a struct or class being built.
  bool is_struct = false;
  bool undefined_tag = false;  // a tag never defined: its text is a cross reference
  std::string fields;
  std::vector<std::string> baseclasses;
  bool has_methods = false;
  std::string methods;
  bool has_vtable = false;
  std::string vtable;
};

struct struct_id_entry {
  long index;
  const char* tag;
  debug_kind kind;
  unsigned size;
};

struct stab_writer_state {
  mox_descriptor* abfd;
  std::vector<uint8_t> symbols;
  std::string strings;  // the leading NUL, then every string with its NUL in order of use
  mox_hash_table strhash;
  mox_hash_table typedef_hash;
  std::vector<type_stack_entry> type_stack;
  long type_index = 1;
  long void_type = 0;
  long signed_integer_types[8] = {};
  long unsigned_integer_types[8] = {};
  long float_types[16] = {};
  std::vector<long> pointer_types;
  std::vector<long> function_types;
  std::vector<long> reference_types;
  std::vector<struct_id_entry> struct_types;
  // Numbers of structs and enumerations, which a tag may name, and those that a tag's
  // definition ("TAG:TN=...") gave a type, with the tag: the reader holds the tagged type
  // under the number from then on.
  std::unordered_set<long> taggable_numbers;
  std::unordered_map<long, std::string> tagged_numbers;
  size_t so_offset = SIZE_MAX;
  size_t fun_offset = SIZE_MAX;
  mox_vma last_text_address = 0;
  int nesting = 0;
  mox_vma fnaddr = 0;
  // Locals of the block being written, held back: the reader records the locals before an
  // N_LBRAC (or N_RBRAC, or the function's end) newest first, so they go out in reverse and
  // read back in the walk's order.
  struct held_local {
    int type;
    mox_vma value;
    std::string text;
  };
  std::vector<held_local> held_locals;
  bool lbrac_pending = false;
  mox_vma pending_lbrac = 0;
  const char* lineno_filename = nullptr;
  unsigned source = 0;  // counts the source files started
};

stab_writer_state& of(void* p) { return *static_cast<stab_writer_state*>(p); }

// Numbers as the writer prints them: 32-bit signed, as a 32-bit host's long.
std::string num(int64_t v) { return std::to_string(static_cast<int32_t>(v)); }
std::string unum(uint64_t v) { return std::to_string(static_cast<uint32_t>(v)); }

bool write_symbol(stab_writer_state& info, int type, int desc, mox_vma value,
                  const char* string) {
  uint32_t strx = 0;
  if (string != nullptr) {
    mox_hash_entry* h = mox_hash_lookup(&info.strhash, string, true, true);
    if (h == nullptr) {
      nonfatal_message("string_hash_lookup failed: %s", mox_error_message(mox_get_error()));
      return false;
    }
    string_entry* e = reinterpret_cast<string_entry*>(h);
    if (e->offset == 0xffffffffu) {
      size_t length = std::strlen(string);
      if (info.strings.size() + length + 1 > stab_output_limit) {
        nonfatal_message("%s: stab strings too large", info.abfd->file_name);
        return false;
      }
      e->offset = static_cast<uint32_t>(info.strings.size());
      info.strings.append(string, length + 1);
    }
    strx = e->offset;
  }
  if (info.symbols.size() + stab_entry_size > stab_output_limit) {
    nonfatal_message("%s: stab section too large", info.abfd->file_name);
    return false;
  }
  const mox_swap_set& swap = info.abfd->target->data;
  size_t at = info.symbols.size();
  info.symbols.resize(at + stab_entry_size);
  uint8_t* sym = info.symbols.data() + at;
  swap.put_32(strx, sym);
  sym[4] = static_cast<uint8_t>(type);
  sym[5] = 0;
  swap.put_16(static_cast<mox_vma>(desc) & 0xffff, sym + 6);
  swap.put_32(value, sym + 8);
  return true;
}

bool flush_held_locals(stab_writer_state& info) {
  std::vector<stab_writer_state::held_local> held;
  held.swap(info.held_locals);
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    if (!write_symbol(info, it->type, 0, it->value, it->text.c_str())) return false;
  return true;
}

bool push_string(stab_writer_state& info, std::string string, long index, bool definition,
                 unsigned size) {
  type_stack_entry entry;
  entry.string = std::move(string);
  entry.index = index;
  entry.definition = definition;
  entry.size = size;
  info.type_stack.push_back(std::move(entry));
  return true;
}

bool push_defined_type(stab_writer_state& info, long index, unsigned size) {
  return push_string(info, num(index), index, false, size);
}

type_stack_entry& top(stab_writer_state& info) {
  if (info.type_stack.empty()) {
    MOX_ASSERT(!info.type_stack.empty());
    push_string(info, "", 0, false, 0);
  }
  return info.type_stack.back();
}

std::string pop_type(stab_writer_state& info) {
  std::string s = std::move(top(info).string);
  info.type_stack.pop_back();
  return s;
}

const char* visibility_text(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC:
    case DEBUG_VISIBILITY_IGNORE:  // written as public: stabs has no text for it
      return "";
    case DEBUG_VISIBILITY_PROTECTED: return "/1";
    case DEBUG_VISIBILITY_PRIVATE: return "/0";
  }
  MOX_ABORT();
}

char visibility_digit(debug_visibility visibility) {
  switch (visibility) {
    case DEBUG_VISIBILITY_PUBLIC:
    case DEBUG_VISIBILITY_IGNORE:
      return '2';
    case DEBUG_VISIBILITY_PROTECTED: return '1';
    case DEBUG_VISIBILITY_PRIVATE: return '0';
  }
  MOX_ABORT();
}

// Applies a one-character modifier to the type on the top of the stack, numbering the result
// through `cache` when there is one.
bool modify_type(stab_writer_state& info, char mod, unsigned size, std::vector<long>* cache) {
  type_stack_entry& t = top(info);
  long target = t.index;
  if (target <= 0 || cache == nullptr) {
    bool definition = t.definition;
    std::string s = pop_type(info);
    return push_string(info, std::string(1, mod) + s, 0, definition, size);
  }
  if (static_cast<size_t>(target) >= cache->size()) {
    size_t grown = cache->empty() ? 10 : cache->size();
    while (grown <= static_cast<size_t>(target)) grown *= 2;
    cache->resize(grown, 0);
  }
  long& cached = (*cache)[static_cast<size_t>(target)];
  if (cached != 0 && !t.definition) {
    pop_type(info);
    return push_defined_type(info, cached, size);
  }
  long index = info.type_index++;
  std::string s = pop_type(info);
  cached = index;
  return push_string(info, num(index) + "=" + mod + s, index, true, size);
}

// Fails the writing for a name that would not read back as itself.
bool refuse_name(stab_writer_state& info, const char* what, const char* name) {
  nonfatal_message("%s: cannot write the %s `%s' as a stab", info.abfd->file_name, what, name);
  return false;
}

// A cross reference "x", the kind letter, the tag and ':'. The reader must find the same tag in
// it, also where a ':' follows (the type of a static member or a method); a tag it would read
// otherwise cannot be written.
bool cross_reference(stab_writer_state& info, char kind, const char* tag, std::string* text) {
  std::string name = tag != nullptr ? tag : "";
  for (const char* after : {":", "::"}) {
    std::string probe = name + after;
    if (stab_cross_reference_end(probe.c_str()) != probe.c_str() + name.size())
      return refuse_name(info, "tag", name.c_str());
  }
  *text = std::string("x") + kind + name + ":";
  return true;
}

// A name ends at a delimiter of the grammar (a field name at ':', a physical name at ';'): one
// that holds its delimiter cannot be written so that it reads back.
bool writable_name(stab_writer_state& info, const char* what, const char* name, char delimiter) {
  return std::strchr(name, delimiter) == nullptr || refuse_name(info, what, name);
}

// A string that ends in a backslash goes on in the next stab's string, so a file name ending in
// one cannot be written.
bool write_file_symbol(stab_writer_state& info, int type, mox_vma value, const char* name) {
  size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '\\') return refuse_name(info, "file name", name);
  return write_symbol(info, type, 0, value, name);
}

// Defines the type on the top of the stack under a new number where it stands.
void define_top_type(stab_writer_state& info) {
  type_stack_entry& t = top(info);
  long index = info.type_index++;
  t.string = num(index) + "=" + t.string;
  t.index = index;
  t.definition = true;
}

// Where the grammar wants a type number (an array's index type, a range's base type, the class
// of a member pointer, a method's domain, the holder of a virtual-table pointer), a type
// written without one is given one. Written bare, a cross reference, a const or volatile
// type, an enumeration or an array there reads back as something else or not at all.
void number_top_type(stab_writer_state& info) {
  if (top(info).index == 0) define_top_type(info);
}

// Bounds that the reader takes, over a base type named by its number alone, for a base type
// of their own (0 and 255 are an unsigned char, a positive lower bound over 0 a float). A
// range with such bounds defines its base type where it stands, which keeps it a range.
bool bounds_read_as_base_type(int32_t low, int32_t high) {
  if (low == 0 && (high < 0 || high == 255 || high == 65535)) return true;
  if (high == 0 && (low > 0 || low == -8)) return true;
  bool symmetric = static_cast<uint32_t>(low) == ~static_cast<uint32_t>(high) ||
                   static_cast<uint32_t>(low) == static_cast<uint32_t>(high) + 1u;
  return symmetric && (high == 127 || high == 32767 || high == 2147483647);
}

long struct_index(stab_writer_state& info, const char* tag, unsigned id, debug_kind kind,
                  unsigned* size) {
  if (id >= info.struct_types.size()) {
    size_t grown = info.struct_types.empty() ? 10 : info.struct_types.size();
    while (grown <= id) grown *= 2;
    info.struct_types.resize(grown, struct_id_entry{0, nullptr, DEBUG_KIND_ILLEGAL, 0});
  }
  struct_id_entry& e = info.struct_types[id];
  if (e.index == 0) {
    e.index = info.type_index++;
    e.tag = tag;
    e.kind = kind;
    info.taggable_numbers.insert(e.index);
  }
  if (kind == DEBUG_KIND_ILLEGAL) {
    // The definition records the size.
    e.kind = kind;
    e.size = *size;
  } else {
    *size = e.size;
  }
  return e.index;
}

// ---- the operations ----

bool start_source(void* p, const char* filename) {
  stab_writer_state& info = of(p);
  ++info.source;
  info.lineno_filename = filename;
  return write_file_symbol(info, N_SOL, 0, filename);
}

bool start_compilation_unit(void* p, const char* filename) {
  stab_writer_state& info = of(p);
  // Right after the opening N_SO, an N_SOL of the same name says nothing; it would only make
  // each conversion of the tool's own output one stab longer.
  if (info.symbols.size() == 2 * stab_entry_size &&
      std::strcmp(filename, info.abfd->file_name) == 0) {
    ++info.source;
    info.lineno_filename = filename;
    return true;
  }
  return start_source(p, filename);
}

bool empty_type(void* p) {
  stab_writer_state& info = of(p);
  if (info.void_type != 0) return push_defined_type(info, info.void_type, 0);
  long index = info.type_index++;
  return push_string(info, num(index) + "=" + num(index), index, false, 0);
}

bool void_type(void* p) {
  stab_writer_state& info = of(p);
  if (info.void_type != 0) return push_defined_type(info, info.void_type, 0);
  long index = info.type_index++;
  info.void_type = index;
  return push_string(info, num(index) + "=" + num(index), index, true, 0);
}

bool int_type(void* p, unsigned size, bool is_unsigned) {
  stab_writer_state& info = of(p);
  if (size == 0 || (size > 4 && size != 8)) {
    nonfatal_message("stab_int_type: bad size %u", size);
    return false;
  }
  long* cache = is_unsigned ? info.unsigned_integer_types : info.signed_integer_types;
  if (cache[size - 1] != 0) return push_defined_type(info, cache[size - 1], size);
  long index = info.type_index++;
  cache[size - 1] = index;
  std::string s = num(index) + "=r" + num(index) + ";";
  if (size == 3) {
    // The bounds of a 3-byte integer read back as no type at all: the unsigned one is the
    // range whose negative upper bound gives its size, the signed one the form that gives its
    // bits.
    s = is_unsigned ? s + "0;-3;" : num(index) + "=bs3;0;24;";
  } else if (is_unsigned) {
    s += "0;";
    if (size < 4) s += num((int64_t{1} << (size * 8)) - 1) + ";";
    else if (size == 4) s += "-1;";
    else s += "01777777777777777777777;";
  } else if (size <= 4) {
    int64_t half = int64_t{1} << (size * 8 - 1);
    s += num(-half) + ";" + num(half - 1) + ";";
  } else {
    s += "01000000000000000000000;0777777777777777777777;";
  }
  return push_string(info, s, index, true, size);
}

// Floating and complex types are ranges whose positive lower bound gives their size; a size of
// 0, or one past the largest positive bound, would read back as another type.
bool size_fits_range(unsigned size) { return size > 0 && size <= INT32_MAX; }

bool float_type(void* p, unsigned size) {
  stab_writer_state& info = of(p);
  if (size > 0 && size - 1 < 16 && info.float_types[size - 1] != 0)
    return push_defined_type(info, info.float_types[size - 1], size);
  long index;
  std::string s;
  // A float is a range over int once int has a number; a range over an int defined where it
  // stands reads back as a range, so before that, and for sizes no range gives, it is the
  // form that states its size.
  if (info.signed_integer_types[3] != 0 && size_fits_range(size)) {
    if (!int_type(p, 4, false)) return false;
    std::string int_string = pop_type(info);
    index = info.type_index++;
    s = num(index) + "=r" + int_string + ";" + unum(size) + ";0;";
  } else {
    index = info.type_index++;
    s = num(index) + "=R1;" + unum(size) + ";";
  }
  if (size > 0 && size - 1 < 16) info.float_types[size - 1] = index;
  return push_string(info, s, index, true, size);
}

bool complex_type(void* p, unsigned size) {
  stab_writer_state& info = of(p);
  long index = info.type_index++;
  std::string s = size_fits_range(size)
                      ? num(index) + "=r" + num(index) + ";" + unum(size) + ";0;"
                      : num(index) + "=R3;" + unum(size) + ";";
  return push_string(info, s, index, true, size * 2);
}

bool bool_type(void* p, unsigned size) {
  long index;
  switch (size) {
    case 1: index = -21; break;
    case 2: index = -22; break;
    case 8: index = -33; break;
    default: index = -16; break;
  }
  return push_defined_type(of(p), index, size);
}

bool enum_type(void* p, const char* tag, const char** names, int32_t* values) {
  stab_writer_state& info = of(p);
  if (names == nullptr) {
    MOX_ASSERT(tag != nullptr);
    std::string text;
    return cross_reference(info, 'e', tag, &text) && push_string(info, text, 0, false, 4);
  }
  std::string s;
  long index = 0;
  if (tag == nullptr) {
    s = "e";
  } else {
    index = info.type_index++;
    s = std::string(tag) + ":T" + num(index) + "=e";
  }
  for (; *names != nullptr; ++names, ++values) s.append(*names).append(":").append(num(*values)).append(",");
  s += ";";
  if (tag == nullptr) return push_string(info, s, 0, false, 4);
  info.taggable_numbers.insert(index);
  info.tagged_numbers[index] = tag;
  return write_symbol(info, N_LSYM, 0, 0, s.c_str()) && push_defined_type(info, index, 4);
}

bool pointer_type(void* p) { return modify_type(of(p), '*', 4, &of(p).pointer_types); }

bool function_type(void* p, int argcount, bool) {
  stab_writer_state& info = of(p);
  // Argument types cannot be written; those that define numbers go out as nameless typedefs.
  for (int i = 0; i < argcount; ++i) {
    bool definition = top(info).definition;
    std::string s = pop_type(info);
    if (definition && !write_symbol(info, N_LSYM, 0, 0, (":t" + s).c_str())) return false;
  }
  return modify_type(info, 'f', 0, &info.function_types);
}

bool reference_type(void* p) { return modify_type(of(p), '&', 4, &of(p).reference_types); }

bool range_type(void* p, int32_t low, int32_t high) {
  stab_writer_state& info = of(p);
  if (top(info).index != 0 && bounds_read_as_base_type(low, high)) define_top_type(info);
  number_top_type(info);
  unsigned size = top(info).size;
  bool definition = top(info).definition;
  std::string s = pop_type(info);
  return push_string(info, "r" + s + ";" + num(low) + ";" + num(high) + ";", 0, definition,
                     size);
}

bool array_type(void* p, int32_t low, int32_t high, bool stringp) {
  stab_writer_state& info = of(p);
  number_top_type(info);
  bool definition = top(info).definition;
  std::string index_type = pop_type(info);
  definition = definition || top(info).definition;
  unsigned element_size = top(info).size;
  std::string element_type = pop_type(info);
  std::string s;
  long index = 0;
  if (stringp) {
    // The string attribute needs a type number to hang on.
    index = info.type_index++;
    definition = true;
    s = num(index) + "=@S;";
  }
  s += "ar" + index_type + ";" + num(low) + ";" + num(high) + ";" + element_type;
  unsigned size = 0;
  if (high >= low)
    size = static_cast<unsigned>(element_size *
                                 static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1));
  return push_string(info, s, index, definition, size);
}

bool set_type(void* p, bool bitstringp) {
  stab_writer_state& info = of(p);
  bool definition = top(info).definition;
  std::string element = pop_type(info);
  std::string s;
  long index = 0;
  if (bitstringp) {
    index = info.type_index++;
    definition = true;
    s = num(index) + "=@S;";
  }
  return push_string(info, s + "S" + element, index, definition, 0);
}

bool offset_type(void* p) {
  stab_writer_state& info = of(p);
  bool definition = top(info).definition;
  std::string target = pop_type(info);
  // A class without a number would also read as a type attribute after "N=@".
  number_top_type(info);
  definition = definition || top(info).definition;
  std::string base = pop_type(info);
  return push_string(info, "@" + base + "," + target, 0, definition, 0);
}

bool method_type(void* p, bool domainp, int argcount, bool varargs) {
  stab_writer_state& info = of(p);
  if (!domainp && !empty_type(p)) return false;
  // A domain that is itself a method type would read as "##", the form without a domain.
  number_top_type(info);
  bool definition = top(info).definition;
  std::string domain = pop_type(info);
  std::vector<std::string> args;
  if (argcount >= 0) {
    args.resize(static_cast<size_t>(argcount));
    for (int i = argcount - 1; i >= 0; --i) {
      definition = definition || top(info).definition;
      args[static_cast<size_t>(i)] = pop_type(info);
    }
    // A last argument of void says the method takes no more.
    if (!varargs) {
      if (!empty_type(p)) return false;
      definition = definition || top(info).definition;
      args.push_back(pop_type(info));
    }
  }
  definition = definition || top(info).definition;
  std::string return_type = pop_type(info);
  std::string s = "#" + domain + "," + return_type;
  for (const std::string& arg : args) s += "," + arg;
  s += ";";
  return push_string(info, s, 0, definition, 0);
}

bool const_type(void* p) { return modify_type(of(p), 'k', top(of(p)).size, nullptr); }

bool volatile_type(void* p) { return modify_type(of(p), 'B', top(of(p)).size, nullptr); }

bool start_struct_type(void* p, const char* tag, unsigned id, bool structp, unsigned size) {
  stab_writer_state& info = of(p);
  // Only a tag never defined has no class identifier. Written as a cross reference it reads
  // back as a tag never defined; "s0;" would read back as a defined empty struct.
  if (id == 0 && tag != nullptr) {
    std::string text;
    if (!cross_reference(info, structp ? 's' : 'u', tag, &text)) return false;
    push_string(info, text, 0, false, size);
    info.type_stack.back().is_struct = true;
    info.type_stack.back().undefined_tag = true;
    return true;
  }
  std::string s;
  long index = 0;
  bool definition = false;
  if (id != 0) {
    index = struct_index(info, tag, id, DEBUG_KIND_ILLEGAL, &size);
    s = num(index) + "=";
    definition = true;
  }
  s += (structp ? 's' : 'u') + unum(size);
  push_string(info, s, index, definition, size);
  info.type_stack.back().is_struct = true;
  return true;
}

bool struct_field(void* p, const char* name, mox_vma bitpos, mox_vma bitsize,
                  debug_visibility visibility) {
  stab_writer_state& info = of(p);
  // The reader names a virtual base pointer after the base's type, whose name may hold a ':'.
  if (!writable_name(info, "field name", name, ':')) return false;
  bool definition = top(info).definition;
  unsigned size = top(info).size;
  std::string s = pop_type(info);
  type_stack_entry& st = top(info);
  MOX_ASSERT(st.is_struct);
  if (bitsize == 0) {
    bitsize = size * 8;
    if (bitsize == 0)
      nonfatal_message("%s: warning: unknown size for field `%s' in struct",
                       info.abfd->file_name, name);
  }
  st.fields.append(name).append(":").append(visibility_text(visibility)).append(s).append(",")
      .append(num(bitpos)).append(",").append(num(bitsize)).append(";");
  if (definition) st.definition = true;
  return true;
}

// A tag never defined keeps its cross reference as its whole text.
bool ends_undefined_tag(type_stack_entry& st) {
  MOX_ASSERT(st.is_struct);
  if (!st.undefined_tag) return false;
  st.is_struct = false;
  return true;
}

bool end_struct_type(void* p) {
  stab_writer_state& info = of(p);
  type_stack_entry& st = top(info);
  if (ends_undefined_tag(st)) return true;
  bool definition = st.definition;
  long index = st.index;
  unsigned size = st.size;
  std::string s = st.string + st.fields + ";";
  pop_type(info);
  return push_string(info, s, index, definition, size);
}

bool start_class_type(void* p, const char* tag, unsigned id, bool structp, unsigned size,
                      bool vptr, bool ownvptr) {
  stab_writer_state& info = of(p);
  bool definition = false;
  std::string vstring;
  if (vptr && !ownvptr) {
    number_top_type(info);
    definition = top(info).definition;
    vstring = pop_type(info);
  }
  if (!start_struct_type(p, tag, id, structp, size)) return false;
  type_stack_entry& st = info.type_stack.back();
  if (vptr) {
    st.has_vtable = true;
    // The virtual-table part ends with ';' whoever holds the pointer; readers of the class
    // look for it.
    if (ownvptr) MOX_ASSERT(st.index > 0);
    st.vtable = "~%" + (ownvptr ? num(st.index) : vstring) + ";";
  }
  if (definition) st.definition = true;
  return true;
}

bool class_static_member(void* p, const char* name, const char* physname,
                         debug_visibility visibility) {
  stab_writer_state& info = of(p);
  bool definition = top(info).definition;
  std::string s = pop_type(info);
  type_stack_entry& st = top(info);
  MOX_ASSERT(st.is_struct);
  st.fields.append(name).append(":").append(visibility_text(visibility)).append(s).append(":")
      .append(physname).append(";");
  if (definition) st.definition = true;
  return true;
}

bool class_baseclass(void* p, mox_vma bitpos, bool is_virtual, debug_visibility visibility) {
  stab_writer_state& info = of(p);
  bool definition = top(info).definition;
  std::string s = pop_type(info);
  type_stack_entry& st = top(info);
  MOX_ASSERT(st.is_struct);
  std::string base;
  base += is_virtual ? '1' : '0';
  base += visibility_digit(visibility);
  base += num(bitpos) + "," + s + ";";
  st.baseclasses.push_back(std::move(base));
  if (definition) st.definition = true;
  return true;
}

bool class_start_method(void* p, const char* name) {
  // An operator's name ("op$::NAME.") may hold a ':'.
  if (!writable_name(of(p), "method name", name, ':')) return false;
  type_stack_entry& st = top(of(p));
  MOX_ASSERT(st.is_struct);
  st.has_methods = true;
  st.methods.append(name).append("::");
  return true;
}

bool class_method_var(stab_writer_state& info, const char* physname, debug_visibility visibility,
                      bool staticp, bool constp, bool volatilep, mox_vma voffset,
                      bool contextp) {
  // The reader makes a stub's physical name from the method's and the class's names, which
  // may hold a ';'.
  if (!writable_name(info, "physical name", physname, ';')) return false;
  bool definition = top(info).definition;
  std::string type = pop_type(info);
  std::string context;
  if (contextp) {
    definition = definition || top(info).definition;
    context = pop_type(info);
  }
  type_stack_entry& st = top(info);
  MOX_ASSERT(st.is_struct && st.has_methods);
  char qualifier = constp ? (volatilep ? 'D' : 'B') : (volatilep ? 'C' : 'A');
  char kind = staticp ? '?' : !contextp ? '.' : '*';
  st.methods.append(type).append(":").append(physname).append(";");
  st.methods += visibility_digit(visibility);
  st.methods += qualifier;
  st.methods += kind;
  if (contextp) st.methods.append(num(voffset)).append(";").append(context).append(";");
  if (definition) st.definition = true;
  return true;
}

bool class_method_variant(void* p, const char* physname, debug_visibility visibility,
                          bool constp, bool volatilep, mox_vma voffset, bool contextp) {
  return class_method_var(of(p), physname, visibility, false, constp, volatilep, voffset,
                          contextp);
}

bool class_static_method_variant(void* p, const char* physname, debug_visibility visibility,
                                 bool constp, bool volatilep) {
  return class_method_var(of(p), physname, visibility, true, constp, volatilep, 0, false);
}

bool class_end_method(void* p) {
  type_stack_entry& st = top(of(p));
  MOX_ASSERT(st.is_struct && st.has_methods);
  st.methods += ";";
  return true;
}

bool end_class_type(void* p) {
  stab_writer_state& info = of(p);
  type_stack_entry& st = top(info);
  if (ends_undefined_tag(st)) return true;
  std::string s = st.string;
  if (!st.baseclasses.empty()) {
    s += "!" + unum(st.baseclasses.size()) + ",";
    for (const std::string& base : st.baseclasses) s += base;
  }
  s += st.fields;
  if (st.has_methods) s += st.methods;
  s += ";";
  if (st.has_vtable) s += st.vtable;
  st.string = std::move(s);
  st.is_struct = false;
  return true;
}

bool typedef_type(void* p, const char* name) {
  stab_writer_state& info = of(p);
  mox_hash_entry* h = mox_hash_lookup(&info.typedef_hash, name, false, false);
  typedef_entry* e = reinterpret_cast<typedef_entry*>(h);
  // A typedef met again while it is being written (types that refer to each other in a
  // circle) has no number yet: it stands for nothing.
  if (e == nullptr || e->index <= 0) return empty_type(p);
  return push_defined_type(info, e->index, e->size);
}

bool tag_type(void* p, const char* name, unsigned id, debug_kind kind) {
  stab_writer_state& info = of(p);
  // A tag without a class identifier (an enumeration, or a struct never defined) is named by
  // a cross reference, which every reader resolves to the tag.
  if (id == 0) {
    char letter = kind == DEBUG_KIND_ENUM ? 'e'
                  : (kind == DEBUG_KIND_UNION || kind == DEBUG_KIND_UNION_CLASS) ? 'u'
                                                                                   : 's';
    std::string text;
    return cross_reference(info, letter, name, &text) && push_string(info, text, 0, false, 0);
  }
  unsigned size;
  long index = struct_index(info, name, id, kind, &size);
  return push_defined_type(info, index, size);
}

bool define_typedef(void* p, const char* name) {
  stab_writer_state& info = of(p);
  unsigned size = top(info).size;
  long index = top(info).index;
  std::string s = pop_type(info);
  std::string text;
  if (index > 0) {
    text = std::string(name) + ":t" + s;
  } else {
    index = info.type_index++;
    text = std::string(name) + ":t" + num(index) + "=" + s;
  }
  mox_hash_entry* h = mox_hash_lookup(&info.typedef_hash, name, true, true);
  if (h == nullptr) {
    nonfatal_message("string_hash_lookup failed: %s", mox_error_message(mox_get_error()));
    return false;
  }
  typedef_entry* e = reinterpret_cast<typedef_entry*>(h);
  // The same name for the same number again in one file says nothing new. Such repeats come
  // from the names the reader gives builtin types at their first use; written, each
  // conversion of the output would add one more.
  bool repeat = e->index == index && e->source == info.source && s == num(index);
  e->index = index;
  e->size = size;
  e->source = info.source;
  return repeat || write_symbol(info, N_LSYM, 0, 0, text.c_str());
}

bool define_tag(void* p, const char* tag) {
  stab_writer_state& info = of(p);
  // A tag never defined is only ever referred to: "TAG:TxsTAG:" would read back as a tag
  // defined as a reference to itself, one more each time the output is converted again.
  const std::string& text = top(info).string;
  if (text.size() == std::strlen(tag) + 3 && text[0] == 'x' &&
      text.compare(2, text.size() - 3, tag) == 0 && text.back() == ':') {
    pop_type(info);
    return true;
  }
  // Only a struct's or an enumeration's number is the tag's own. Any other type (void, an
  // integer, a pointer that other types share) is given a number for the tag, so that the
  // tagged type the reader holds under it stands for nothing else.
  if (info.taggable_numbers.count(top(info).index) == 0) define_top_type(info);
  long index = top(info).index;
  bool definition = top(info).definition;
  std::string s = pop_type(info);
  if (definition) {
    info.tagged_numbers[index] = tag;
  } else {
    // A second tag on a type that another tag's definition named reads back as no type at
    // all ("extra tag attempted").
    auto it = info.tagged_numbers.find(index);
    if (it != info.tagged_numbers.end() && it->second != tag) return refuse_name(info, "tag", tag);
  }
  return write_symbol(info, N_LSYM, 0, 0, (std::string(tag) + ":T" + s).c_str());
}

bool int_constant(void* p, const char* name, mox_vma val) {
  return write_symbol(of(p), N_LSYM, 0, 0, (std::string(name) + ":c=i" + num(val)).c_str());
}

bool float_constant(void* p, const char* name, double val) {
  // The "r" form, which the stabs reader takes, so that the output converts again.
  char value[64];
  std::snprintf(value, sizeof value, "%g", val);
  return write_symbol(of(p), N_LSYM, 0, 0, (std::string(name) + ":c=r" + value).c_str());
}

bool typed_constant(void* p, const char* name, mox_vma val) {
  stab_writer_state& info = of(p);
  std::string s = pop_type(info);
  return write_symbol(info, N_LSYM, 0, 0,
                      (std::string(name) + ":c=e" + s + "," + num(val)).c_str());
}

bool variable(void* p, const char* name, debug_var_kind kind, mox_vma val) {
  stab_writer_state& info = of(p);
  std::string s = pop_type(info);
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
      if (s.empty() || s[0] < '0' || s[0] > '9') s = num(info.type_index++) + "=" + s;
      break;
    case DEBUG_REGISTER: stab_type = N_RSYM; letter = "r"; break;
    default: MOX_ABORT();
  }
  std::string text = std::string(name) + ":" + letter + s;
  if (info.nesting > 0) {
    info.held_locals.push_back({stab_type, val, std::move(text)});
    return true;
  }
  return write_symbol(info, stab_type, 0, val, text.c_str());
}

bool start_function(void* p, const char* name, bool globalp) {
  stab_writer_state& info = of(p);
  MOX_ASSERT(info.nesting == 0 && info.fun_offset == SIZE_MAX);
  std::string return_type = pop_type(info);
  // The value is the function's address, known at its first block.
  info.fun_offset = info.symbols.size();
  return write_symbol(info, N_FUN, 0, 0,
                      (std::string(name) + ":" + (globalp ? 'F' : 'f') + return_type).c_str());
}

bool function_parameter(void* p, const char* name, debug_parm_kind kind, mox_vma val) {
  stab_writer_state& info = of(p);
  std::string s = pop_type(info);
  int stab_type;
  char letter;
  switch (kind) {
    case DEBUG_PARM_STACK: stab_type = N_PSYM; letter = 'p'; break;
    case DEBUG_PARM_REG: stab_type = N_RSYM; letter = 'P'; break;
    case DEBUG_PARM_REFERENCE: stab_type = N_PSYM; letter = 'v'; break;
    case DEBUG_PARM_REF_REG: stab_type = N_RSYM; letter = 'a'; break;
    default: MOX_ABORT();
  }
  return write_symbol(info, stab_type, 0, val, (std::string(name) + ":" + letter + s).c_str());
}

void patch_value(stab_writer_state& info, size_t* offset, mox_vma address) {
  if (*offset == SIZE_MAX) return;
  info.abfd->target->data.put_32(address, info.symbols.data() + *offset + 8);
  *offset = SIZE_MAX;
}

bool start_block(void* p, mox_vma address) {
  stab_writer_state& info = of(p);
  patch_value(info, &info.so_offset, address);
  patch_value(info, &info.fun_offset, address);
  ++info.nesting;
  // The function's outermost block is not written; it gives the function's address.
  if (info.nesting == 1) {
    info.fnaddr = address;
    return true;
  }
  // An N_LBRAC follows the block's variables: it waits for the next block or the end.
  if (info.lbrac_pending &&
      (!flush_held_locals(info) || !write_symbol(info, N_LBRAC, 0, info.pending_lbrac, nullptr)))
    return false;
  info.lbrac_pending = true;
  info.pending_lbrac = address - info.fnaddr;
  return true;
}

bool end_block(void* p, mox_vma address) {
  stab_writer_state& info = of(p);
  if (address > info.last_text_address) info.last_text_address = address;
  if (!flush_held_locals(info)) return false;
  if (info.lbrac_pending) {
    if (!write_symbol(info, N_LBRAC, 0, info.pending_lbrac, nullptr)) return false;
    info.lbrac_pending = false;
  }
  MOX_ASSERT(info.nesting > 0);
  --info.nesting;
  if (info.nesting <= 0) return true;
  return write_symbol(info, N_RBRAC, 0, address - info.fnaddr, nullptr);
}

bool end_function(void*) { return true; }

bool lineno(void* p, const char* file, uint32_t line, mox_vma address) {
  stab_writer_state& info = of(p);
  MOX_ASSERT(info.lineno_filename != nullptr);
  if (address > info.last_text_address) info.last_text_address = address;
  if (info.lineno_filename == nullptr || std::strcmp(file, info.lineno_filename) != 0) {
    if (!write_file_symbol(info, N_SOL, address, file)) return false;
    info.lineno_filename = file;
  }
  return write_symbol(info, N_SLINE, static_cast<int>(line), address - info.fnaddr, nullptr);
}

const debug_writer_ops stab_writer_ops = {
    .start_compilation_unit = start_compilation_unit,
    .start_source = start_source,
    .empty_type = empty_type,
    .void_type = void_type,
    .int_type = int_type,
    .float_type = float_type,
    .complex_type = complex_type,
    .bool_type = bool_type,
    .enum_type = enum_type,
    .pointer_type = pointer_type,
    .function_type = function_type,
    .reference_type = reference_type,
    .range_type = range_type,
    .array_type = array_type,
    .set_type = set_type,
    .offset_type = offset_type,
    .method_type = method_type,
    .const_type = const_type,
    .volatile_type = volatile_type,
    .start_struct_type = start_struct_type,
    .struct_field = struct_field,
    .end_struct_type = end_struct_type,
    .start_class_type = start_class_type,
    .class_static_member = class_static_member,
    .class_baseclass = class_baseclass,
    .class_start_method = class_start_method,
    .class_method_variant = class_method_variant,
    .class_static_method_variant = class_static_method_variant,
    .class_end_method = class_end_method,
    .end_class_type = end_class_type,
    .typedef_type = typedef_type,
    .tag_type = tag_type,
    .define_typedef = define_typedef,
    .define_tag = define_tag,
    .int_constant = int_constant,
    .float_constant = float_constant,
    .typed_constant = typed_constant,
    .variable = variable,
    .start_function = start_function,
    .function_parameter = function_parameter,
    .start_block = start_block,
    .end_block = end_block,
    .end_function = end_function,
    .lineno = lineno,
};

}  // namespace

bool write_stabs_in_sections_debugging_info(mox_descriptor* abfd, debug_info_handle* handle,
                                            uint8_t** symbols, mox_size* symbols_size,
                                            uint8_t** strings, mox_size* strings_size) {
  stab_writer_state info;
  info.abfd = abfd;
  info.symbols.reserve(500);
  info.strings.assign(1, '\0');
  if (!mox_hash_table_init(&info.strhash, new_string_entry, sizeof(string_entry))) {
    nonfatal_message("mox_hash_table_init_failed: %s", mox_error_message(mox_get_error()));
    return false;
  }
  if (!mox_hash_table_init(&info.typedef_hash, new_typedef_entry, sizeof(typedef_entry))) {
    nonfatal_message("mox_hash_table_init_failed: %s", mox_error_message(mox_get_error()));
    mox_hash_table_free(&info.strhash);
    return false;
  }
  mox_hash_table_set_growable(&info.strhash);
  mox_hash_table_set_growable(&info.typedef_hash);

  bool ok = write_symbol(info, 0, 0, 0, nullptr);
  info.so_offset = info.symbols.size();
  ok = ok && write_file_symbol(info, N_SO, 0, abfd->file_name);
  ok = ok && debug_write(handle, &stab_writer_ops, &info);
  if (ok) {
    MOX_ASSERT(!info.lbrac_pending && info.held_locals.empty());
    ok = write_symbol(info, N_SO, 0, info.last_text_address, nullptr);
  }
  mox_hash_table_free(&info.strhash);
  mox_hash_table_free(&info.typedef_hash);
  if (!ok) return false;

  abfd->target->data.put_32(static_cast<mox_vma>(info.strings.size()), info.symbols.data() + 8);
  *symbols_size = static_cast<mox_size>(info.symbols.size());
  *symbols = static_cast<uint8_t*>(malloc_or_exit(info.symbols.size()));
  std::memcpy(*symbols, info.symbols.data(), info.symbols.size());
  *strings_size = static_cast<mox_size>(info.strings.size());
  *strings = static_cast<uint8_t*>(malloc_or_exit(info.strings.size()));
  std::memcpy(*strings, info.strings.data(), info.strings.size());
  return true;
}

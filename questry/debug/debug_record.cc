// The generic debugging record: the handle and its pool, the building operations the readers
// call, the type and member constructors, and the queries on types.
#include <cstdio>
#include <cstring>

#include "mox/error.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_internal.h"
#include "support/alloc.h"
#include "support/chunk_pool.h"

namespace {

// Builds and answers questions about a tree of units, files, blocks, names and types, allocated
// zeroed from the handle's pool. A reader calls debug_set_filename first; later calls work on the
// handle's current unit, file, function, block and line chunk, which the start and end calls move.
// Type constructors return records that point at one another, and naming or tagging a type also
// adds an entry to the current file and to a lookup map. Queries walk through named, tagged and
// indirect types to the one beneath, with guards against circles.
debug_type make_type(debug_info_handle* handle, debug_kind kind, unsigned size) {
  ++handle->type_count;
  // The memory comes zeroed, so a kind without a detail record, or an undefined struct, has null
  // in `u`.
  debug_type t = static_cast<debug_type>(debug_alloc(handle, sizeof(debug_type_record)));
  t->kind = kind;
  t->size = size;
  return t;
}

// A reference, const or volatile form of `target`; none without a target.
debug_type make_modified(debug_info_handle* handle, debug_kind kind, debug_type target) {
  // Passing null through lets a reader nest constructors and test only the final result.
  if (target == nullptr) return nullptr;
  debug_type t = make_type(handle, kind, 0);
  switch (kind) {
    case DEBUG_KIND_REFERENCE: t->u.kreference = target; break;
    case DEBUG_KIND_CONST: t->u.kconst = target; break;
    default: t->u.kvolatile = target; break;
  }
  return t;
}

// Gives a zeroed T without running a constructor, and the pool runs no destructor, so this suits
// only plain records for which all-zero bytes are a valid start.
template <typename T>
T* make(debug_info_handle* handle) {
  return static_cast<T*>(debug_alloc(handle, sizeof(T)));
}

// Whether a name entry comes before another in unit, file and namespace order.
bool earlier(const debug_info_handle::name_place& a, const debug_info_handle::name_place& b) {
  if (a.unit != b.unit) return a.unit < b.unit;
  if (a.file != b.file) return a.file < b.file;
  return a.order < b.order;
}

}  // namespace

// ---- handle and memory ----

debug_type* debug_type_slots::slot(debug_info_handle* handle, uint32_t index) {
  // Slots come in blocks of 16 made on first use: index 35 is entry 3 of block 2. A block stays
  // where it is once made, so an indirect type can hold a slot's address before the slot is
  // filled. The zeroed block makes an unfilled slot read as null.
  debug_type*& block = blocks[index / 16];
  if (block == nullptr) {
    block = static_cast<debug_type*>(debug_alloc(handle, 16 * sizeof(debug_type)));
  }
  return &block[index % 16];
}

// The handle itself comes from new, since it holds containers that need construction; the records
// come from its pool. Release it with debug_free_handle.
debug_info_handle* debug_create_handle() {
  debug_info_handle* handle = new debug_info_handle();
  handle->pool = chunk_pool_create();
  if (handle->pool == nullptr) report_alloc_failure(chunk_pool_chunk_size);
  return handle;
}

// Ends the life of every type, name and string obtained through the handle, including the kept
// buffers, into which names may point. Null is accepted.
void debug_free_handle(debug_info_handle* handle) {
  if (handle == nullptr) return;
  for (void* buffer : handle->kept_buffers) std::free(buffer);
  chunk_pool_free(handle->pool);
  delete handle;
}

// Callers in this file use the result without a null test. The block is freed only together with
// the pool.
void* debug_alloc(debug_info_handle* handle, size_t size) {
  void* block = chunk_pool_alloc(handle->pool, size);
  if (block == nullptr) report_alloc_failure(size);
  std::memset(block, 0, size);
  return block;
}

// Copies exactly `length` bytes and adds the NUL, so the text need not be terminated. This serves
// strings put together in a temporary buffer, since the record stores name pointers without
// copying the text.
const char* debug_copy_string(debug_info_handle* handle, const char* text, size_t length) {
  char* copy = static_cast<char*>(chunk_pool_alloc(handle->pool, length + 1));
  if (copy == nullptr) report_alloc_failure(length + 1);
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

const char* debug_copy_string(debug_info_handle* handle, const char* text) {
  if (text == nullptr) return nullptr;
  return debug_copy_string(handle, text, std::strlen(text));
}

// Hands the buffer over to the handle, which releases it with std::free; it must therefore come
// from malloc or realloc, and the caller must not free it afterwards.
void debug_keep_buffer(debug_info_handle* handle, void* buffer) {
  if (buffer != nullptr) handle->kept_buffers.push_back(buffer);
}

void debug_report_error(const char* message) { std::fprintf(stderr, "%s\n", message); }

// ---- building ----

bool debug_set_filename(debug_info_handle* handle, const char* name) {
  if (name == nullptr) name = "";
  debug_file* file = make<debug_file>(handle);
  file->filename = name;
  debug_unit* unit = make<debug_unit>(handle);
  unit->files = file;
  unit->last_file = file;
  unit->file_count = 1;
  unit->index = handle->unit_count++;
  if (handle->current_unit == nullptr) {
    MOX_ASSERT(handle->units == nullptr);
    if (handle->units == nullptr) handle->units = unit;
    else handle->last_unit->next = unit;
  } else {
    handle->last_unit->next = unit;
  }
  handle->last_unit = unit;
  handle->current_unit = unit;
  handle->current_file = file;
  // Nothing open in the previous unit carries over. Clearing the line chunk makes the next
  // debug_record_line start this unit's own list rather than extend the last unit's.
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  handle->current_lineno = nullptr;
  // Typedef and file lookups cover one unit, so they start empty. The tag map is left alone,
  // because tags are found across units.
  handle->unit_typedefs.clear();
  handle->unit_files.clear();
  handle->unit_files.emplace(name, file);
  return true;
}

bool debug_start_source(debug_info_handle* handle, const char* name) {
  if (name == nullptr) name = "";
  debug_unit* unit = handle->current_unit;
  if (unit == nullptr) {
    debug_report_error("debug_start_source: no debug_set_filename call");
    return false;
  }
  auto found = handle->unit_files.find(name);
  if (found != handle->unit_files.end()) {
    handle->current_file = found->second;
    return true;
  }
  debug_file* file = make<debug_file>(handle);
  file->filename = name;
  // The unit's first file took index 0 and set the count to 1, so the next one gets 1. These
  // indexes decide which typedef or tag comes first.
  file->index = unit->file_count++;
  unit->last_file->next = file;
  unit->last_file = file;
  handle->unit_files.emplace(name, file);
  handle->current_file = file;
  return true;
}

// Adds the entry at the end, keeping the order of recording. The namespace is made with its first
// entry, so a null one means no names. `tail` holds the address of the link to fill next: the list
// head at first, then the last entry's `next`. The caller fills in the entry's `u` to suit its
// kind.
debug_name_entry* debug_append_name(debug_info_handle* handle, debug_namespace** ns,
                                    const char* name, debug_object_kind kind,
                                    debug_linkage linkage) {
  debug_name_entry* entry = make<debug_name_entry>(handle);
  entry->name = name;
  entry->kind = kind;
  entry->linkage = linkage;
  if (*ns == nullptr) {
    *ns = make<debug_namespace>(handle);
    (*ns)->tail = &(*ns)->list;
  }
  *(*ns)->tail = entry;
  (*ns)->tail = &entry->next;
  // Lets debug_find_named_type skip a block without types and so avoid walking all its locals.
  if (kind == DEBUG_OBJECT_TYPE) ++(*ns)->type_entries;
  return entry;
}

// Names go to the innermost open block, or to the current file when no block is open.
debug_name_entry* debug_add_to_current_namespace(debug_info_handle* handle, const char* name,
                                                 debug_object_kind kind,
                                                 debug_linkage linkage) {
  if (handle->current_unit == nullptr || handle->current_file == nullptr) {
    debug_report_error("debug_add_to_current_namespace: no current file");
    return nullptr;
  }
  debug_namespace** ns = handle->current_block ? &handle->current_block->locals
                                               : &handle->current_file->globals;
  return debug_append_name(handle, ns, name, kind, linkage);
}

// Opens a function together with its outermost block, at depth 0. The entry goes to the file's
// globals even for a static function; the linkage tells the two apart.
bool debug_record_function(debug_info_handle* handle, const char* name, debug_type return_type,
                           bool global, mox_vma address) {
  if (name == nullptr) name = "";
  if (return_type == nullptr) return false;
  if (handle->current_unit == nullptr) {
    debug_report_error("debug_record_function: no debug_set_filename call");
    return false;
  }
  debug_function* function = make<debug_function>(handle);
  function->return_type = return_type;
  debug_block* block = make<debug_block>(handle);
  block->start = address;
  // All ones marks an end not known yet; debug_end_function replaces it.
  block->end = debug_all_ones;
  function->blocks = block;
  handle->current_function = function;
  handle->current_block = block;
  debug_name_entry* entry =
      debug_append_name(handle, &handle->current_file->globals, name, DEBUG_OBJECT_FUNCTION,
                        global ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC);
  entry->u.function = function;
  return true;
}

// Parameters are appended in call order, so the reader has to record them as declared. Unlike
// variables they hang on the function and do not enter the block's names.
bool debug_record_parameter(debug_info_handle* handle, const char* name, debug_type type,
                            debug_parm_kind kind, mox_vma val) {
  if (name == nullptr || type == nullptr) return false;
  if (handle->current_unit == nullptr || handle->current_function == nullptr) {
    debug_report_error("debug_record_parameter: no current function");
    return false;
  }
  debug_parameter* parameter = make<debug_parameter>(handle);
  parameter->name = name;
  parameter->type = type;
  parameter->kind = kind;
  parameter->val = val;
  debug_function* function = handle->current_function;
  if (function->last_parameter == nullptr) function->parameters = parameter;
  else function->last_parameter->next = parameter;
  function->last_parameter = parameter;
  return true;
}

// Closes the function's outermost block with the function. It fails while an inner block is open,
// since the current block then has a parent, so each debug_start_block needs its debug_end_block
// first.
bool debug_end_function(debug_info_handle* handle, mox_vma address) {
  if (handle->current_unit == nullptr || handle->current_block == nullptr ||
      handle->current_function == nullptr) {
    debug_report_error("debug_end_function: no current function");
    return false;
  }
  if (handle->current_block->parent != nullptr) {
    debug_report_error("debug_end_function: some blocks were not closed");
    return false;
  }
  handle->current_block->end = address;
  handle->current_function = nullptr;
  handle->current_block = nullptr;
  return true;
}

// Opens a block inside the current one, so a function must be open. Blocks with the same parent
// keep the order in which they were opened.
bool debug_start_block(debug_info_handle* handle, mox_vma address) {
  debug_block* parent = handle->current_block;
  if (handle->current_unit == nullptr || parent == nullptr) {
    debug_report_error("debug_start_block: no current block");
    return false;
  }
  // Input decides the nesting; the writing walk recurses over it.
  if (parent->depth >= debug_block_depth_limit) {
    debug_report_error("debug_start_block: blocks nested too deeply");
    return false;
  }
  debug_block* block = make<debug_block>(handle);
  block->parent = parent;
  block->start = address;
  block->end = debug_all_ones;
  block->depth = parent->depth + 1;
  if (parent->last_child == nullptr) parent->children = block;
  else parent->last_child->next = block;
  parent->last_child = block;
  handle->current_block = block;
  return true;
}

// Closes an inner block and returns to its parent. The outermost block has no parent and is left
// to debug_end_function, which also clears the current function.
bool debug_end_block(debug_info_handle* handle, mox_vma address) {
  if (handle->current_unit == nullptr || handle->current_block == nullptr) {
    debug_report_error("debug_end_block: no current block");
    return false;
  }
  debug_block* parent = handle->current_block->parent;
  if (parent == nullptr) {
    debug_report_error("debug_end_block: attempt to close top level block");
    return false;
  }
  handle->current_block->end = address;
  handle->current_block = parent;
  return true;
}

// Stores line and address pairs in fixed-size chunks, each belonging to one file. A pair goes into
// the first free place of the current chunk; a full chunk or a change of file starts a new one.
// Returning to an earlier file also starts a new chunk, so the list keeps the order of recording.
bool debug_record_line(debug_info_handle* handle, uint32_t lineno, mox_vma address) {
  if (handle->current_unit == nullptr) {
    debug_report_error("debug_record_line: no current unit");
    return false;
  }
  debug_lineno* chunk = handle->current_lineno;
  if (chunk != nullptr && chunk->file == handle->current_file) {
    for (int i = 0; i < debug_lineno_count; ++i) {
      // All ones in `linenos` marks a free place, which is why a new chunk has its other places
      // set to that value rather than left at zero.
      if (chunk->linenos[i] == debug_all_ones) {
        chunk->linenos[i] = lineno;
        chunk->addrs[i] = address;
        return true;
      }
    }
  }
  debug_lineno* fresh = make<debug_lineno>(handle);
  fresh->file = handle->current_file;
  fresh->linenos[0] = lineno;
  fresh->addrs[0] = address;
  for (int i = 1; i < debug_lineno_count; ++i) fresh->linenos[i] = debug_all_ones;
  // The unit keeps the head of the list; the handle's current chunk is its end.
  if (chunk == nullptr) handle->current_unit->linenos = fresh;
  else chunk->next = fresh;
  handle->current_lineno = fresh;
  return true;
}

bool debug_start_common_block(debug_info_handle*, const char*) {
  debug_report_error("debug_start_common_block: not implemented");
  return false;
}

bool debug_end_common_block(debug_info_handle*, const char*) {
  debug_report_error("debug_end_common_block: not implemented");
  return false;
}

bool debug_record_label(debug_info_handle*, const char*, debug_type, mox_vma) {
  debug_report_error("debug_record_label: not implemented");
  return false;
}

// The value sits in the entry itself, in the current block or file. It fails on a null name or
// when no file is current.
bool debug_record_int_const(debug_info_handle* handle, const char* name, mox_vma val) {
  if (name == nullptr) return false;
  debug_name_entry* entry = debug_add_to_current_namespace(
      handle, name, DEBUG_OBJECT_INT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (entry == nullptr) return false;
  entry->u.int_constant = val;
  return true;
}

bool debug_record_float_const(debug_info_handle* handle, const char* name, double val) {
  if (name == nullptr) return false;
  debug_name_entry* entry = debug_add_to_current_namespace(
      handle, name, DEBUG_OBJECT_FLOAT_CONSTANT, DEBUG_LINKAGE_NONE);
  if (entry == nullptr) return false;
  entry->u.float_constant = val;
  return true;
}

// A type and a value together need a record of their own, which the entry points to.
bool debug_record_typed_const(debug_info_handle* handle, const char* name, debug_type type,
                              mox_vma val) {
  if (name == nullptr || type == nullptr) return false;
  debug_name_entry* entry = debug_add_to_current_namespace(
      handle, name, DEBUG_OBJECT_TYPED_CONSTANT, DEBUG_LINKAGE_NONE);
  if (entry == nullptr) return false;
  debug_typed_constant* constant = make<debug_typed_constant>(handle);
  constant->type = type;
  constant->val = val;
  entry->u.typed_constant = constant;
  return true;
}

// Global and static variables go to the file's globals even while a block is open. The other kinds
// get automatic linkage and go to the open block, or to the file when there is none.
bool debug_record_variable(debug_info_handle* handle, const char* name, debug_type type,
                           debug_var_kind kind, mox_vma val) {
  if (name == nullptr || type == nullptr) return false;
  if (handle->current_unit == nullptr || handle->current_file == nullptr) {
    debug_report_error("debug_record_variable: no current file");
    return false;
  }
  debug_namespace** ns;
  debug_linkage linkage;
  if (kind == DEBUG_GLOBAL || kind == DEBUG_STATIC) {
    ns = &handle->current_file->globals;
    linkage = kind == DEBUG_GLOBAL ? DEBUG_LINKAGE_GLOBAL : DEBUG_LINKAGE_STATIC;
  } else {
    linkage = DEBUG_LINKAGE_AUTOMATIC;
    ns = handle->current_block ? &handle->current_block->locals
                               : &handle->current_file->globals;
  }
  debug_name_entry* entry = debug_append_name(handle, ns, name, DEBUG_OBJECT_VARIABLE, linkage);
  debug_variable* variable = make<debug_variable>(handle);
  variable->kind = kind;
  variable->type = type;
  variable->val = val;
  entry->u.variable = variable;
  return true;
}

// Wraps the type in a NAMED type and adds a typedef entry to the current file, even while a block
// is open. The wrapper and its entry point at each other, so that the name can be found from the
// type and the type from the name.
debug_type debug_name_type(debug_info_handle* handle, const char* name, debug_type type) {
  if (name == nullptr || type == nullptr) return nullptr;
  if (handle->current_unit == nullptr || handle->current_file == nullptr) {
    debug_report_error("debug_name_type: no current file");
    return nullptr;
  }
  debug_type t = make_type(handle, DEBUG_KIND_NAMED, 0);
  debug_named_record* named = make<debug_named_record>(handle);
  named->type = type;
  t->u.knamed = named;
  debug_name_entry* entry = debug_append_name(handle, &handle->current_file->globals, name,
                                               DEBUG_OBJECT_TYPE, DEBUG_LINKAGE_NONE);
  entry->u.type = t;
  named->name = entry;
  // The first typedef of a name in file order answers debug_find_named_type; entries of
  // one file keep their order, so only an earlier file displaces the recorded one.
  uint32_t file = handle->current_file->index;
  // Unit, order and kind are placeholders, since the map covers one unit and only the file index
  // is compared. With a typedef first in file 1 and then in file 0, the one in file 0 takes over;
  // a second one in file 0 does not.
  debug_info_handle::name_place place{entry, 0, file, 0, debug_tag_kind::unknown};
  auto [it, inserted] = handle->unit_typedefs.try_emplace(name, place);
  if (!inserted && file < it->second.file) it->second = place;
  return t;
}

// Like debug_name_type, but for tags, which get their own kind of entry and a map that spans
// units. Use the returned type from then on, since it carries the name.
debug_type debug_tag_type(debug_info_handle* handle, const char* name, debug_type type) {
  if (name == nullptr || type == nullptr) return nullptr;
  if (handle->current_file == nullptr) {
    debug_report_error("debug_tag_type: no current file");
    return nullptr;
  }
  // Tagging a tagged type again with the same name changes nothing and returns it; a different
  // name is an error.
  if (type->kind == DEBUG_KIND_TAGGED) {
    if (std::strcmp(type->u.knamed->name->name, name) == 0) return type;
    debug_report_error("debug_tag_type: extra tag attempted");
    return nullptr;
  }
  debug_type t = make_type(handle, DEBUG_KIND_TAGGED, 0);
  debug_named_record* named = make<debug_named_record>(handle);
  named->type = type;
  t->u.knamed = named;
  debug_name_entry* entry = debug_append_name(handle, &handle->current_file->globals, name,
                                               DEBUG_OBJECT_TAG, DEBUG_LINKAGE_NONE);
  entry->u.tag = t;
  named->name = entry;
  // The first tag of a name in unit and file order answers debug_find_tagged_type, the first
  // of each kind debug_find_tagged_type_of_kind. New
  // entries go to the last unit, so only an earlier file of that unit displaces the
  // recorded one.
  debug_info_handle::name_place place{entry, handle->current_unit->index,
                                      handle->current_file->index, handle->tag_count++,
                                      debug_get_tag_kind(handle, t)};
  // A name seen once needs only its first place. The table by kind is made when the name comes a
  // second time, and the first place is entered into it so that no tag is lost.
  auto [it, inserted] = handle->tags.try_emplace(name, debug_info_handle::tag_places{place, {}});
  if (!inserted) {
    debug_info_handle::tag_places& places = it->second;
    if (places.of_kind == nullptr) {
      places.of_kind =
          std::make_unique<std::array<debug_info_handle::name_place, debug_tag_kind_count>>();
      (*places.of_kind)[static_cast<size_t>(places.first.kind)] = places.first;
    }
    debug_info_handle::name_place& first_of_kind =
        (*places.of_kind)[static_cast<size_t>(place.kind)];
    // A tag "s" in file 1 with order 0, followed by one in file 0 of the same unit with order 1,
    // gives way to the second, as the file counts before the order.
    if (first_of_kind.entry == nullptr || earlier(place, first_of_kind)) first_of_kind = place;
    if (earlier(place, places.first)) places.first = place;
  }
  return t;
}

// Makes a tagged type with size 0 and no detail record, standing for a type that is known only by
// name. Only kinds that can carry a tag are accepted. Code that reads such a type must expect a
// null class or enum record.
debug_type debug_make_undefined_type(debug_info_handle* handle, const char* name,
                                     debug_kind kind) {
  if (name == nullptr) return nullptr;
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
    case DEBUG_KIND_ENUM:
      break;
    default:
      debug_report_error("debug_make_undefined_type: unsupported kind");
      return nullptr;
  }
  return debug_tag_type(handle, name, make_type(handle, kind, 0));
}

// Size 0 means not set, so the first size is taken without a message. A later different size is
// reported and still replaces the old one.
bool debug_record_type_size(debug_info_handle*, debug_type type, unsigned size) {
  if (type->size != 0 && type->size != size)
    std::fprintf(stderr, "Warning: changing type size from %d to %d\n",
                 static_cast<int>(type->size), static_cast<int>(size));
  type->size = size;
  return true;
}

// ---- type constructors ----

debug_type debug_make_indirect_type(debug_info_handle* handle, debug_type* slot,
                                    const char* tag) {
  debug_type t = make_type(handle, DEBUG_KIND_INDIRECT, 0);
  debug_indirect_record* indirect = make<debug_indirect_record>(handle);
  indirect->slot = slot;
  indirect->tag = tag;
  t->u.kindirect = indirect;
  return t;
}

debug_type debug_make_void_type(debug_info_handle* handle) {
  return make_type(handle, DEBUG_KIND_VOID, 0);
}

// `kint` is true for the unsigned form.
debug_type debug_make_int_type(debug_info_handle* handle, unsigned size, bool is_unsigned) {
  debug_type t = make_type(handle, DEBUG_KIND_INT, size);
  t->u.kint = is_unsigned;
  return t;
}

debug_type debug_make_float_type(debug_info_handle* handle, unsigned size) {
  return make_type(handle, DEBUG_KIND_FLOAT, size);
}

debug_type debug_make_bool_type(debug_info_handle* handle, unsigned size) {
  return make_type(handle, DEBUG_KIND_BOOL, size);
}

debug_type debug_make_complex_type(debug_info_handle* handle, unsigned size) {
  return make_type(handle, DEBUG_KIND_COMPLEX, size);
}

// Structs and unions share the class record with the class kinds. Base classes and methods stay
// null from the zeroed memory, so a reader of the record can treat both alike.
debug_type debug_make_struct_type(debug_info_handle* handle, bool structp, unsigned size,
                                  debug_field** fields) {
  debug_type t = make_type(handle, structp ? DEBUG_KIND_STRUCT : DEBUG_KIND_UNION, size);
  debug_class_record* c = make<debug_class_record>(handle);
  c->fields = fields;
  t->u.kclass = c;
  return t;
}

debug_type debug_make_class_type(debug_info_handle* handle, bool structp, unsigned size,
                                 debug_field** fields, debug_baseclass** baseclasses,
                                 debug_method** methods, debug_type vptrbase, bool ownvptr) {
  debug_type t = make_type(handle, structp ? DEBUG_KIND_CLASS : DEBUG_KIND_UNION_CLASS, size);
  debug_class_record* c = make<debug_class_record>(handle);
  c->fields = fields;
  c->baseclasses = baseclasses;
  c->methods = methods;
  // A class with its own virtual table pointer names itself as the base. The caller could not pass
  // that, as the type does not exist before this call; `vptrbase` is ignored in that case.
  c->vptrbase = ownvptr ? t : vptrbase;
  t->u.kclass = c;
  return t;
}

// Keeps both arrays by pointer, so they must live as long as the handle.
debug_type debug_make_enum_type(debug_info_handle* handle, const char** names,
                                int32_t* values) {
  debug_type t = make_type(handle, DEBUG_KIND_ENUM, 0);
  debug_enum_record* e = make<debug_enum_record>(handle);
  e->names = names;
  e->values = values;
  t->u.kenum = e;
  return t;
}

// Copies both lists into the pool, so the vectors may be temporary. The value array has one more
// element that stays 0: three values take four places, and an empty list still gets an array.
debug_type debug_make_enum_type(debug_info_handle* handle, const std::vector<const char*>& names,
                                const std::vector<int32_t>& values) {
  int32_t* value_array =
      static_cast<int32_t*>(debug_alloc(handle, (values.size() + 1) * sizeof(int32_t)));
  for (size_t i = 0; i < values.size(); ++i) value_array[i] = values[i];
  return debug_make_enum_type(handle, debug_copy_array(handle, names), value_array);
}

// Each type remembers its pointer type, so asking twice gives the same record and pointer types of
// one target can be compared by address. The other modifiers make a new record on every call.
debug_type debug_make_pointer_type(debug_info_handle* handle, debug_type type) {
  if (type == nullptr) return nullptr;
  if (type->pointer != nullptr) return type->pointer;
  debug_type t = make_type(handle, DEBUG_KIND_POINTER, 0);
  t->u.kpointer = type;
  type->pointer = t;
  return t;
}

// `arg_types` is kept by pointer and may come back as given from debug_get_parameter_types. Only a
// missing return type makes the call fail.
debug_type debug_make_function_type(debug_info_handle* handle, debug_type return_type,
                                    debug_type* arg_types, bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_FUNCTION, 0);
  debug_function_type_record* f = make<debug_function_type_record>(handle);
  f->return_type = return_type;
  f->arg_types = arg_types;
  f->varargs = varargs;
  t->u.kfunction = f;
  return t;
}

debug_type debug_make_reference_type(debug_info_handle* handle, debug_type type) {
  return make_modified(handle, DEBUG_KIND_REFERENCE, type);
}

// The bounds are stored as given, without a check that `lower` is not above `upper`.
debug_type debug_make_range_type(debug_info_handle* handle, debug_type type, int32_t lower,
                                 int32_t upper) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_RANGE, 0);
  debug_range_record* r = make<debug_range_record>(handle);
  r->type = type;
  r->lower = lower;
  r->upper = upper;
  t->u.krange = r;
  return t;
}

// `range_type` is the type of the index, while the bounds are kept in the array's own record. The
// size stays 0 until debug_record_type_size sets it, as it is not worked out from the bounds.
debug_type debug_make_array_type(debug_info_handle* handle, debug_type element_type,
                                 debug_type range_type, int32_t lower, int32_t upper,
                                 bool stringp) {
  if (element_type == nullptr || range_type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_ARRAY, 0);
  debug_array_record* a = make<debug_array_record>(handle);
  a->element_type = element_type;
  a->range_type = range_type;
  a->lower = lower;
  a->upper = upper;
  a->stringp = stringp;
  t->u.karray = a;
  return t;
}

debug_type debug_make_set_type(debug_info_handle* handle, debug_type type, bool bitstringp) {
  if (type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_SET, 0);
  debug_set_record* s = make<debug_set_record>(handle);
  s->type = type;
  s->bitstringp = bitstringp;
  t->u.kset = s;
  return t;
}

// A pointer to member: `base_type` is the class and `member_type` the type of the member, stored
// as the target.
debug_type debug_make_offset_type(debug_info_handle* handle, debug_type base_type,
                                  debug_type member_type) {
  if (base_type == nullptr || member_type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_OFFSET, 0);
  debug_offset_record* o = make<debug_offset_record>(handle);
  o->base_type = base_type;
  o->target_type = member_type;
  t->u.koffset = o;
  return t;
}

// `domain_type` is not checked and may be null; only the return type is required.
debug_type debug_make_method_type(debug_info_handle* handle, debug_type return_type,
                                  debug_type domain_type, debug_type* arg_types, bool varargs) {
  if (return_type == nullptr) return nullptr;
  debug_type t = make_type(handle, DEBUG_KIND_METHOD, 0);
  debug_method_type_record* m = make<debug_method_type_record>(handle);
  m->return_type = return_type;
  m->domain_type = domain_type;
  m->arg_types = arg_types;
  m->varargs = varargs;
  t->u.kmethod = m;
  return t;
}

debug_type debug_make_const_type(debug_info_handle* handle, debug_type type) {
  return make_modified(handle, DEBUG_KIND_CONST, type);
}

debug_type debug_make_volatile_type(debug_info_handle* handle, debug_type type) {
  return make_modified(handle, DEBUG_KIND_VOLATILE, type);
}

// ---- member constructors ----

debug_field* debug_make_field(debug_info_handle* handle, const char* name, debug_type type,
                              mox_vma bitpos, mox_vma bitsize, debug_visibility visibility) {
  debug_field* f = make<debug_field>(handle);
  f->name = name;
  f->type = type;
  f->static_member = false;
  f->u.f.bitpos = bitpos;
  f->u.f.bitsize = bitsize;
  f->visibility = visibility;
  return f;
}

debug_field* debug_make_static_member(debug_info_handle* handle, const char* name,
                                      debug_type type, const char* physname,
                                      debug_visibility visibility) {
  debug_field* f = make<debug_field>(handle);
  f->name = name;
  f->type = type;
  f->static_member = true;
  f->u.s.physname = physname;
  f->visibility = visibility;
  return f;
}

// The type is stored without a null check, so a caller has to test it before building the base
// class.
debug_baseclass* debug_make_baseclass(debug_info_handle* handle, debug_type type,
                                      mox_vma bitpos, bool is_virtual,
                                      debug_visibility visibility) {
  debug_baseclass* b = make<debug_baseclass>(handle);
  b->type = type;
  b->bitpos = bitpos;
  b->is_virtual = is_virtual;
  b->visibility = visibility;
  return b;
}

// One record stands for all overloads of a name; each variant holds its own type and physical
// name. The variant array is kept by pointer.
debug_method* debug_make_method(debug_info_handle* handle, const char* name,
                                debug_method_variant** variants) {
  debug_method* m = make<debug_method>(handle);
  m->name = name;
  m->variants = variants;
  return m;
}

debug_method_variant* debug_make_method_variant(debug_info_handle* handle,
                                                const char* physname, debug_type type,
                                                debug_visibility visibility, bool constp,
                                                bool volatilep, mox_vma voffset,
                                                debug_type context) {
  debug_method_variant* m = make<debug_method_variant>(handle);
  m->physname = physname;
  m->type = type;
  m->visibility = visibility;
  m->constp = constp;
  m->volatilep = volatilep;
  m->voffset = voffset;
  m->context = context;
  return m;
}

// A static method has no place in a virtual table, so its offset is all ones and its context null.
// Code that reads variants can tell them apart by that offset.
debug_method_variant* debug_make_static_method_variant(debug_info_handle* handle,
                                                       const char* physname, debug_type type,
                                                       debug_visibility visibility,
                                                       bool constp, bool volatilep) {
  return debug_make_method_variant(handle, physname, type, visibility, constp, volatilep,
                                   debug_all_ones, nullptr);
}

// ---- queries ----

debug_type debug_find_named_type(debug_info_handle* handle, const char* name) {
  if (handle->current_unit == nullptr) {
    debug_report_error("debug_find_named_type: no current compilation unit");
    return nullptr;
  }
  for (debug_block* b = handle->current_block; b != nullptr; b = b->parent) {
    if (b->locals == nullptr || b->locals->type_entries == 0) continue;
    for (debug_name_entry* n = b->locals->list; n != nullptr; n = n->next)
      if (n->kind == DEBUG_OBJECT_TYPE && debug_names_equal(n->name, name)) return n->u.type;
  }
  auto found = handle->unit_typedefs.find(name);
  return found == handle->unit_typedefs.end() ? nullptr : found->second.entry->u.type;
}

// Searches all units and returns the first tag of that name, whatever its kind.
debug_type debug_find_tagged_type(debug_info_handle* handle, const char* name) {
  auto found = handle->tags.find(name);
  return found == handle->tags.end() ? nullptr : found->second.first.entry->u.tag;
}

// Struct and class share one group, as do both forms of union, so a reference made with one
// keyword finds a definition made with the other.
debug_tag_kind debug_tag_kind_of(debug_kind kind) {
  switch (kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_CLASS:
      return debug_tag_kind::structure;
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_UNION_CLASS:
      return debug_tag_kind::union_type;
    case DEBUG_KIND_ENUM:
      return debug_tag_kind::enumeration;
    case DEBUG_KIND_ILLEGAL:
      return debug_tag_kind::unknown;
    default:
      return debug_tag_kind::other;
  }
}

// Follows names, tags and filled slots to the kind beneath. debug_tag_type calls this once and
// stores the answer with the entry, so the lookup by kind goes by what was known when the tag was
// made.
debug_tag_kind debug_get_tag_kind(debug_info_handle*, debug_type type) {
  // A chain longer than the nesting bound (or a circle) stands for nothing known.
  for (int step = 0; type != nullptr && step < debug_depth_limit; ++step) {
    switch (type->kind) {
      case DEBUG_KIND_NAMED:
      case DEBUG_KIND_TAGGED:
        type = type->u.knamed->type;
        break;
      case DEBUG_KIND_INDIRECT:
        // A cross reference not yet resolved stands for the kind it named.
        if (*type->u.kindirect->slot == nullptr)
          return debug_tag_kind_of(type->u.kindirect->tag_kind);
        type = *type->u.kindirect->slot;
        break;
      default:
        return debug_tag_kind_of(type->kind);
    }
  }
  return debug_tag_kind::unknown;
}

// Tells a struct "s" from an enum "s". Both the wanted kind and the stored ones are grouped by
// debug_tag_kind_of, so asking for a class also finds a struct.
debug_type debug_find_tagged_type_of_kind(debug_info_handle* handle, const char* name,
                                          debug_kind kind) {
  auto found = handle->tags.find(name);
  if (found == handle->tags.end()) return nullptr;
  const debug_info_handle::tag_places& places = found->second;
  debug_tag_kind wanted = debug_tag_kind_of(kind);
  // Without a table the name was tagged just once, so only that one entry can match.
  if (places.of_kind == nullptr)
    return places.first.kind == wanted ? places.first.entry->u.tag : nullptr;
  const debug_info_handle::name_place& first = (*places.of_kind)[static_cast<size_t>(wanted)];
  return first.entry != nullptr ? first.entry->u.tag : nullptr;
}

// Gives the outermost name and does not look beneath it: a typedef of a tagged struct answers with
// the typedef's name. An unresolved indirect type answers with its tag, and an unnamed type with
// null. The type itself must not be null.
const char* debug_get_type_name(debug_info_handle*, debug_type type) {
  type = follow_indirect(type);
  if (type->kind == DEBUG_KIND_INDIRECT) return type->u.kindirect->tag;
  if (type->kind == DEBUG_KIND_NAMED || type->kind == DEBUG_KIND_TAGGED)
    return type->u.knamed->name->name;
  return nullptr;
}

// Strips names, tags and filled slots until a type of another kind is reached. For a typedef of a
// tagged struct it returns the struct. Pointers, const and the like are not stripped, as they are
// types of their own.
debug_type debug_get_real_type(debug_info_handle* handle, debug_type type) {
  visited_types seen;
  while (type != nullptr) {
    switch (type->kind) {
      case DEBUG_KIND_INDIRECT:
      case DEBUG_KIND_NAMED:
      case DEBUG_KIND_TAGGED:
        break;
      default:
        return type;
    }
    // Only wrapper types reach this test. Meeting one a second time means the chain has no end, so
    // it is reported and answered with null, which callers must expect.
    if (!seen.insert(type)) {
      const char* name = debug_get_type_name(handle, type);
      std::fprintf(stderr, "debug_get_real_type: circular debug information for %s\n",
                   name ? name : "(null)");
      return nullptr;
    }
    if (type->kind == DEBUG_KIND_INDIRECT) {
      // An unresolved reference is returned as it is, so debug_get_type_kind can answer
      // DEBUG_KIND_INDIRECT.
      if (*type->u.kindirect->slot == nullptr) return type;
      type = *type->u.kindirect->slot;
    } else {
      type = type->u.knamed->type;
    }
  }
  return nullptr;
}

// Null and circular types both give DEBUG_KIND_ILLEGAL, so callers can switch on the result
// without a null test.
debug_kind debug_get_type_kind(debug_info_handle* handle, debug_type type) {
  if (type == nullptr) return DEBUG_KIND_ILLEGAL;
  type = debug_get_real_type(handle, type);
  return type == nullptr ? DEBUG_KIND_ILLEGAL : type->kind;
}

// Takes the first size other than 0 on the way down, so a size recorded on a typedef comes before
// that of the type beneath it. Returns 0 for an unknown size, an empty slot or a circle, and
// prints nothing, unlike debug_get_real_type.
unsigned debug_get_type_size(debug_info_handle*, debug_type type) {
  visited_types seen;
  while (type != nullptr && seen.insert(type)) {
    if (type->size != 0) return type->size;
    switch (type->kind) {
      case DEBUG_KIND_INDIRECT:
        type = *type->u.kindirect->slot;
        break;
      case DEBUG_KIND_NAMED:
      case DEBUG_KIND_TAGGED:
        type = type->u.knamed->type;
        break;
      default:
        return 0;
    }
  }
  return 0;
}

// Accepts a function or method type, also behind names and tags. A pointer to a function gives
// null; take its target first.
debug_type debug_get_return_type(debug_info_handle* handle, debug_type type) {
  if (type == nullptr) return nullptr;
  type = debug_get_real_type(handle, type);
  if (type == nullptr) return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION) return type->u.kfunction->return_type;
  if (type->kind == DEBUG_KIND_METHOD) return type->u.kmethod->return_type;
  return nullptr;
}

// `*varargs` is written only when the type is a function or method, so it holds no answer after
// any other type. The array belongs to the record and may be null if the type was made without
// one.
const debug_type* debug_get_parameter_types(debug_info_handle* handle, debug_type type,
                                            bool* varargs) {
  if (type == nullptr) return nullptr;
  type = debug_get_real_type(handle, type);
  if (type == nullptr) return nullptr;
  if (type->kind == DEBUG_KIND_FUNCTION) {
    *varargs = type->u.kfunction->varargs;
    return type->u.kfunction->arg_types;
  }
  if (type->kind == DEBUG_KIND_METHOD) {
    *varargs = type->u.kmethod->varargs;
    return type->u.kmethod->arg_types;
  }
  return nullptr;
}

// Steps over one pointer, reference, const or volatile. The result may again be a named or
// indirect type: for a pointer to a typedef it is the typedef.
debug_type debug_get_target_type(debug_info_handle* handle, debug_type type) {
  if (type == nullptr) return nullptr;
  type = debug_get_real_type(handle, type);
  if (type == nullptr) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_POINTER: return type->u.kpointer;
    case DEBUG_KIND_REFERENCE: return type->u.kreference;
    case DEBUG_KIND_CONST: return type->u.kconst;
    case DEBUG_KIND_VOLATILE: return type->u.kvolatile;
    default: return nullptr;
  }
}

// Returns the array given to the constructor, so the caller must not free it. Null stands for an
// undefined tag, another kind of type or a circle alike.
debug_field** debug_get_fields(debug_info_handle* handle, debug_type type) {
  if (type == nullptr) return nullptr;
  type = debug_get_real_type(handle, type);
  if (type == nullptr) return nullptr;
  switch (type->kind) {
    case DEBUG_KIND_STRUCT:
    case DEBUG_KIND_UNION:
    case DEBUG_KIND_CLASS:
    case DEBUG_KIND_UNION_CLASS:
      // A tag that was never defined has no class record.
      return type->u.kclass ? type->u.kclass->fields : nullptr;
    default:
      return nullptr;
  }
}

// The field queries accept a null field and answer with a value that stands for nothing: null, all
// ones or DEBUG_VISIBILITY_IGNORE.
debug_type debug_get_field_type(debug_info_handle*, const debug_field* field) {
  return field ? field->type : nullptr;
}

const char* debug_get_field_name(debug_info_handle*, const debug_field* field) {
  return field ? field->name : nullptr;
}

// A static member has no place in the object, so its position is all ones rather than 0, which is
// the real position of a first field.
mox_vma debug_get_field_bitpos(debug_info_handle*, const debug_field* field) {
  if (field == nullptr || field->static_member) return debug_all_ones;
  return field->u.f.bitpos;
}

mox_vma debug_get_field_bitsize(debug_info_handle*, const debug_field* field) {
  if (field == nullptr || field->static_member) return debug_all_ones;
  return field->u.f.bitsize;
}

debug_visibility debug_get_field_visibility(debug_info_handle*, const debug_field* field) {
  return field ? field->visibility : DEBUG_VISIBILITY_IGNORE;
}

// Only static members carry a physical name; for an ordinary field that part of `u` was never set.
const char* debug_get_field_physname(debug_info_handle*, const debug_field* field) {
  if (field == nullptr || !field->static_member) return nullptr;
  return field->u.s.physname;
}

// Helpers of the ELF back-end tests: files in a scratch directory, a copy through the
// library in the order the copy tool uses, and snapshots of what a read file holds so that
// an input and its copy can be compared.
#pragma once

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mox/elf/elf_backend.h"
#include "mox/elf/elf_file_data.h"
#include "mox/mox.h"
#include "mox/reloc/reloc.h"

namespace elf_test {

// Tests use these helpers to write and read raw files, watch the library's error and fault hooks,
// and compare an object file with its copy. open_object fills a read_file_handle, which owns the
// open descriptor and is the base for both copy_object and take_snapshot. A snapshot turns
// sections, symbols, relocations and segments into text lines, so two files can be compared as
// plain vectors. The scratch directory, the two hook watchers and the handle undo their effect in
// their destructors, so their scope decides how long a directory, a hook or a descriptor lasts.
class scratch_directory {
 public:
  scratch_directory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "moxelfXXXXXX").string();
    // mkdtemp replaces the six X characters in the string's own buffer, so after success pattern
    // holds the name of the directory it made. On failure path_ is empty.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~scratch_directory() {
    std::error_code ignored;
    // This overload reports a failure through the error code instead of throwing it, which matters
    // inside a destructor.
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Binary mode keeps the bytes as given and trunc drops earlier contents. The stream is closed
  // when the function returns, so the path can be opened right afterwards.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take raw bytes and skip no white space. A file that cannot be opened
  // gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline std::string fixture(const std::string& name) {
  // OXA_FIXTURES_DIR has to be defined as a C string wherever this header is included, even if
  // fixture() is not called there, because the function is not a template.
  return std::string(OXA_FIXTURES_DIR) + "/" + name;
}

// Collects what the error handler is given, formatted without the %A/%B arguments' texts.
struct captured_messages {
  // The list is static because the handler is a plain function with no argument that could name an
  // object. Instances therefore share it, and creating a second one clears what the first has
  // collected.
  static std::vector<std::string>& list() {
    static std::vector<std::string> messages;
    return messages;
  }
  // The variable arguments are not read; the unexpanded format string is what gets stored.
  static void handler(const char* format, ...) { list().push_back(format); }
  mox_error_handler_type previous;
  // The old handler is saved before the list is cleared. Nested instances must end in reverse
  // order, or an outdated handler is put back.
  captured_messages() : previous(mox_set_error_handler(handler)) { list().clear(); }
  ~captured_messages() { mox_set_error_handler(previous); }
  // Compares whole strings, so pass the format with its conversions as the library writes it, not
  // the printed message.
  bool saw(const std::string& format) const {
    for (const std::string& m : list()) {
      if (m == format) return true;
    }
    return false;
  }
};

// Counts the library's assertion reports and internal-error stops while it lives; the
// internal-error stop still ends the process after the count.
struct fault_counter {
  // Static for the same reason as the message list: the hook is given nothing that leads back to
  // the counter object. A new counter starts again from 0.
  static int& count() {
    static int faults = 0;
    return faults;
  }
  mox_fault_hook_type previous;
  fault_counter() : previous(mox_fault_hook) {
    count() = 0;
    mox_fault_hook = [](const char*, int, bool) { count()++; };
  }
  ~fault_counter() { mox_fault_hook = previous; }
};

// Owns d and closes it at the end of its scope, so pass it by reference: a copy would close the
// same descriptor twice.
struct read_file_handle {
  mox_descriptor* d = nullptr;
  std::vector<mox_symbol*> symbols;
  ~read_file_handle() {
    if (d != nullptr) mox_close(d);
  }
};

// Opens and recognises an object file; empty handle on failure.
inline bool open_object(read_file_handle& h, const std::string& path, const char* target) {
  // From here on a failed step leaves h.d set, and the handle's destructor closes it.
  h.d = mox_open_for_reading(path.c_str(), target);
  if (h.d == nullptr) return false;
  if (!mox_recognize(h.d, MOX_FORMAT_OBJECT)) return false;
  int64_t bound = h.d->target->symbol_table_bound(*h.d);
  if (bound < 0) return false;
  // The bound is in bytes, so it is divided by the pointer size, with one slot added. With 8-byte
  // pointers a bound of 40 gives 6 slots.
  h.symbols.assign(static_cast<size_t>(bound) / sizeof(mox_symbol*) + 1, nullptr);
  int32_t count = h.d->target->read_symbol_table(*h.d, h.symbols.data());
  if (count < 0) return false;
  // Keeps one slot after the last symbol. Loops over symbols must skip null entries, and the
  // number of symbols is size() - 1.
  h.symbols.resize(static_cast<size_t>(count) + 1);
  return true;
}

// One symbol-only nearest-line lookup: the function and file (null: none) found for an
// offset in a section, and no line.
struct nearest_symbol {
  mox_vma offset;
  const char* function;
  const char* file;
};

inline void expect_nearest_symbol(read_file_handle& h, mox_section& section,
                                  const nearest_symbol& c) {
  SCOPED_TRACE(c.offset);
  const char* file_name = "unset";
  const char* function = nullptr;
  unsigned line = 99;
  ASSERT_TRUE(h.d->target->nearest_line(*h.d, section, h.symbols.data(), c.offset, &file_name,
                                        &function, &line));
  EXPECT_STREQ(function, c.function);
  EXPECT_STREQ(file_name, c.file);  // both null, or equal texts
  EXPECT_EQ(line, 0u);
}

struct copy_options {
  // Names of sections to leave out. Symbols defined in a section left out are dropped as well.
  std::set<std::string> remove;
  bool keep_symbols = true;
};

// Copies an object file the way the copy tool does: sections, program headers, symbols,
// relocations and contents, then the file's private data; the output is written at close.
inline bool copy_object(const std::string& in_path, const std::string& out_path,
                        const char* target, const copy_options& options = {}) {
  // Declared first so that it is destroyed last: the output still uses the input's symbols and
  // relocations while the closing call at the end writes the file.
  read_file_handle in;
  if (!open_object(in, in_path, target)) return false;
  // The output takes the target found for the input, not the target argument.
  mox_descriptor* out = mox_open_for_writing(out_path.c_str(), in.d->target->name);
  if (out == nullptr) return false;
  bool ok = mox_init_format(out, MOX_FORMAT_OBJECT) &&
            mox_set_start_address(out, in.d->start_address) &&
            mox_set_file_flags(out, in.d->flags & out->target->allowed_file_flags);
  // An unknown architecture cannot be set, which the copy accepts.
  if (ok && !out->target->set_architecture(*out, mox_get_architecture(in.d),
                                           mox_get_machine(in.d))) {
    // Reached when the architecture was refused; that counts as success only if the input's
    // architecture is unknown.
    ok = mox_get_architecture(in.d) == MOX_ARCH_UNKNOWN;
  }
  for (mox_section* s = in.d->first_section; ok && s != nullptr; s = s->next) {
    if (options.remove.count(s->name)) continue;
    mox_section* o = mox_make_section_anyway_with_flags(out, s->name, s->flags);
    if (o == nullptr) return false;
    o->size = s->size;
    o->vma = s->vma;
    o->lma = s->lma;
    o->address_set = 1;
    o->alignment_power = s->alignment_power;
    o->entry_size = s->entry_size;
    // One input section becomes one output section, starting at offset 0. The loops below read a
    // null output_section as "not copied".
    s->output_section = o;
    s->output_offset = 0;
    if (s->flags & SEC_GROUP) {
      auto* rec = static_cast<elf_section_record*>(s->private_data);
      uint32_t info = rec->this_header.info;
      // A group's info field is the number of its symbol in the file's table, where 0 is the
      // reserved null entry. The array read here starts at symbol 1, hence the minus one: info 3
      // means symbols[2]. The size includes the extra slot, so with 3 symbols info may be 1 to 3.
      if (info != 0 && info < in.symbols.size()) rec->group.symbol = in.symbols[info - 1];
    }
    ok = in.d->target->copy_section_private_data(*in.d, *s, *out, *o);
  }
  ok = ok && in.d->target->copy_header_private_data(*in.d, *out);
  std::vector<mox_symbol*> kept;
  if (options.keep_symbols) {
    for (mox_symbol* sym : in.symbols) {
      if (sym == nullptr) continue;
      // The owner test comes first so that symbols in sections not belonging to the input, such as
      // the shared absolute section, are kept although those sections were not copied.
      if (sym->section->owner == in.d && sym->section->output_section == nullptr) continue;
      kept.push_back(sym);
    }
  }
  // Ends the array with a null and also keeps size() - 1 from wrapping when no symbol is kept.
  kept.push_back(nullptr);
  ok = ok && mox_set_symbol_table(out, kept.data(), static_cast<uint32_t>(kept.size() - 1));
  // Output sections point into these arrays until the file is closed, so they must live to the end
  // of the function. Growing the outer vector moves the inner ones, which leaves their buffers,
  // and so the stored pointers, where they are.
  std::vector<std::vector<mox_reloc*>> reloc_arrays;
  for (mox_section* s = in.d->first_section; ok && s != nullptr; s = s->next) {
    mox_section* o = s->output_section;
    if (o == nullptr) continue;
    int64_t bound = in.d->target->reloc_table_bound(*in.d, *s);
    if (bound < 0) return false;
    reloc_arrays.emplace_back(static_cast<size_t>(bound) / sizeof(mox_reloc*) + 1, nullptr);
    int32_t count = in.d->target->read_relocs(*in.d, *s, reloc_arrays.back().data(),
                                              in.symbols.data());
    if (count < 0) return false;
    o->output_relocs = count > 0 ? reloc_arrays.back().data() : nullptr;
    o->reloc_count = static_cast<uint32_t>(count);
    // The flag was copied from the input section and has to go when no relocation was read.
    if (count == 0) o->flags &= ~SEC_RELOC;
  }
  for (mox_section* s = in.d->first_section; ok && s != nullptr; s = s->next) {
    mox_section* o = s->output_section;
    // A group's contents are section numbers of the input file, which need not match the output's,
    // so they are not copied as bytes. Sections without contents or of size 0 have nothing to
    // copy.
    if (o == nullptr || !(s->flags & SEC_CONTENTS) || (s->flags & SEC_GROUP) || s->size == 0) {
      continue;
    }
    std::vector<uint8_t> bytes(s->size);
    ok = mox_get_section_contents(in.d, s, bytes.data(), 0, s->size) &&
         mox_set_section_contents(out, o, bytes.data(), 0, s->size);
  }
  ok = ok && in.d->target->copy_private_file_data(*in.d, *out);
  if (!ok) {
    // After a failed step the output is dropped without being written.
    mox_close_without_writing(out);
    return false;
  }
  // The file is written here, so a write error shows up as this call's result.
  return mox_close(out);
}

// What a file holds, in comparable form.
struct snapshot {
  // One line of text per item, in file order, so a failed comparison prints something readable.
  std::vector<std::string> sections;
  std::vector<std::string> symbols;
  std::vector<std::string> relocs;
  std::vector<std::string> segments;
  uint32_t machine = 0;
};

inline std::string format(const char* f, ...) {
  // Longer text is cut to 511 characters and still terminated. The return builds a string from the
  // buffer, so the local array may go away.
  char buffer[512];
  va_list args;
  va_start(args, f);
  vsnprintf(buffer, sizeof buffer, f, args);
  va_end(args);
  return buffer;
}

inline bool take_snapshot(const std::string& path, const char* target, snapshot& snap) {
  read_file_handle h;
  if (!open_object(h, path, target)) return false;
  auto* ed = static_cast<elf_file_data*>(h.d->private_data);
  snap.machine = ed->header.machine;
  for (mox_section* s = h.d->first_section; s != nullptr; s = s->next) {
    std::string contents;
    if ((s->flags & SEC_CONTENTS) && s->size != 0) {
      std::vector<uint8_t> bytes(s->size);
      if (!mox_get_section_contents(h.d, s, bytes.data(), 0, s->size)) return false;
      uint32_t sum = 0;
      // An order-dependent checksum modulo 2^32: bytes 1, 2 give 1 * 31 + 2 = 33, printed as
      // 00000021, while 2, 1 give 63.
      for (uint8_t b : bytes) sum = sum * 31 + b;
      contents = format("%08x", sum);
    }
    snap.sections.push_back(format("%s flags=%x vma=%x lma=%x size=%x align=%u %s", s->name,
                                   s->flags, s->vma, s->lma, s->size, s->alignment_power,
                                   contents.c_str()));
    int64_t bound = h.d->target->reloc_table_bound(*h.d, *s);
    std::vector<mox_reloc*> relocs(static_cast<size_t>(bound) / sizeof(mox_reloc*) + 1);
    int32_t count = h.d->target->read_relocs(*h.d, *s, relocs.data(), h.symbols.data());
    if (count < 0) return false;
    for (int32_t i = 0; i < count; i++) {
      mox_reloc* r = relocs[i];
      // Relocations are recorded with the symbol's name, not its number, so a copy that numbers
      // its symbols differently still compares equal.
      mox_symbol* sym = *r->symbol_ref;
      snap.relocs.push_back(format("%s+%x %s type=%u addend=%x", s->name, r->address,
                                   sym->name, r->howto->type, r->addend));
    }
  }
  for (mox_symbol* sym : h.symbols) {
    if (sym == nullptr) continue;
    snap.symbols.push_back(format("%s value=%x flags=%x section=%s", sym->name, sym->value,
                                  sym->flags, sym->section->name));
  }
  for (uint32_t i = 0; i < ed->header.segment_header_count; i++) {
    const elf_internal_segment_header& p = ed->segment_headers[i];
    snap.segments.push_back(format("type=%x flags=%x off=%x vaddr=%x paddr=%x filesz=%x memsz=%x align=%x",
                                   p.type, p.flags, p.offset, p.vaddr, p.paddr, p.filesz,
                                   p.memsz, p.align));
  }
  return true;
}

// Segment lines without their alignment: a copy derives the alignment anew (the page size
// for the loadable segments of a paged file, else the largest alignment of the sections).
inline std::vector<std::string> without_alignment(const std::vector<std::string>& segments) {
  std::vector<std::string> out;
  for (const std::string& line : segments) out.push_back(line.substr(0, line.rfind(" align=")));
  return out;
}

// The alignment of every segment of one type, in order.
inline std::vector<uint32_t> alignments(const std::vector<std::string>& segments, uint32_t type) {
  std::vector<uint32_t> out;
  // The space after the number is needed: without it type 1 would also match a line starting with
  // "type=10".
  std::string prefix = format("type=%x ", type);
  for (const std::string& line : segments) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    // Skips the six characters of "align=" and reads hexadecimal, as the lines were printed:
    // "align=1000" gives 4096.
    out.push_back(static_cast<uint32_t>(std::stoul(line.substr(line.rfind("align=") + 6), nullptr, 16)));
  }
  return out;
}

}  // namespace elf_test

// The default error handler: "%B" and "%A" become the descriptor's and the section's names
// inside a fixed room, with every '%' of a name doubled so that the final printf shows it as
// it is; the rest of the format is printed with the remaining arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "mox/target.h"

namespace {

const char* program_name = nullptr;

// Bytes of the rewritten format, its NUL included.
constexpr size_t format_room = 1000;

const char* printable(const char* text) { return text != nullptr ? text : "(null)"; }

std::string descriptor_text(const mox_descriptor* d) {
  if (d == nullptr) return "(null)";
  std::string text;
  if (d->containing_archive != nullptr) {
    text = printable(d->containing_archive->file_name);
    text += '(';
    text += printable(d->file_name);
    text += ')';
  } else {
    text = printable(d->file_name);
  }
  return text;
}

std::string section_text(const mox_section* section) {
  if (section == nullptr) return "(null)";
  std::string text = printable(section->name);
  const mox_descriptor* owner = section->owner;
  if (owner != nullptr && owner->target != nullptr &&
      owner->target->flavour == MOX_FLAVOUR_ELF && (section->flags & SEC_GROUP) == 0 &&
      mox_elf_section_group_name_hook != nullptr) {
    if (const char* group = mox_elf_section_group_name_hook(*section)) {
      text += '[';
      text += group;
      text += ']';
    }
  }
  return text;
}

std::string insertion_text(char directive, va_list* arguments) {
  if (directive == 'B') return descriptor_text(va_arg(*arguments, const mox_descriptor*));
  return section_text(va_arg(*arguments, const mox_section*));
}

}  // namespace

mox_section_group_name_fn mox_elf_section_group_name_hook = nullptr;

mox_error_handler_type mox_error_handler = _mox_default_error_handler;

mox_error_handler_type mox_set_error_handler(mox_error_handler_type handler) {
  mox_error_handler_type old = mox_error_handler;
  mox_error_handler = handler;
  return old;
}

mox_error_handler_type mox_get_error_handler() { return mox_error_handler; }

void mox_set_error_program_name(const char* name) { program_name = name; }

bool _mox_rewrite_error_format(const char* format, va_list* arguments, mox_insertion_fn insert,
                               std::string& out) {
  std::string rewritten;
  // Room beyond the format as given; every replaced directive frees its two characters.
  size_t room = format_room - (strlen(format) + 1);
  const char* copied_to = format;
  const char* p = format;
  bool replaced = false;
  while ((p = strchr(p, '%')) != nullptr && p[1] != '\0') {
    if (p[1] != 'A' && p[1] != 'B') {
      p += 2;
      continue;
    }
    rewritten.append(copied_to, p);
    std::string text = insert(p[1], arguments);
    if (room == 0) {
      text = "**";
    } else {
      if (text.size() > room) text.resize(room);
      room = room + 2 - text.size();
      size_t percents = 0;
      for (char c : text) percents += c == '%';
      if (percents > room) {
        // Not enough room for every doubling: cut the text from its end by what is missing;
        // a '%' cut away needs no doubling.
        size_t cut = percents - room;
        for (size_t i = 0; i < cut; i++) {
          if (text.back() == '%') percents--;
          text.pop_back();
        }
        room = 0;
      } else {
        room -= percents;
      }
    }
    for (char c : text) {
      if (c == '%') rewritten += '%';
      rewritten += c;
    }
    replaced = true;
    p += 2;
    copied_to = p;
  }
  if (!replaced) return false;
  rewritten.append(copied_to);
  out = std::move(rewritten);
  return true;
}

void _mox_default_error_handler(const char* format, ...) {
  fprintf(stderr, "%s: ", program_name != nullptr ? program_name : "MOX");
  if (strlen(format) > format_room - 1) exit(1);
  va_list arguments;
  va_start(arguments, format);
  std::string rewritten;
  if (_mox_rewrite_error_format(format, &arguments, insertion_text, rewritten))
    format = rewritten.c_str();
  vfprintf(stderr, format, arguments);
  va_end(arguments);
  putc('\n', stderr);
}

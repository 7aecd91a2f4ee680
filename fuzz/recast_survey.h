// What the copy harnesses learn about an input before they copy it: the copies that would
// only do a large amount of valid work, or stop the process as they should, are left out.
#pragma once

#include <cstdint>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/recognize.h"
#include "mox/section.h"
#include "mox/target.h"

namespace recast_survey {

// A text format declares a section's span in a few bytes (a Tektronix section from 1 to
// 0xbbbbbbbb), and a copy of such a section really needs that much memory: a valid request,
// not a fault, like a long gap fill. Contents read from file ranges are checked against the
// file's size by the library, so only sections a format holds itself are measured. A
// section of the size itself counts: its copy takes that much and the pool's header besides,
// past the harness's limit on one allocation.
constexpr mox_size giant_section_size = mox_size{1} << 28;

inline bool holds_section_above(mox_descriptor* d, mox_size limit) {
  if (d->target->get_section_contents == _mox_generic_get_section_contents) return false;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if ((s->flags & SEC_CONTENTS) && s->size >= limit) return true;
  }
  return false;
}

// How long a raw binary image of the object would be: every section with contents is placed
// at its load address less the lowest load address of a loaded one, as an unsigned 32-bit
// difference, so sections far apart (or one below the lowest) make a file of gigabytes.
inline uint64_t binary_image_size(mox_descriptor* d) {
  constexpr mox_flags loaded = SEC_CONTENTS | SEC_LOAD | SEC_ALLOC;
  bool any = false;
  mox_vma low = 0;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if ((s->flags & loaded) != loaded || (s->flags & SEC_NOLOAD) || s->size == 0) continue;
    if (!any || s->lma < low) low = s->lma;
    any = true;
  }
  uint64_t end = 0;
  for (mox_section* s = d->first_section; s != nullptr; s = s->next) {
    if (!(s->flags & SEC_CONTENTS) || !(s->flags & (SEC_LOAD | SEC_ALLOC)) ||
        (s->flags & SEC_NOLOAD)) {
      continue;
    }
    uint64_t position = static_cast<mox_vma>(s->lma - low);
    if (position + s->size > end) end = position + s->size;
  }
  return end;
}

struct input_survey {
  // An archive with a member whose byte order differs from the archive's target. A copy to
  // that target stops the process with a fatal error, as it should, which a harness cannot
  // survive; such inputs keep only the copies to formats without a byte order.
  bool changes_byte_order = false;
  // The object, or an archive member, holds a section of more than `section_limit` bytes
  // that the file does not hold; such inputs are not copied.
  bool giant_section = false;
  // The longest raw binary image of the object or of a member.
  uint64_t binary_size = 0;
  // The target of an object that names no architecture (the text formats, raw binary): a
  // copy from it to a format that needs one goes on only when the input target is named, as
  // with "-I srec"; found by the default search it stops before the writer.
  const char* named_input_target = nullptr;
};

inline void survey_object(mox_descriptor* d, mox_size section_limit, input_survey& survey) {
  if (holds_section_above(d, section_limit)) survey.giant_section = true;
  uint64_t size = binary_image_size(d);
  if (size > survey.binary_size) survey.binary_size = size;
}

inline input_survey survey_input(const char* path, mox_size section_limit = giant_section_size) {
  input_survey survey;
  mox_descriptor* input = mox_open_for_reading(path, nullptr);
  if (input == nullptr) return survey;
  if (mox_recognize(input, MOX_FORMAT_ARCHIVE)) {
    mox_byte_order order = input->target->byte_order;
    mox_descriptor* member = input->target->open_next_member(*input, nullptr);
    while (member != nullptr && !survey.giant_section) {
      if (mox_recognize(member, MOX_FORMAT_OBJECT)) {
        mox_byte_order own = member->target->byte_order;
        if (own != order && own != MOX_BYTE_ORDER_UNKNOWN && order != MOX_BYTE_ORDER_UNKNOWN)
          survey.changes_byte_order = true;
        survey_object(member, section_limit, survey);
      }
      member = input->target->open_next_member(*input, member);
    }
  } else if (mox_recognize(input, MOX_FORMAT_OBJECT)) {
    survey_object(input, section_limit, survey);
    if (mox_get_architecture(input) == MOX_ARCH_UNKNOWN)
      survey.named_input_target = input->target->name;
  }
  mox_close_without_writing(input);
  return survey;
}

}  // namespace recast_survey

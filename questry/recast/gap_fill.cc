// Filling the gaps between loadable output sections and padding the last one.
#include "questry/recast/gap_fill.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/section.h"
#include "questry/common/messages.h"
#include "questry/recast/options.h"
#include "questry/recast/section_edits.h"

namespace {

// The output sections whose bytes end short of their size (interleaved contents), and by
// how much.
std::unordered_map<const mox_section*, mox_size> unwritten_tails(mox_descriptor* input) {
  std::unordered_map<const mox_section*, mox_size> tails;
  if (interleave_byte < 0) return tails;
  for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
    if (mox_size tail = interleaved_tail(input, s)) tails.emplace(s->output_section, tail);
  }
  return tails;
}

}  // namespace

void plan_gaps(mox_descriptor* input, mox_descriptor* output, gap_plan& plan) {
  const auto tails = unwritten_tails(input);
  auto tail_of = [&tails](const mox_section* s) -> mox_size {
    auto found = tails.find(s);
    return found == tails.end() ? 0 : found->second;
  };
  plan.sections.assign(output->section_count, nullptr);
  mox_section** cursor = plan.sections.data();
  mox_map_over_sections(output, collect_output_section, &cursor);
  plan.sections.resize(static_cast<size_t>(cursor - plan.sections.data()));
  // A stable sort keeps section order among equals, so the same section takes the gap
  // every time.
  std::stable_sort(plan.sections.begin(), plan.sections.end(),
                   [](const mox_section* a, const mox_section* b) {
                     return compare_sections_by_lma(a, b) < 0;
                   });
  plan.gaps.assign(plan.sections.size(), 0);
  plan.largest = 0;
  size_t count = plan.sections.size();

  // The fill runs from where a section's bytes end to the next section's load address, or to
  // the padding's end, and the section grows to reach it. An interleaved section's bytes can
  // end a byte short of its size: that byte is filled too, as the image whose lanes are
  // taken has the fill there.
  if (gap_fill_given && count > 1) {
    for (size_t i = 0; i + 1 < count; ++i) {
      mox_section* s = plan.sections[i];
      constexpr mox_flags loaded = SEC_LOAD | SEC_CONTENTS;
      if ((s->flags & loaded) != loaded) continue;
      mox_vma end = s->lma + s->size;
      mox_vma next = plan.sections[i + 1]->lma;
      mox_vma written = end - tail_of(s);
      if (end <= next && written < next) {
        if (end < next && !mox_set_section_size(output, s, s->size + (next - end))) {
          nonfatal_message("Can't fill gap after %s: %s", s->name,
                           mox_error_message(mox_get_error()));
          exit_status = 1;
          break;
        }
        mox_size gap = next - written;
        plan.gaps[i] = gap;
        plan.largest = std::max(plan.largest, gap);
      }
    }
  }

  if (pad_to_given && count > 0) {
    mox_section* s = plan.sections[count - 1];
    mox_vma end = s->lma + s->size;
    mox_vma written = end - tail_of(s);
    if (end <= pad_to_address && written < pad_to_address) {
      if (end < pad_to_address && !mox_set_section_size(output, s, pad_to_address - s->lma)) {
        nonfatal_message("Can't add padding to %s: %s", s->name,
                         mox_error_message(mox_get_error()));
        exit_status = 1;
      } else {
        uint32_t gap = pad_to_address - written;
        plan.gaps[count - 1] = gap;
        plan.largest = std::max(plan.largest, gap);
      }
    }
  }
}

bool write_gaps(mox_descriptor* output, const gap_plan& plan) {
  size_t buffer_size = std::min<uint32_t>(plan.largest, 8192);
  std::vector<uint8_t> buffer(buffer_size, gap_fill_byte);
  for (size_t i = 0; i < plan.sections.size(); ++i) {
    uint32_t left = plan.gaps[i];
    if (left == 0) continue;
    mox_section* s = plan.sections[i];
    mox_file_offset offset = static_cast<mox_file_offset>(s->size) - left;
    while (left > 0) {
      uint32_t now = std::min<uint32_t>(left, 8192);
      if (!mox_set_section_contents(output, s, buffer.data(), offset, now)) {
        report_mox_error(output->file_name);
        return false;
      }
      offset += now;
      left -= now;
    }
  }
  return true;
}

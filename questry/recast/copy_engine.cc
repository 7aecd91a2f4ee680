// The copy of one input file into one output file through the object-file library: find
// out what the input is, then build the output step by step; closing the output writes it.
#include "questry/recast/copy_engine.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "mox/architecture.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/heap.h"
#include "mox/recognize.h"
#include "mox/section.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "questry/common/archive_names.h"
#include "questry/common/file_checks.h"
#include "questry/common/messages.h"
#include "questry/common/target_listing.h"
#include "questry/debug/debug.h"
#include "questry/debug/debug_read.h"
#include "questry/debug/debug_writers.h"
#include "questry/recast/archive_copy.h"
#include "questry/recast/copy_state.h"
#include "questry/recast/elf_edits.h"
#include "questry/recast/gap_fill.h"
#include "questry/recast/options.h"
#include "questry/recast/section_edits.h"
#include "questry/recast/section_options.h"
#include "questry/recast/symbol_filter.h"
#include "support/alloc.h"

namespace {

// Whether the added section `a`, made with the type its name gives, holds a table of that
// type: raw bytes must fill whole entries (or notes), and the table must have the section it
// links to.
bool added_section_makes_its_table(mox_descriptor* output, const added_section* a) {
  uint32_t entry = 0;
  const char* link = nullptr;
  switch (elf_added_section_fit(output, a->output_section, a->contents, a->size, &entry, &link)) {
    case added_table_fit::fits:
      return true;
    case added_table_fit::partial_entries:
      nonfatal_message("can't add section '%s' - its %" PRIu32
                       " bytes are not whole entries of %" PRIu32 " bytes",
                       a->name, static_cast<uint32_t>(a->size), entry);
      return false;
    case added_table_fit::partial_notes:
      nonfatal_message("can't add section '%s' - its %" PRIu32 " bytes are not whole notes",
                       a->name, static_cast<uint32_t>(a->size));
      return false;
    case added_table_fit::foreign_form:
      nonfatal_message("can't add section '%s' - the output's target writes no relocations of "
                       "its form",
                       a->name);
      return false;
    case added_table_fit::no_link:
      nonfatal_message("can't add section '%s' - there is no section `%s' for it to link to",
                       a->name, link);
      return false;
  }
  return false;
}

bool add_sections_from_files(mox_descriptor* input, mox_descriptor* output) {
  for (added_section* a = added_section_list; a; a = a->next) {
    section_option* p = find_section_option(a->name, false);
    mox_flags flags = SEC_CONTENTS | SEC_READONLY | SEC_DATA;
    if (p) {
      p->used = true;
      if (p->flags_given) flags = p->flags | SEC_CONTENTS;
    }
    if (mox_get_section_by_name(output, a->name) ||
        elf_output_writes_table(input, output, a->name)) {
      nonfatal_message("can't add section '%s' - it already exists!", a->name);
      return false;
    }
    a->output_section = mox_make_section_with_flags(output, a->name, flags);
    if (a->output_section == nullptr) {
      nonfatal_message("can't create section `%s': %s", a->name,
                       mox_error_message(mox_get_error()));
      return false;
    }
    if (!mox_set_section_size(output, a->output_section, a->size)) {
      report_mox_error(output->file_name);
      return false;
    }
    if (!added_section_makes_its_table(output, a)) return false;
    if (p) {
      if (p->vma_change != ADDRESS_CHANGE_NONE) {
        a->output_section->vma = p->vma_value;
        a->output_section->lma = p->vma_value;
        a->output_section->address_set = 1;
      }
      if (p->lma_change != ADDRESS_CHANGE_NONE) a->output_section->lma = p->lma_value;
    }
  }
  return true;
}

// COFF outputs want the link section placed after everything loaded.
void place_debuglink_section(mox_descriptor* output, mox_section* link) {
  mox_vma highest_vma = 0;
  mox_vma end = 0;
  bool found = false;
  for (mox_section* s = output->first_section; s; s = s->next) {
    if (s->vma != 0 && s->vma >= highest_vma) {
      highest_vma = s->vma;
      end = s->vma + s->size;
      found = true;
    }
  }
  mox_vma address = 4096;
  if (found) {
    uint64_t rounded = (static_cast<uint64_t>(end) + 4095) & ~static_cast<uint64_t>(4095);
    address = rounded > 0xffffffffu ? 0xffffffffu : static_cast<mox_vma>(rounded);
  }
  link->vma = address;
  link->lma = address;
  link->address_set = 1;
}

struct debug_handle_release {
  void operator()(debug_info_handle* handle) const { debug_free_handle(handle); }
};
using debug_handle_ptr = std::unique_ptr<debug_info_handle, debug_handle_release>;

// Reads the symbols, converts the debugging information when asked (into `debugging`, null
// when the input has none), and gives the filtered symbols to the output.
bool read_and_filter_symbols(mox_descriptor* input, mox_descriptor* output,
                             debug_handle_ptr* debugging) {
  int64_t bound = input->target->symbol_table_bound(*input);
  if (bound < 0) {
    report_mox_error(mox_get_archive_filename(input));
    return false;
  }
  input_symbols = static_cast<mox_symbol**>(
      mox_malloc(bound > 0 ? static_cast<size_t>(bound) : sizeof(mox_symbol*)));
  filtered_symbols = input_symbols;
  int32_t count = input_symbols ? input->target->read_symbol_table(*input, input_symbols) : -1;
  if (count < 0) {
    report_mox_error(mox_get_archive_filename(input));
    return false;
  }
  input_symbol_count = count;
  if (!kept_groups_keep_signatures(input, input_symbols, count)) return false;
  if (convert_debugging) {
    // Debugging information the readers fail on is not dropped from the copy in silence:
    // the copy fails, as when it cannot be written.
    bool unreadable = false;
    debugging->reset(read_debugging_information(input, input_symbols, count, &unreadable));
    if (unreadable) return false;
  }
  if (symbol_filter_needed()) {
    filtered_symbols = static_cast<mox_symbol**>(
        malloc_or_exit((static_cast<size_t>(count) + 1) * sizeof(mox_symbol*)));
    count = filter_symbols(input, output, input_symbols, count, filtered_symbols);
  }
  carry_elf_group_signatures(input, input_symbols, input_symbol_count);
  // What the format keeps of a symbol beyond its name, value and section: in ELF, which of
  // the file's tables a symbol in the absolute section names, so that it names the same table
  // of the output, whose number may differ.
  for (int32_t i = 0; i < count; i++) {
    mox_symbol* symbol = filtered_symbols[i];
    if (!output->target->copy_symbol_private_data(*input, symbol, *output, symbol)) {
      report_mox_error(mox_get_archive_filename(input));
      return false;
    }
  }
  mox_set_symbol_table(output, filtered_symbols, static_cast<uint32_t>(count));
  return true;
}

// The converted debugging information, in the form the output's flavour takes.
bool write_debugging_information(mox_descriptor* output, debug_info_handle* debugging) {
  mox_flavour flavour = output->target->flavour;
  if (flavour == MOX_FLAVOUR_IEEE) {
    if (write_ieee_debugging_section(output, debugging)) return true;
    exit_status = 1;
    return false;
  }
  if (flavour != MOX_FLAVOUR_COFF && flavour != MOX_FLAVOUR_ELF) {
    nonfatal_message("%s: don't know how to write debugging information for %s",
                     output->file_name, output->target->name);
    exit_status = 1;
    return false;
  }
  uint8_t* symbols = nullptr;
  uint8_t* strings = nullptr;
  mox_size symbols_size = 0;
  mox_size strings_size = 0;
  if (!write_stabs_in_sections_debugging_info(output, debugging, &symbols, &symbols_size,
                                              &strings, &strings_size)) {
    exit_status = 1;
    return false;
  }
  std::unique_ptr<uint8_t, decltype(&std::free)> own_symbols(symbols, &std::free);
  std::unique_ptr<uint8_t, decltype(&std::free)> own_strings(strings, &std::free);
  const mox_flags flags = SEC_CONTENTS | SEC_READONLY | SEC_DEBUG;
  mox_section* stab = mox_make_section_with_flags(output, ".stab", flags);
  mox_section* stabstr = stab ? mox_make_section_with_flags(output, ".stabstr", flags) : nullptr;
  if (stabstr == nullptr || !mox_set_section_size(output, stab, symbols_size) ||
      !mox_set_section_size(output, stabstr, strings_size)) {
    nonfatal_message("%s: can't create debugging section: %s", output->file_name,
                     mox_error_message(mox_get_error()));
    exit_status = 1;
    return false;
  }
  stab->alignment_power = 2;
  stabstr->alignment_power = 0;
  if (!mox_set_section_contents(output, stab, symbols, 0, symbols_size) ||
      !mox_set_section_contents(output, stabstr, strings, 0, strings_size)) {
    nonfatal_message("%s: can't set debugging section contents: %s", output->file_name,
                     mox_error_message(mox_get_error()));
    exit_status = 1;
    return false;
  }
  return true;
}

void apply_alternative_machine(mox_descriptor* output) {
  if (mox_set_alternative_machine(output, static_cast<int>(alt_machine_code))) return;
  nonfatal_message("this target does not support %" PRIu32 " alternative machine codes",
                   alt_machine_code);
  if (output->target->flavour == MOX_FLAVOUR_ELF) {
    nonfatal_message("treating that number as an absolute e_machine value instead");
    set_elf_machine(output, static_cast<uint16_t>(alt_machine_code));
  } else {
    nonfatal_message("ignoring the alternative value");
  }
}

// Copies the sections' bytes. A core's copy keeps the order its segments' bytes had in the
// core, which need not be the order of its program headers, and so of its sections: those
// are then copied in the order of their bytes in the input, so that the input is read and the
// copy written front to back, not with a seek back for each section that the streams'
// buffers do not absorb (a read, a write and three seeks each). A core's sections never
// share bytes in the copy, so the order they are written in changes nothing in it.
void copy_sections_data(mox_descriptor* input, mox_descriptor* output) {
  if (output->format == MOX_FORMAT_CORE) {
    // Only the sections with bytes in the input are read from a place in it.
    const auto has_bytes = [](const mox_section* s) {
      return (s->flags & SEC_CONTENTS) && s->size != 0;
    };
    bool in_order = true;
    mox_file_offset last = 0;
    for (const mox_section* s = input->first_section; s != nullptr && in_order; s = s->next) {
      if (!has_bytes(s)) continue;
      in_order = s->file_position >= last;
      last = s->file_position;
    }
    if (!in_order) {
      // By position, then by their own order: one number each, the position above the
      // section's number in the list (a core's positions are 32-bit offsets; any order
      // copies the same bytes, so one beyond them merely goes last).
      std::vector<mox_section*> sections;
      std::vector<uint64_t> keys;
      sections.reserve(input->section_count);
      keys.reserve(input->section_count);
      for (mox_section* s = input->first_section; s != nullptr; s = s->next) {
        const uint64_t position =
            !has_bytes(s) ? 0 : std::clamp<mox_file_offset>(s->file_position, 0, UINT32_MAX);
        keys.push_back(position << 32 | sections.size());
        sections.push_back(s);
      }
      std::sort(keys.begin(), keys.end());
      for (const uint64_t key : keys) {
        copy_section_data(input, sections[static_cast<uint32_t>(key)], output);
      }
      return;
    }
  }
  mox_map_over_sections(input, copy_section_data, output);
}

}  // namespace

bool copy_object_file(mox_descriptor* input, mox_descriptor* output) {
  int status_before = exit_status;
  mox_byte_order in_order = input->target->byte_order;
  mox_byte_order out_order = output->target->byte_order;
  if (in_order != out_order && in_order != MOX_BYTE_ORDER_UNKNOWN &&
      out_order != MOX_BYTE_ORDER_UNKNOWN)
    fatal_message("Unable to change endianness of input file(s)");

  if (!mox_init_format(output, input->format)) {
    report_mox_error(output->file_name);
    return false;
  }
  if (verbose)
    std::printf("copy from `%s' [%s] to `%s' [%s]\n", mox_get_archive_filename(input),
                input->target->name, output->file_name, output->target->name);

  mox_vma start = (start_address_given ? start_address_value : input->start_address) +
                  start_address_delta;
  if (output->format != MOX_FORMAT_CORE) {
    mox_flags flags = (file_flags_to_set | input->flags) & ~file_flags_to_clear &
                      output->target->allowed_file_flags;
    if (!mox_set_start_address(output, start) || !mox_set_file_flags(output, flags)) {
      report_mox_error(mox_get_archive_filename(input));
      return false;
    }
  }

  if (!output->target->set_architecture(*output, mox_get_architecture(input),
                                        mox_get_machine(input))) {
    if (input->target_is_default ||
        mox_get_architecture(input) != mox_get_architecture(output)) {
      if (mox_get_architecture(input) == MOX_ARCH_UNKNOWN)
        nonfatal_message("Unable to recognise the format of the input file `%s'",
                         mox_get_archive_filename(input));
      else
        nonfatal_message("Warning: Output file cannot represent architecture `%s'",
                         mox_printable_architecture_name(mox_get_architecture(input),
                                                         mox_get_machine(input)));
      return false;
    }
  }
  if (!mox_init_format(output, input->format)) {
    report_mox_error(mox_get_archive_filename(input));
    return false;
  }

  release_previous_copy();
  // Most input sections become an output section each.
  mox_reserve_sections(output, input->section_count);
  mox_map_over_sections(input, setup_section, output);

  if (!output->target->copy_header_private_data(*input, *output)) {
    nonfatal_message("%s: error in %s: %s", input->file_name, "private header data",
                     mox_error_message(mox_get_error()));
    exit_status = 1;
  }

  if (!add_sections_from_files(input, output)) return false;

  mox_section* debuglink = nullptr;
  if (debuglink_file) {
    debuglink = mox_create_debuglink_section(output, debuglink_file);
    if (debuglink == nullptr) {
      report_mox_error(debuglink_file);
      return false;
    }
    if (output->target->flavour == MOX_FLAVOUR_COFF) place_debuglink_section(output, debuglink);
  }

  if (output->section_count == 0) {
    nonfatal_message("there are no sections to be copied!");
    return false;
  }

  gap_plan gaps;
  if (gap_fill_given || pad_to_given) plan_gaps(input, output, gaps);

  debug_handle_ptr debugging;
  if (!read_and_filter_symbols(input, output, &debugging)) return false;
  // The first bytes written lay the output out around the size of every section; one whose
  // bytes the input does not hold is found now, before an output is laid out and written
  // around a size its file never had.
  if (!copied_contents_in_input(input)) {
    report_mox_error(mox_get_archive_filename(input));
    return false;
  }
  if (debugging && !write_debugging_information(output, debugging.get())) return false;

  copy_sections_data(input, output);
  // A section whose contents failed has been reported: an output without them is not laid
  // out and written, which would only report the same failure again.
  if (exit_status != status_before) return false;

  for (added_section* a = added_section_list; a; a = a->next) {
    if (!mox_set_section_contents(output, a->output_section, a->contents, 0, a->size)) {
      report_mox_error(output->file_name);
      return false;
    }
  }
  if (debuglink_file && !mox_fill_debuglink_section(output, debuglink, debuglink_file)) {
    report_mox_error(debuglink_file);
    return false;
  }
  if ((gap_fill_given || pad_to_given) && !write_gaps(output, gaps)) return false;

  // A copy that keeps only debugging data leaves the processor's header flags behind, but a
  // generic output has no processor of its own to give it: it takes the input's (machine
  // number and flags) in every mode, or it would no longer say what it is for.
  if (!(input->target->flavour == MOX_FLAVOUR_ELF && strip_level == STRIP_LEVEL_DEBUG_ONLY) ||
      elf_output_is_generic(output)) {
    if (!output->target->copy_private_file_data(*input, *output)) {
      nonfatal_message("%s: error copying private MOX data: %s", output->file_name,
                       mox_error_message(mox_get_error()));
      return false;
    }
  }
  if (alt_machine_code != 0) apply_alternative_machine(output);
  return true;
}

void discard_output(mox_descriptor* output) {
  output->target->release_format_data(*output);
  mox_close_without_writing(output);
}

bool close_output(mox_descriptor_ptr& output, const char* shown) {
  if (mox_close(output)) return true;
  report_mox_error(shown);
  if (output) discard_output(output.release());
  return false;
}

mox_descriptor* open_output(const char* path, const char* target, int output_fd) {
  if (output_fd < 0) return mox_open_for_writing(path, target);
  int fd = dup(output_fd);
  if (fd < 0) {
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    mox_set_error(MOX_ERROR_SYSTEM_CALL);
    return nullptr;
  }
  mox_descriptor* d = mox_open_fd_for_writing(path, target, fd);
  if (d == nullptr) close(fd);
  return d;
}

namespace {

// The input could not be read while its format was sought: reported with the system's reason.
void give_up_unreadable(mox_descriptor* input, const char* input_name) {
  report_mox_error(input_name);
  exit_status = 1;
  mox_close_without_writing(input);
}

}  // namespace

void copy_input_file(const char* input_name, const char* output_name, const char* input_target,
                     const char* output_target, int output_fd) {
  if (get_regular_file_size(input_name) < 1) {
    nonfatal_message("error: the input file '%s' is empty", input_name);
    exit_status = 1;
    return;
  }
  mox_descriptor* input = mox_open_for_reading(input_name, input_target);
  if (input == nullptr) {
    report_mox_error(input_name);
    exit_status = 1;
    return;
  }

  if (mox_recognize(input, MOX_FORMAT_ARCHIVE)) {
    if (output_target == nullptr) output_target = input->target->name;
    copy_archive(input, output_name, output_target, output_fd);
    return;
  }
  // An input that could not be read is in no format: no other kind is tried.
  if (mox_get_error() == MOX_ERROR_SYSTEM_CALL) return give_up_unreadable(input, input_name);

  const char** object_matches = nullptr;
  const char** core_matches = nullptr;
  mox_error_code object_error = MOX_ERROR_NONE;
  bool recognized = mox_recognize_with_matches(input, MOX_FORMAT_OBJECT, &object_matches);
  if (!recognized) {
    object_error = mox_get_error();
    if (object_error != MOX_ERROR_SYSTEM_CALL)
      recognized = mox_recognize_with_matches(input, MOX_FORMAT_CORE, &core_matches);
    if (!recognized && mox_get_error() == MOX_ERROR_SYSTEM_CALL) {
      std::free(object_matches);
      std::free(core_matches);
      return give_up_unreadable(input, input_name);
    }
  }
  if (recognized) {
    std::free(object_matches);
    if (output_target == nullptr) output_target = input->target->name;
    mox_descriptor_ptr output(open_output(output_name, output_target, output_fd));
    if (output == nullptr) {
      report_mox_error(output_name);
      exit_status = 1;
      mox_close_without_writing(input);
      return;
    }
    // A failed copy has been reported; it is dropped, format data included, so that a
    // process copying many files does not keep one output per failure.
    if (!copy_object_file(input, output.get())) {
      exit_status = 1;
      discard_output(output.release());
    } else if (!close_output(output, output_name)) {
      exit_status = 1;
    }
    if (!mox_close(input) && exit_status == 0) {
      report_mox_error(input_name);
      exit_status = 1;
    }
    release_previous_copy();
    return;
  }

  mox_error_code core_error = mox_get_error();
  if (core_error != object_error) mox_set_error(object_error);
  report_mox_error(input_name);
  if (object_error == MOX_ERROR_FORMAT_AMBIGUOUS) {
    print_matching_formats(object_matches);
  }
  if (core_error == MOX_ERROR_FORMAT_AMBIGUOUS) {
    print_matching_formats(core_matches);
  }
  std::free(object_matches);
  std::free(core_matches);
  exit_status = 1;
  // Nothing more is done with an input no format takes; releasing it keeps a long strip
  // run over many such files from piling them up.
  mox_close_without_writing(input);
}

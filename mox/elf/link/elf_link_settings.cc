// The ELF link settings held by the link table, and the questions the link code asks of them.

#include "mox/elf/link/elf_link_settings.h"

#include "mox/elf/link/elf_link_records.h"

namespace {

// Static, so the reference elf_link_settings_in returns for a link without an ELF table stays
// valid.
const elf_link_settings default_settings{};

// Turns BY_OUTPUT into a definite policy; an explicit one is returned unchanged. A relocatable
// link does not count as shared, so BY_OUTPUT means REPORT there too.
elf_link_unresolved_policy effective(elf_link_unresolved_policy policy,
                                     const mox_link_info* info) {
  if (policy != ELF_LINK_UNRESOLVED_BY_OUTPUT) return policy;
  return elf_link_is_shared(info) ? ELF_LINK_UNRESOLVED_IGNORE : ELF_LINK_UNRESOLVED_REPORT;
}

}  // namespace

elf_link_settings* mox_elf_link_settings_of(mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  return table != nullptr ? &table->settings : nullptr;
}

const elf_link_settings& elf_link_settings_in(const mox_link_info* info) {
  elf_link_table* table = elf_link_table_of(info);
  return table != nullptr ? table->settings : default_settings;
}

bool elf_link_is_relocatable(const mox_link_info* info) { return info->relocatable; }

bool elf_link_is_shared(const mox_link_info* info) {
  // The relocatable flag wins: with it set, the answer is false even when the settings say SHARED.
  return !info->relocatable && elf_link_settings_in(info).output == ELF_LINK_OUTPUT_SHARED;
}

bool elf_link_is_executable(const mox_link_info* info) {
  // Without an ELF table the default output kind applies, so a link that is not relocatable counts
  // as an executable.
  return !info->relocatable && !elf_link_is_shared(info);
}

bool elf_link_is_position_independent(const mox_link_info* info) {
  // An executable with relocatable_executable set answers true here and also to
  // elf_link_is_executable, so the two questions do not exclude each other.
  return elf_link_is_shared(info) ||
         (!info->relocatable && elf_link_settings_in(info).relocatable_executable);
}

bool elf_link_reports_unresolved_in_objects(const mox_link_info* info) {
  return effective(elf_link_settings_in(info).unresolved_in_objects, info) ==
         ELF_LINK_UNRESOLVED_REPORT;
}

bool elf_link_reports_unresolved_in_shared_libraries(const mox_link_info* info) {
  return effective(elf_link_settings_in(info).unresolved_in_shared_libraries, info) ==
         ELF_LINK_UNRESOLVED_REPORT;
}

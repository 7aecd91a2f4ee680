// mox-dump FILE [TARGET]: prints what the object-file library reads from a file, so that
// tests can check a copy's sections, contents, symbols and relocations as text:
//   format, target, start address and file flags;
//   per section: name, flags, vma, lma, size, alignment and the contents in hex;
//   the symbols: value, flags, section and name;
//   per section with relocations: address, howto name, addend and symbol name.
// An archive prints each member the same way behind a "member NAME" line.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "mox/mox.h"

namespace {

void dump_object(mox_descriptor* d) {
  std::printf("target %s\nstart 0x%08" PRIx32 "\nflags 0x%" PRIx32 "\n", d->target->name,
              d->start_address, d->flags);
  for (mox_section* s = d->first_section; s; s = s->next) {
    std::printf("section %s flags 0x%" PRIx32 " vma 0x%08" PRIx32 " lma 0x%08" PRIx32
                " size 0x%" PRIx32 " align %" PRIu32 "\n",
                s->name, s->flags, s->vma, s->lma, s->size, s->alignment_power);
    if ((s->flags & SEC_CONTENTS) && s->size > 0) {
      uint8_t* bytes = nullptr;
      if (!mox_malloc_and_get_section(d, s, &bytes)) {
        std::printf("  contents unreadable: %s\n", mox_error_message(mox_get_error()));
      } else {
        for (mox_size i = 0; i < s->size; ++i)
          std::printf("%s%02x", i % 32 == 0 ? (i ? "\n  " : "  ") : "", bytes[i]);
        std::printf("\n");
      }
      std::free(bytes);
    }
  }
  int64_t bound = d->target->symbol_table_bound(*d);
  mox_symbol** symbols = nullptr;
  int32_t count = 0;
  if (bound > 0) {
    symbols = static_cast<mox_symbol**>(std::malloc(static_cast<size_t>(bound)));
    count = d->target->read_symbol_table(*d, symbols);
  }
  if (count < 0) {
    std::printf("symbols unreadable: %s\n", mox_error_message(mox_get_error()));
    count = 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    mox_symbol* sym = symbols[i];
    std::printf("symbol 0x%08" PRIx32 " flags 0x%05" PRIx32 " %-12s %s\n", sym->value,
                sym->flags, sym->section ? sym->section->name : "(none)",
                sym->name ? sym->name : "");
  }
  for (mox_section* s = d->first_section; s; s = s->next) {
    int64_t reloc_bound = mox_get_reloc_table_bound(d, s);
    if (reloc_bound <= 0) continue;
    auto** relocs = static_cast<mox_reloc**>(std::malloc(static_cast<size_t>(reloc_bound)));
    int32_t n = mox_read_relocs(d, s, relocs, symbols);
    for (int32_t i = 0; i < n; ++i) {
      mox_reloc* r = relocs[i];
      mox_symbol* sym = r->symbol_ref ? *r->symbol_ref : nullptr;
      std::printf("reloc %s 0x%08" PRIx32 " %s 0x%" PRIx32 " %s\n", s->name, r->address,
                  r->howto && r->howto->name ? r->howto->name : "?", r->addend,
                  sym && sym->name ? sym->name : "");
    }
    std::free(relocs);
  }
  std::free(symbols);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mox-dump FILE [TARGET]\n");
    return 2;
  }
  mox_library_init();
  mox_descriptor* d = mox_open_for_reading(argv[1], argc > 2 ? argv[2] : nullptr);
  if (!d) {
    std::fprintf(stderr, "%s: %s\n", argv[1], mox_error_message(mox_get_error()));
    return 1;
  }
  if (mox_recognize(d, MOX_FORMAT_ARCHIVE)) {
    std::printf("archive\n");
    mox_descriptor* previous = nullptr;
    for (mox_descriptor* m = d->target->open_next_member(*d, nullptr); m;
         m = d->target->open_next_member(*d, previous)) {
      if (previous) mox_close(previous);
      previous = m;
      std::printf("member %s\n", m->file_name);
      if (mox_recognize(m, MOX_FORMAT_OBJECT))
        dump_object(m);
      else
        std::printf("not an object\n");
    }
    if (previous) mox_close(previous);
  } else if (mox_recognize(d, MOX_FORMAT_OBJECT)) {
    std::printf("object\n");
    dump_object(d);
  } else {
    std::fprintf(stderr, "%s: %s\n", argv[1], mox_error_message(mox_get_error()));
    mox_close(d);
    return 1;
  }
  mox_close(d);
  return 0;
}

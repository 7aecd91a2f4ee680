// Lookups of version names through the dynamic section's version-need and
// version-definition records, read once per object and indexed.
#pragma once

#include <cstdint>
#include <cstdio>

struct need_match {
  bool found;
  uint32_t name;   // name offset of the matching need aux record
  uint16_t other;
};

struct def_match {
  bool matched;    // a record of the wanted index was found (else: the last record)
  bool read;       // the aux record could be read
  uint32_t name;   // name offset of that record's first aux
};

// Walks the need records for an aux whose other field equals version. The aux_what text
// names the aux reads in messages.
need_match find_version_need(FILE* file, uint16_t version, const char* aux_what);
// Walks the definition records to the one of index (version & 0x7fff), or the last one, and
// reads its first aux record.
def_match find_version_def(FILE* file, uint16_t version);
void free_version_lookup();

// The object-file library's public interface in one include.
//
// mox/ itself is the core: descriptors, target vectors, recognition, opening and closing,
// file access and the stream cache, errors, sections, symbols, architectures, byte access,
// numbers, heaps, hash and string tables. The core uses no sub-folder, with two exceptions:
// targets.cc, the lists that name every back end, sits above them all; and deleting a
// descriptor lets the archive layer drop it from its member cache (descriptor.h). Around the
// core, one folder per concern: formats/, archive/, dwarf/, reloc/, link/ and elf/ (with
// elf/arm/ and elf/link/). This header gathers the core with the relocation and link records
// the tools use.
#pragma once

#include "mox/architecture.h"
#include "mox/byte_order.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/hash_table.h"
#include "mox/heap.h"
#include "mox/link/link.h"
#include "mox/number.h"
#include "mox/recognize.h"
#include "mox/reloc/reloc.h"
#include "mox/section.h"
#include "mox/section_index.h"
#include "mox/state.h"
#include "mox/string_table.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "mox/targets.h"
#include "mox/types.h"

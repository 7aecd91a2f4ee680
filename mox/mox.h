// The object-file library's public interface in one include: descriptors, target vectors,
// recognition, errors, sections, symbols, file access, architectures, byte access, tables,
// relocations and the link records.
#pragma once

#include "mox/architecture.h"
#include "mox/byte_order.h"
#include "mox/descriptor.h"
#include "mox/error.h"
#include "mox/file_io.h"
#include "mox/hash_table.h"
#include "mox/heap.h"
#include "mox/link.h"
#include "mox/number.h"
#include "mox/recognize.h"
#include "mox/reloc.h"
#include "mox/section.h"
#include "mox/section_index.h"
#include "mox/state.h"
#include "mox/string_table.h"
#include "mox/symbol.h"
#include "mox/target.h"
#include "mox/targets.h"
#include "mox/types.h"

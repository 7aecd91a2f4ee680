// Link operations of the ELF vectors and back-end records that are not built yet. Each fails
// as "Invalid operation" (or does nothing where the slot has no result), so a link that
// reaches one stops cleanly instead of crashing. They go one by one as the linker grows.
#pragma once

#include "mox/elf/link/elf_link.h"

// Advice for big tables that are filled once and then read at random: backing them with large
// pages saves most of their page faults and address-translation misses.
#pragma once

#include <cstddef>

// Asks for large pages under the whole large-page-aligned part of [block, block + size).
// Only advice: nothing changes where the system has no such pages. Call it before the
// block is first written, or the small pages are already in place.
void mox_advise_large_pages(void* block, size_t size);

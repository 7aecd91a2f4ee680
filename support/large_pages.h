// Advice for big blocks that are filled once and then read at random: backing them with large
// pages saves most of their page faults and address-translation misses.
#pragma once

#include <cstddef>

inline constexpr size_t large_page_size = size_t{2} << 20;

// Asks for large pages under the whole large-page-aligned part of [block, block + size), for
// a block of two large pages or more. Only advice: nothing changes where the system has no
// such pages. Call it before the block is first written, or the small pages are already in
// place.
void advise_large_pages(void* block, size_t size);

// A block of `size` bytes (a multiple of large_page_size) mapped on its own at a large-page
// boundary and advised for large pages, or null; give it back with unmap_large_pages.
void* map_large_pages(size_t size);
void unmap_large_pages(void* block, size_t size);

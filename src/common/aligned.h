// Blocks at any power-of-two alignment (the multi-exponentiation caches want
// 4096), each guarded by a header so that freeing a block twice, or freeing a
// pointer never handed out, stops the process with a message instead of
// corrupting the heap.
#pragma once

#include <cstddef>

// A block of at least `size` bytes aligned to `alignment`, or null when the
// alignment is not a power of two, the size is impossible or memory is out.
void* aligned_malloc(std::size_t size, std::size_t alignment);
// Null block: as aligned_malloc. Size 0: frees the block, returns null.
// Otherwise a block holding the old contents (the same block when it is
// already large enough), or null with the old block still live.
void* aligned_realloc(void* block, std::size_t size, std::size_t alignment);
// Frees a block; null does nothing. "Double free detected" or "Freeing
// unallocated memory" on standard error and the process ends at once with
// status 1 for a block that is not live.
void aligned_free(void* block);

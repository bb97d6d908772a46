#pragma once
// How the C library's allocator keeps freed memory, set once at start-up.

#include <malloc.h>

namespace tolvan {

// A chat turn on a large project builds and frees texts of hundreds of
// kilobytes (the prompt, the request body, the trace). With the allocator's
// defaults such blocks come from fresh mappings or from heap pages handed back
// after each free, so every turn pays the page faults again and grows with the
// project. Blocks under 8 MiB come from the heap, and up to 32 MiB of free
// heap is kept for the next turn.
inline void keep_freed_memory_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
}

}  // namespace tolvan

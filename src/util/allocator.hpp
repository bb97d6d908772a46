#pragma once
// How the C library's allocator keeps freed memory: set once at start-up,
// and handed back after a long run.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace tolvan {

// How much free heap an arena keeps for reuse before it hands its end back.
inline constexpr int kKeptFreeHeap = 32 << 20;

// A chat turn on a large project builds and frees texts of hundreds of
// kilobytes (the prompt, the request body, the trace). With the allocator's
// defaults such blocks come from fresh mappings or from heap pages handed back
// after each free, so every turn pays the page faults again and grows with the
// project. Blocks under 8 MiB come from the heap, and up to 32 MiB of free
// heap is kept for the next turn.
inline void keep_freed_memory_for_reuse() {
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
}

// After a long run that built and freed far more than a turn does (an index
// run over a series), the free heap kept for reuse would stay resident for
// good. malloc_trim hands back the free pages inside every arena, but the
// free end of a thread's own arena goes back only when a free on that thread
// finds it over the trim threshold: so, on the thread that ran, one block is
// freed there with the threshold lowered for a moment. Call it on that thread.
inline void return_freed_memory() {
    mallopt(M_TRIM_THRESHOLD, 128 << 10);
    void* volatile block = std::malloc(256 << 10);
    std::free(block);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeHeap);
    malloc_trim(0);
}

// The heap the process holds in memory (RssAnon, in bytes; 0 when unknown):
// what a run's freed blocks add to, unlike the program's mapped files.
inline std::size_t resident_heap_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("RssAnon:")) return std::strtoull(line.c_str() + 8, nullptr, 10) << 10;
    }
    return 0;
}

}  // namespace tolvan

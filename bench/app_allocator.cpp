// Every benchmark runs with the allocator set as the program sets it at
// start-up, so the figures are the program's.

#include "util/allocator.hpp"

namespace {

const bool allocator_set = [] {
    tolvan::keep_freed_memory_for_reuse();
    return true;
}();

}  // namespace

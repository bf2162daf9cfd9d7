#include "AllocatorSettings.hpp"

#include <malloc.h>

namespace wm::AllocatorSettings {

namespace {

// Without a fixed bound the allocator raises its own after every free of a
// mapped block, and then keeps such blocks in the arenas.
constexpr int kMapThreshold = 1 << 20;
// Fixing the bound above also fixes the top of the heap that is given back
// at each free to 128 KiB; this raises it again.
constexpr int kTrimThreshold = 4 * kMapThreshold;

} // namespace

void apply() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
    ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

} // namespace wm::AllocatorSettings

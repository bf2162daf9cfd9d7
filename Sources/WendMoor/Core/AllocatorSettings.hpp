// The heap settings of the application, set by its `main` before anything
// else runs: a library never changes process-wide allocator state itself.
#pragma once

namespace wm::AllocatorSettings {

// Blocks of 1 MiB and more come straight from the system and go back to it
// when freed, and the top 4 MiB of the heap is kept at each free: the long
// request lines of ended socket connections are given back rather than kept
// in the arenas of their threads, and replies of a few hundred KiB (a
// capture) do not take their pages from the system anew each time.
void apply();

} // namespace wm::AllocatorSettings

// Work handed to a thread of its own that nothing joins.
#pragma once

#include <functional>

namespace wm {

// Starts `work` on a new detached thread; false when no thread can be made,
// and then the work has not run and will not (the caller decides what to do
// instead, with its own copy).
bool startDetached(std::function<void()> work);

} // namespace wm

// A private X server for window tests that move the pointer or type keys, so
// windows of tests running in parallel can never take their focus.
#pragma once

namespace wm::test {

// With WM_TEST_OWN_DISPLAY set, starts an Xvfb of this process's own and
// points DISPLAY at it (children inherit it). False when not asked or when
// it cannot start; DISPLAY is then left as it was.
bool startPrivateDisplayIfAsked();

// Stops the server started above, if any.
void stopPrivateDisplay();

} // namespace wm::test

// A test that needs an outside tool (tmux, xdotool, the client, a display):
// on a developer's machine without it the test is skipped; in CI (the CI
// environment variable set, as `.ci/run` does) a missing tool is a failure, so
// a machine without its tools can never pass there.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace wm::test {

// True when the CI environment variable is set to anything but "" or "false".
inline bool runningInCI() {
    const char* value = std::getenv("CI");
    return value && std::string_view(value) != "" && std::string_view(value) != "false";
}

} // namespace wm::test

// In a test body or SetUp: goes on when `available`, else skips the test
// (fails it in CI) with `what` as the reason. Returns from the caller.
#define REQUIRE_TOOL(available, what)                                                              \
    do {                                                                                           \
        if (!(available)) {                                                                        \
            if (wm::test::runningInCI())                                                           \
                GTEST_FAIL() << what << " (required in CI)";                                       \
            GTEST_SKIP() << what;                                                                  \
        }                                                                                          \
    } while (false)

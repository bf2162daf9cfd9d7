// What the script tests share: a running application under a private home,
// driven through the real client, and ways to look at a cell's pane.
#pragma once

#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace wm::test {

using namespace std::chrono_literals;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool screenShows(const AppHarness& app, const std::string& cellID, const std::string& text) {
    return waitUntil([&] { return app.capture(cellID).find(text) != std::string::npos; }, 10s);
}

// The client run with its standard error in `out`, so that a failure shows
// its message (a send prints nothing else).
inline RunResult told(const AppHarness& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" 2>&1", WENDMOOR_CLIENT_PATH};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    return app.run("/bin/sh", shell);
}

/*
 * A send to a cell whose session is still starting. The server waits for
 * the session with a bound, which a loaded machine may pass: such a send
 * fails whole, after the full wait, with "tmux session not found", and is
 * sent again once the session runs. A send that failed any other way, or
 * sooner, stays failed.
 */
inline RunResult sendToStartingCell(const AppHarness& app, const std::string& cellID,
                                    const std::vector<std::string>& arguments) {
    const auto asked = std::chrono::steady_clock::now();
    RunResult sent = told(app, arguments);
    const auto waited = std::chrono::steady_clock::now() - asked;
    if (sent.status == 0 || waited < 3500ms ||
        sent.out.find("tmux session not found") == std::string::npos)
        return sent;
    std::cout << "[ measured ] no session after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
              << " ms; sent again once it ran" << std::endl;
    if (!waitUntil([&] { return app.hasSession(cellID); }, 20s))
        return sent;
    return told(app, arguments);
}

class ScriptTest : public testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        ASSERT_TRUE(app.launch());
    }

    AppHarness app;
};

} // namespace wm::test

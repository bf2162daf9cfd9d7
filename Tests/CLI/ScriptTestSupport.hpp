// What the script tests share: a running application under a private home,
// driven through the real client, and ways to look at a cell's pane.
#pragma once

#include "AppHarness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace wm::test {

using namespace std::chrono_literals;

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command the cell's pane runs now.
inline std::string paneCommand(const AppHarness& app, const std::string& cellID) {
    return trimmed(
        app.tmux({"display-message", "-p", "-t", "=wm-" + cellID + ":", "#{pane_current_command}"})
            .out);
}

inline bool screenShows(const AppHarness& app, const std::string& cellID, const std::string& text) {
    return waitUntil([&] { return app.capture(cellID).find(text) != std::string::npos; }, 10s);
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

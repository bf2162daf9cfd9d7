// A private tmux server per test: its own TMUX_TMPDIR and HOME, stopped and
// removed afterwards.
#pragma once

#include "ProcessRunner.hpp"
#include "RequireTool.hpp"
#include "TmuxManager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace wm::test {

// A fresh folder such as /tmp/wmAbC123 (short, so tmux's socket path fits).
inline std::string makeTempFolder() {
    char pattern[] = "/tmp/wmXXXXXX";
    const char* made = mkdtemp(pattern);
    return made ? std::string(made) : std::string();
}

// Polls `condition` until it holds or the deadline passes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class PrivateTmuxServer : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = makeTempFolder();
        ASSERT_FALSE(folder_.empty());
        setenv("TMUX_TMPDIR", folder_.c_str(), 1);
        setenv("HOME", folder_.c_str(), 1);
        setenv("SHELL", "/bin/sh", 1);
        unsetenv("TMUX");
        auto path = TmuxManager::findTmux();
        REQUIRE_TOOL(path, "tmux is not installed");
        tmux_ = *path;
    }

    void TearDown() override {
        if (!tmux_.empty())
            ProcessRunner::run(tmux_, {"kill-server"});
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Starts a detached session in `cwd` (the temp folder when empty).
    void newSession(const std::string& name, const std::string& cwd = "") {
        ASSERT_TRUE(
            TmuxManager::run({"new-session", "-d", "-s", name, "-c", cwd.empty() ? folder_ : cwd}))
            << name;
    }

    // Every session name on the private server, ours or not.
    std::vector<std::string> allSessions() const {
        auto result = ProcessRunner::run(tmux_, {"list-sessions", "-F", "#{session_name}"}, true);
        std::vector<std::string> names;
        size_t start = 0;
        for (size_t end; (end = result.output.find('\n', start)) != std::string::npos;
             start = end + 1)
            names.push_back(result.output.substr(start, end - start));
        return names;
    }

    // `tmux show-options -g <name>` as printed.
    std::string globalOption(const std::string& name) const {
        return ProcessRunner::run(tmux_, {"show-options", "-g", name}, true).output;
    }

    std::string folder_;
    std::string tmux_;
};

} // namespace wm::test

// One running `wendmoor` for a test: its own temporary HOME (also its
// TMUX_TMPDIR, so it has its own tmux server), the first-run offer marked as
// made, the real client to drive it, and clean-up of the app, its tmux server
// and the folder.
#pragma once

#include "RequireTool.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wm::test {

struct RunResult {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out; // standard output
};

// Polls `condition` every 50 ms until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Text without its trailing line feeds and spaces.
std::string trimmed(std::string text);

class AppHarness {
  public:
    AppHarness();
    ~AppHarness();
    AppHarness(const AppHarness&) = delete;
    AppHarness& operator=(const AppHarness&) = delete;

    // The display the tests run on; empty when there is none.
    static std::string display();

    const std::string& home() const { return home_; }
    std::string statePath() const { return home_ + "/.wend-moor/state.json"; }
    pid_t pid() const { return pid_; }

    // Writes a state file for the next launch.
    void writeState(const nlohmann::json& state);
    // The state file as JSON (null when missing or unreadable).
    nlohmann::json readState() const;

    // Runs the application, the client and tmux through this command first
    // (e.g. setpriv with another user's ids); empty runs them directly.
    void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

    // Starts the application; true once it answers "ping".
    bool launch(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // SIGTERM and wait; the exit status (-1 when it had to be killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const;
    // Waits for the app to end by itself; its exit status (-1 when killed
    // after the timeout or ended by a signal).
    int awaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Runs a program with the app's environment, stdout captured.
    RunResult run(const std::string& path, const std::vector<std::string>& arguments) const;
    RunResult client(const std::vector<std::string>& arguments) const;
    RunResult tmux(const std::vector<std::string>& arguments) const;
    RunResult xdotool(const std::vector<std::string>& arguments) const;

    // "list --json" parsed; null when it failed.
    nlohmann::json rows() const;
    // The names of the tmux server's sessions.
    std::vector<std::string> sessions() const;
    bool hasSession(const std::string& cellID) const;
    // The current path of the cell's pane (empty when unknown).
    std::string paneCwd(const std::string& cellID) const;
    // The cell's screen and history.
    std::string capture(const std::string& cell) const;
    // Types `text` into the cell, then presses Enter, in one request.
    void typeLine(const std::string& cell, const std::string& text) const;

    // The app's main window id (X11), once it is mapped; empty when none.
    std::string windowID() const;
    // Gives the main window the keyboard focus; true when it has it.
    bool focusWindow() const;
    // Presses a key chord (xdotool syntax) in the focused window.
    void key(const std::string& chord) const;

  private:
    std::vector<std::string> environment() const;

    // The launcher's words followed by the program and its arguments.
    std::vector<std::string> commandLine(const std::string& path,
                                         const std::vector<std::string>& arguments) const;

    std::string home_;
    pid_t pid_ = -1;
    std::vector<std::string> launcher_;
};

} // namespace wm::test

// Skips the calling test (fails it in CI) when there is no display to run
// the app on.
#define SKIP_WITHOUT_DISPLAY() REQUIRE_TOOL(!wm::test::AppHarness::display().empty(), "no DISPLAY")

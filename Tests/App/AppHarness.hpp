// One running `wendmoor` for a test: its own temporary HOME (also its
// TMUX_TMPDIR, so it has its own tmux server), the first-run offer marked as
// made, the real client to drive it, and clean-up of the app, its tmux server
// and the folder.
//
// Every run of the application must end with exit status 0 and print no
// CRITICAL line (its standard output and error are kept in <home>/app.log):
// otherwise the test that started it fails, also when the harness stops the
// application itself at the end of the test.
#pragma once

#include "RequireTool.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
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
    // Adds "NAME=value" to the environment of the application, the client
    // and tmux.
    void addEnvironment(std::string assignment) {
        extraEnvironment_.push_back(std::move(assignment));
    }
    // The next launch makes the first-run offer to install the client.
    void forgetInstallOffer();

    // Starts the application and returns at once; false when it could not be
    // started.
    bool start();
    // The quiet period of the application's autosave for the next launch;
    // the application's own (2 s) unless set.
    void setAutosave(std::chrono::milliseconds quiet) { autosave_ = quiet; }

    // Starts the application; true once it answers "ping".
    bool launch(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Starts the application once more beside the running one and waits for
    // it to end (killed after `timeout`); its exit status (-1 when it did
    // not end by itself) and what it wrote to standard output and error.
    RunResult launchAgain(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGTERM and wait; the exit status (-1 when it had to be killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running() const;
    // Waits for the app to end by itself; its exit status (-1 when killed
    // after the timeout or ended by a signal). Any end but status 0 without
    // a CRITICAL line fails the test.
    int awaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Kills the app with SIGKILL at once and reaps it: the test means the
    // kill, so this end is no failure.
    void killNow();
    // Whether the running app catches `signal` (it does from the first line
    // of its main(); before that the signal would end it).
    bool catches(int signal) const;
    // The application's standard output and error since its last start.
    std::string log() const;

    // Runs a program with the app's environment, stdout captured.
    RunResult run(const std::string& path, const std::vector<std::string>& arguments) const;
    RunResult client(const std::vector<std::string>& arguments) const;
    RunResult tmux(const std::vector<std::string>& arguments) const;
    RunResult xdotool(const std::vector<std::string>& arguments) const;
    // Stops the app's tmux server and waits up to 10 s until it has exited
    // (until then a new client may reach it and fail); true when it has.
    bool killTmuxServer() const;

    // "list --json" parsed; null when it failed. A list that failed while
    // the application runs (refused as too busy right after a launch on a
    // loaded machine) is asked again, for up to 10 s: it changes nothing.
    nlohmann::json rows() const;
    // The names of the tmux server's sessions.
    std::vector<std::string> sessions() const;
    bool hasSession(const std::string& cellID) const;
    // The current path of the cell's pane (empty when unknown).
    std::string paneCwd(const std::string& cellID) const;
    // The command the cell's pane runs now (empty when unknown).
    std::string paneCommand(const std::string& cellID) const;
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
    std::string logPath() const { return home_ + "/app.log"; }
    // Fails the test unless the run that just ended exited with 0 and
    // printed no CRITICAL line.
    void checkEnd(bool ended, int status) const;

    // The launcher's words followed by the program and its arguments.
    std::vector<std::string> commandLine(const std::string& path,
                                         const std::vector<std::string>& arguments) const;

    // Spawns the application with its output appended to `log`; -1 when it
    // could not start.
    pid_t spawnApp(const std::string& log) const;

    std::string home_;
    pid_t pid_ = -1;
    std::optional<std::chrono::milliseconds> autosave_;
    std::vector<std::string> launcher_;
    std::vector<std::string> extraEnvironment_;
    std::uintmax_t logStart_ = 0; // the log's size when the app last started
};

// A saved workspace: the master row and one row (`rowID`) with one terminal
// cell (`cellID`) in "/".
nlohmann::json oneTerminalWorkspace(const std::string& rowID, const std::string& cellID);

} // namespace wm::test

// Skips the calling test (fails it in CI) when there is no display to run
// the app on.
#define SKIP_WITHOUT_DISPLAY() REQUIRE_TOOL(!wm::test::AppHarness::display().empty(), "no DISPLAY")

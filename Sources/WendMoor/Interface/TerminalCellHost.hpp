// Owns one terminal cell's VTE view and its child: decides between the
// cell's tmux session and a login shell, starts the child once the view has
// its size, follows the working directory and reports the child's exit.
//
// Threads: everything here runs on the main thread. Background work (the
// directory probes, the option set-up) runs on the host's own worker with
// copies of what it needs (the environment its children get included) and a
// weak pointer to the host; the weak pointer is locked only back on the main
// thread, so the host is never destroyed on a worker. Tear-down stops that
// work (a tmux child it waits for is killed) and joins the worker. The tmux
// lookup is process-wide; the host only asks to be told its answer. A tmux
// client still running at tear-down is handed to TerminalClientEnder with
// the view, which outlives the host until the client has exited.
#pragma once

#include "BackgroundWorker.hpp"
#include "ProcessLocator.hpp"
#include "ProcessRunner.hpp"
#include "TerminalClientEnder.hpp"
#include "TerminalHostOptions.hpp"
#include "Uuid.hpp"
#include "WidgetRef.hpp"

#include <glib.h>
#include <sigc++/connection.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _VteTerminal VteTerminal;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;

namespace Gtk {
class Widget;
}

namespace wm {

class TerminalCellHost : public std::enable_shared_from_this<TerminalCellHost> {
  public:
    // Where the child is in its life. Every callback checks it.
    enum class State {
        spawning, // waits for the view's size and the choice of tmux or shell
        running,  // the child runs; its pid is known
        exited,   // the child ended and its exit was reported
        failed,   // the child could not be started; reported as an exit of -1
        tornDown, // the cell left the window; a running tmux client is being
                  // ended by TerminalClientEnder
    };
    // What the cell runs; fixed for the life of the view once chosen.
    enum class Mode { undecided, tmux, shell };

    static std::shared_ptr<TerminalCellHost> create(const Uuid& cellID,
                                                    const std::string& initialDirectory,
                                                    const std::string& fontName, double fontSize,
                                                    const TerminalHostOptions& options = {});
    ~TerminalCellHost();
    TerminalCellHost(const TerminalCellHost&) = delete;
    TerminalCellHost& operator=(const TerminalCellHost&) = delete;

    // gtkmm's wrapper of the view, for the length of a call.
    Gtk::Widget& widget() const;
    VteTerminal* terminal() const;
    State state() const { return state_; }
    const std::string& fontDescription() const { return fontDescription_; }
    Mode mode() const { return mode_; }
    const std::string& session() const { return session_; }
    GPid childPid() const { return pid_; }

    // Sets the wanted font (with its fallbacks) when it differs from the
    // view's current one.
    void setFont(const std::string& fontName, double fontSize);
    // Stops polling and the background work, and unregisters the view. A
    // tmux client that runs is handed over, with the view, to be ended
    // (`what` says what becomes of its session); the view is let go only
    // after the client has exited. Safe to call twice; the first call decides.
    void tearDown(TerminalClientEnder::Session what = TerminalClientEnder::Session::keep);
    // Holds the child back until `startIn` (what is typed meanwhile is kept
    // for it); for a view whose start folder is not known yet.
    void holdStart();
    // The start folder is `folder`: a held child may start.
    void startIn(const std::string& folder);

    // Told the child's exit code on a later turn of the main loop.
    std::function<void(int)> onExit;
    // Told once the child has started and shown itself: a tmux client's
    // first screen, which it draws once its session exists; a shell's start.
    // A child that could not start is told through onExit instead.
    std::function<void()> onStarted;
    // Told each new working directory.
    std::function<void(const std::string&)> onDirectoryChange;
    // Told when a tmux client that failed at once is about to be started
    // again: its session is starting anew, whatever its first try showed.
    std::function<void()> onRestarting;

    // A tmux client that exits with a failure soon after its start (within
    // the options' quick failure) is started again, up to kClientRestarts
    // times, after kRestartDelay and then twice as long each time (1.5 s in
    // all). tmux ends its server with its last session, and a client that
    // reaches the server while it exits fails with "server exited
    // unexpectedly"; a later one starts a server of its own. A client that
    // fails every time still ends the cell, that much later.
    static constexpr int kClientRestarts = 4;
    static constexpr std::chrono::milliseconds kRestartDelay{100};

    // Copies the terminal's selection as text; with nothing selected the
    // clipboard keeps what it holds. For Ctrl+Shift+C and Edit > Copy.
    static void copySelection(VteTerminal* terminal);

    // The font to use: `fontName` when Pango knows it (a family, or a
    // "Family-Style" name), else "Menlo", else "Monospace"; at `fontSize`
    // points. The result is a Pango font description text.
    static std::string wantedFontDescription(GtkWidget* widget, const std::string& fontName,
                                             double fontSize);

  private:
    TerminalCellHost(const Uuid& cellID, const std::string& initialDirectory,
                     const TerminalHostOptions& options);
    void setUp(const std::string& fontName, double fontSize);
    void configureView();
    void connectSignals();
    void chooseMode();
    void decideMode(std::optional<std::string> tmuxPath);
    void registerView();
    void viewSized();
    void spawnWhenReady();
    void spawnChild();
    void spawnFinished(GPid pid);
    void childExited(int status);
    bool restartAfterQuickFailure(int status);
    void directoryReported();
    void reportExit(int code);
    void afterTmuxStart();
    void tellStarted();
    void stopAwaitingFirstScreen();
    bool inFirstMoments() const;
    void startPolling();
    void stopPolling();
    void pollDirectory();
    void updateDirectory(const std::string& path);
    std::string clientTty() const;
    void inputCommitted(const char* text, guint size);
    void passEarlyInput();

    static gboolean sizeTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);
    static void childSetup(gpointer pty);
    static void childExitedCallback(VteTerminal* terminal, int status, gpointer data);
    static void directoryCallback(VteTerminal* terminal, gpointer data);
    static void commitCallback(VteTerminal* terminal, char* text, guint size, gpointer data);
    static void firstScreenCallback(VteTerminal* terminal, gpointer data);

    const Uuid cellID_;
    std::string initialDirectory_;
    bool held_ = false; // the child waits for its start folder
    const std::string session_;
    const TerminalHostOptions options_;
    // The environment of the tmux commands run for this cell, read when the
    // host is made (on the main thread).
    const ChildEnvironment tmuxEnvironment_;
    // The directory probes and the option set-up; stopped at tear-down.
    BackgroundWorker worker_;
    bool probing_ = false; // a directory probe is out
    WidgetRef terminal_;   // the view; it may outlive its cell's container
    State state_ = State::spawning;
    Mode mode_ = Mode::undecided;
    std::string tmuxPath_;
    bool sized_ = false;
    bool directoryReports_ = false; // the shell reports its directory itself
    GPid pid_ = -1;
    std::chrono::steady_clock::time_point startedAt_; // of the running child
    int restarts_ = 0;
    guint sizeTickID_ = 0;
    gulong firstScreenHandler_ = 0; // until a tmux client's first screen
    std::string lastKnownDirectory_;
    std::string fontDescription_;  // the font last set on the view
    std::string earlyInput_;       // typed before the child started
    std::string unconfirmedInput_; // given to a tmux client in its first moments
    sigc::connection pollTimer_;
    sigc::connection redraw_;  // the tmux client's redraw at the view's size
    sigc::connection restart_; // the next try of a client that failed at once
};

} // namespace wm

#include "TerminalCellHost.hpp"

#include "ArgumentVector.hpp"
#include "CmdBackspaceMonitor.hpp"
#include "MainThread.hpp"
#include "ProcessLocator.hpp"
#include "ShiftEnterMonitor.hpp"
#include "TerminalViewRegistry.hpp"
#include "Theme.hpp"
#include "TmuxManager.hpp"
#include <DiagnosticLog.hpp>

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/window.h>
#include <vte/vte.h>

#include <sys/wait.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace wm {

namespace {

using namespace std::chrono_literals;

constexpr guint kRedrawDelayMs = 500;
// The most input kept for a child that has not started yet.
constexpr std::size_t kEarlyInputLimit = 64 * 1024;
constexpr long kScrollbackLines = 10000;
constexpr auto kServerProbeStep = 100ms;

std::string folded(const std::string& text) {
    std::string key;
    for (unsigned char c : text)
        if (c != ' ' && c != '-' && c != '_')
            key += static_cast<char>(std::tolower(c));
    return key;
}

// Pango's description of the installed font `name` names: a family, or a
// "Family-Style" name such as "DejaVuSansMono-Bold"; nullptr when none.
PangoFontDescription* installedFont(GtkWidget* widget, const std::string& name) {
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_context_list_families(gtk_widget_get_pango_context(widget), &families, &count);
    auto dash = name.rfind('-');
    std::string whole = folded(name);
    std::string family = dash == std::string::npos ? whole : folded(name.substr(0, dash));
    std::string style = dash == std::string::npos ? "" : folded(name.substr(dash + 1));
    PangoFontDescription* found = nullptr;
    for (int i = 0; i < count && !found; ++i) {
        std::string familyName = pango_font_family_get_name(families[i]);
        if (folded(familyName) == whole) {
            found = pango_font_description_new();
            pango_font_description_set_family(found, familyName.c_str());
        } else if (!style.empty() && folded(familyName) == family) {
            PangoFontFace** faces = nullptr;
            int faceCount = 0;
            pango_font_family_list_faces(families[i], &faces, &faceCount);
            for (int j = 0; j < faceCount && !found; ++j)
                if (folded(pango_font_face_get_face_name(faces[j])) == style)
                    found = pango_font_face_describe(faces[j]);
            g_free(faces);
            if (!found && style == "regular") {
                found = pango_font_description_new();
                pango_font_description_set_family(found, familyName.c_str());
            }
        }
    }
    g_free(families);
    return found;
}

// The child's whole environment (nothing else is merged in), with PWD
// naming its start folder so shells show that folder as given.
std::vector<std::string> childEnvironment(const std::string& folder) {
    auto environment = ProcessLocator::shellEnvironment();
    environment["PWD"] = folder;
    return ProcessLocator::environmentList(environment);
}

// Pauses for `pause`, or less when `stop` is stopped; false then.
bool pauseUnlessStopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock guard(lock);
    never.wait_for(guard, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

// Waits (bounded, and ended early by the call's stop) until the session
// exists, so the options reach a server that is up, then sets them. A call
// without a server is only tried again by the next call, so the first cell,
// whose child usually starts the server, has to wait for it.
void configureGlobalsOnceUp(const std::string& session, std::chrono::milliseconds wait,
                            const TmuxCall& call) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || TmuxManager::hasSession(session, call.within(left)))
            break;
        if (!pauseUnlessStopped(kServerProbeStep, call.stop))
            return;
    }
    if (!call.stop.stop_requested())
        TmuxManager::configureGlobals(call);
}

} // namespace

std::shared_ptr<TerminalCellHost> TerminalCellHost::create(const Uuid& cellID,
                                                           const std::string& initialDirectory,
                                                           const std::string& fontName,
                                                           double fontSize,
                                                           const TerminalHostOptions& options) {
    std::shared_ptr<TerminalCellHost> host(new TerminalCellHost(cellID, initialDirectory, options));
    host->setUp(fontName, fontSize);
    return host;
}

TerminalCellHost::TerminalCellHost(const Uuid& cellID, const std::string& initialDirectory,
                                   const TerminalHostOptions& options)
    : cellID_(cellID), initialDirectory_(initialDirectory), session_(sessionName(cellID)),
      options_(options), tmuxEnvironment_(ProcessRunner::inheritedEnvironment()),
      lastKnownDirectory_(initialDirectory) {}

TerminalCellHost::~TerminalCellHost() {
    tearDown();
}

Gtk::Widget& TerminalCellHost::widget() const {
    return *Glib::wrap(terminal_.get());
}

VteTerminal* TerminalCellHost::terminal() const {
    return VTE_TERMINAL(terminal_.get());
}

void TerminalCellHost::setUp(const std::string& fontName, double fontSize) {
    terminal_ = WidgetRef(vte_terminal_new());
    configureView();
    setFont(fontName, fontSize);
    connectSignals();
    // Registered at once so focus requests find the view; the session is
    // added once tmux is chosen.
    TerminalViewRegistry::shared().registerView(cellID_, widget());
    chooseMode();
    startPolling();
}

void TerminalCellHost::configureView() {
    gtk_widget_set_size_request(terminal_.get(), 1, 1);
    gtk_widget_set_hexpand(terminal_.get(), TRUE);
    gtk_widget_set_vexpand(terminal_.get(), TRUE);
    Gdk::RGBA foreground = Theme::text.rgba();
    Gdk::RGBA background = Theme::background.rgba();
    vte_terminal_set_colors(terminal(), foreground.gobj(), background.gobj(), nullptr, 0);
    vte_terminal_set_scrollback_lines(terminal(), kScrollbackLines);
    // Ctrl+Shift+C / Ctrl+Shift+V: copy and paste, before VTE sees the key.
    // The handler belongs to the controller and finds the terminal through it.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    GtkEventController* controller = GTK_EVENT_CONTROLLER(keys->gobj());
    keys->signal_key_pressed().connect(
        [controller](guint keyval, guint, Gdk::ModifierType state) {
            GtkWidget* view = gtk_event_controller_get_widget(controller);
            if (!VTE_IS_TERMINAL(view))
                return false;
            VteTerminal* terminal = VTE_TERMINAL(view);
            auto mods = state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK |
                                 Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK);
            if (mods != (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK))
                return false;
            if (keyval == GDK_KEY_C || keyval == GDK_KEY_c) {
                copySelection(terminal);
                return true;
            }
            if (keyval == GDK_KEY_V || keyval == GDK_KEY_v) {
                vte_terminal_paste_clipboard(terminal);
                return true;
            }
            return false;
        },
        false);
    widget().add_controller(keys);
}

void TerminalCellHost::copySelection(VteTerminal* terminal) {
    if (vte_terminal_get_has_selection(terminal))
        vte_terminal_copy_clipboard_format(terminal, VTE_FORMAT_TEXT);
}

void TerminalCellHost::connectSignals() {
    g_signal_connect(terminal_.get(), "child-exited", G_CALLBACK(childExitedCallback), this);
    g_signal_connect(terminal_.get(), "current-directory-uri-changed",
                     G_CALLBACK(directoryCallback), this);
    g_signal_connect(terminal_.get(), "commit", G_CALLBACK(commitCallback), this);
    sizeTickID_ = gtk_widget_add_tick_callback(terminal_.get(), sizeTick, this, nullptr);
}

std::string TerminalCellHost::wantedFontDescription(GtkWidget* widget, const std::string& fontName,
                                                    double fontSize) {
    PangoFontDescription* font = installedFont(widget, fontName);
    if (!font)
        font = installedFont(widget, "Menlo");
    if (!font)
        font = pango_font_description_from_string("Monospace");
    pango_font_description_set_size(font, static_cast<int>(fontSize * PANGO_SCALE));
    char* text = pango_font_description_to_string(font);
    std::string result = text;
    g_free(text);
    pango_font_description_free(font);
    return result;
}

void TerminalCellHost::setFont(const std::string& fontName, double fontSize) {
    if (state_ == State::tornDown)
        return;
    std::string wanted = wantedFontDescription(terminal_.get(), fontName, fontSize);
    if (wanted == fontDescription_)
        return;
    fontDescription_ = wanted;
    PangoFontDescription* font = pango_font_description_from_string(wanted.c_str());
    vte_terminal_set_font(terminal(), font);
    pango_font_description_free(font);
}

// tmux when the lookup already found it; without an answer yet, the view
// is told the lookup's answer when it comes (within the lookup's limit)
// rather than fall back to a shell because of start-up timing. Nothing waits.
void TerminalCellHost::chooseMode() {
    if (options_.shellOnly) {
        decideMode(std::nullopt);
        return;
    }
    if (auto path = TmuxManager::cachedPath()) {
        decideMode(path);
        return;
    }
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    TmuxManager::afterLookup(tmuxEnvironment_, [weak](std::optional<std::string> path) {
        MainThread::post([weak, path] {
            if (auto self = weak.lock(); self && self->state_ == State::spawning)
                self->decideMode(path);
        });
    });
}

void TerminalCellHost::decideMode(std::optional<std::string> tmuxPath) {
    mode_ = tmuxPath ? Mode::tmux : Mode::shell;
    tmuxPath_ = tmuxPath.value_or("");
    registerView();
    spawnWhenReady();
}

void TerminalCellHost::registerView() {
    std::optional<std::string> session;
    if (mode_ == Mode::tmux)
        session = session_;
    TerminalViewRegistry::shared().registerView(cellID_, widget(), session);
}

gboolean TerminalCellHost::sizeTick(GtkWidget* widget, GdkFrameClock*, gpointer data) {
    if (gtk_widget_get_width(widget) <= 0 || gtk_widget_get_height(widget) <= 0)
        return G_SOURCE_CONTINUE;
    auto* self = static_cast<TerminalCellHost*>(data);
    self->sizeTickID_ = 0;
    self->viewSized();
    return G_SOURCE_REMOVE;
}

void TerminalCellHost::viewSized() {
    if (state_ == State::tornDown)
        return;
    sized_ = true;
    if (auto* window = dynamic_cast<Gtk::Window*>(widget().get_root())) {
        ShiftEnterMonitor::install(*window);
        CmdBackspaceMonitor::install(*window);
    }
    spawnWhenReady();
}

void TerminalCellHost::spawnWhenReady() {
    if (state_ == State::spawning && sized_ && mode_ != Mode::undecided && !held_)
        spawnChild();
}

void TerminalCellHost::holdStart() {
    held_ = true;
}

void TerminalCellHost::startIn(const std::string& folder) {
    if (!held_)
        return;
    held_ = false;
    initialDirectory_ = folder;
    spawnWhenReady();
}

/*
 * The child is started here rather than by VTE's own spawn, which always
 * merges our environment into the child's and so could not leave TMUX out.
 * The pseudo-terminal is made and sized by the view first; the child makes
 * it its controlling terminal before exec; VTE then watches the child.
 */
void TerminalCellHost::spawnChild() {
    restart_.disconnect();
    ShellCommand command =
        mode_ == Mode::tmux
            ? ShellCommand{tmuxPath_, {"new-session", "-A", "-D", "-s", session_}, "tmux"}
            : options_.shellCommand.value_or(ProcessLocator::loginShell());
    // The start folder is the child's working directory, never a tmux
    // argument: tmux would expand "#(...)" and "#{...}" in it.
    std::string folder = ProcessLocator::startFolder(initialDirectory_);
    std::vector<std::string> argv{command.path, command.programName};
    argv.insert(argv.end(), command.arguments.begin(), command.arguments.end());
    std::vector<std::string> environment = childEnvironment(folder);
    auto argvPointers = argumentVector(argv);
    auto envPointers = argumentVector(environment);

    VtePty* pty = vte_terminal_pty_new_sync(terminal(), VTE_PTY_DEFAULT, nullptr, nullptr);
    GPid pid = -1;
    bool started = false;
    if (pty) {
        vte_terminal_set_pty(terminal(), pty);
        auto flags =
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_FILE_AND_ARGV_ZERO);
        started = g_spawn_async(folder.c_str(), argvPointers.data(), envPointers.data(), flags,
                                childSetup, pty, &pid, nullptr);
        g_object_unref(pty);
    }
    spawnFinished(started ? pid : -1);
}

void TerminalCellHost::childSetup(gpointer pty) {
    vte_pty_child_setup(VTE_PTY(pty));
}

void TerminalCellHost::spawnFinished(GPid pid) {
    if (pid < 1) {
        earlyInput_.clear();
        state_ = State::failed;
        stopPolling();
        reportExit(-1);
        return;
    }
    pid_ = pid;
    state_ = State::running;
    startedAt_ = std::chrono::steady_clock::now();
    vte_terminal_watch_child(terminal(), pid);
    if (mode_ == Mode::tmux)
        afterTmuxStart();
    else
        tellStarted();
    passEarlyInput();
}

void TerminalCellHost::commitCallback(VteTerminal*, char* text, guint size, gpointer data) {
    static_cast<TerminalCellHost*>(data)->inputCommitted(text, size);
}

/*
 * The view has no pseudo-terminal until its child starts, and drops what it
 * is given until then: keys typed right after the cell was made (it has the
 * keyboard at once) are kept here and handed to the child once it runs.
 */
void TerminalCellHost::inputCommitted(const char* text, guint size) {
    if (state_ == State::spawning) {
        if (earlyInput_.size() + size <= kEarlyInputLimit)
            earlyInput_.append(text, size);
    } else if (state_ == State::running && mode_ == Mode::tmux) {
        // Kept while the client may still fail at once, to give the next one.
        if (!inFirstMoments())
            unconfirmedInput_ = {};
        else if (unconfirmedInput_.size() + size <= kEarlyInputLimit)
            unconfirmedInput_.append(text, size);
    }
}

void TerminalCellHost::passEarlyInput() {
    std::string input = std::exchange(earlyInput_, {});
    if (input.empty())
        return;
    vte_terminal_feed_child(terminal(), input.data(), static_cast<gssize>(input.size()));
    if (mode_ == Mode::tmux)
        unconfirmedInput_ = input;
}

/*
 * The option set-up in the background (until it has taken once); the first
 * screen the client draws tells that its session exists; and half a second
 * later tmux redraws the client at the view's size itself ("refresh-client"),
 * so that nothing is typed into the pane, whose program may be any program.
 */
void TerminalCellHost::afterTmuxStart() {
    if (!TmuxManager::globalsConfigured(tmuxEnvironment_)) {
        TmuxCall call(tmuxEnvironment_, TmuxManager::kCommandLimit, worker_.stopToken());
        worker_.postOrDrop([session = session_, wait = options_.serverWait, call] {
            configureGlobalsOnceUp(session, wait, call);
        });
    }
    firstScreenHandler_ = g_signal_connect(terminal_.get(), "contents-changed",
                                           G_CALLBACK(firstScreenCallback), this);
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    redraw_ = Glib::signal_timeout().connect(
        [weak] {
            auto self = weak.lock();
            if (!self || self->state_ != State::running)
                return false;
            const std::string tty = self->clientTty();
            if (tty.empty())
                return false;
            TmuxCall call(self->tmuxEnvironment_, TmuxManager::kCommandLimit,
                          self->worker_.stopToken());
            self->worker_.postOrDrop([tty, call] {
                TmuxManager::run({"refresh-client", "-t", tty}, call);
            });
            return false;
        },
        kRedrawDelayMs);
}

void TerminalCellHost::firstScreenCallback(VteTerminal*, gpointer data) {
    auto* self = static_cast<TerminalCellHost*>(data);
    // A client that printed why it failed and ended drew no session; its
    // exit is handled next.
    if (ProcessRunner::childEnded(self->pid_))
        return;
    self->stopAwaitingFirstScreen();
    self->tellStarted();
}

void TerminalCellHost::stopAwaitingFirstScreen() {
    if (firstScreenHandler_)
        g_signal_handler_disconnect(terminal_.get(), firstScreenHandler_);
    firstScreenHandler_ = 0;
}

void TerminalCellHost::tellStarted() {
    if (state_ == State::running && onStarted)
        onStarted();
}

void TerminalCellHost::childExitedCallback(VteTerminal*, int status, gpointer data) {
    static_cast<TerminalCellHost*>(data)->childExited(status);
}

void TerminalCellHost::childExited(int status) {
    if (state_ != State::running)
        return;
    // The client ends with its session, or with its server.
    if (mode_ == Mode::tmux)
        TmuxManager::sessionEnded(tmuxEnvironment_);
    if (restartAfterQuickFailure(status))
        return;
    state_ = State::exited;
    stopPolling();
    stopAwaitingFirstScreen();
    reportExit(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The time in which a failing tmux client is started again.
bool TerminalCellHost::inFirstMoments() const {
    return std::chrono::steady_clock::now() - startedAt_ < options_.quickFailure;
}

/*
 * The view waits again as it did before its first child, with its screen
 * cleared of what the failed client printed; the cell counts as starting its
 * session again. Keys the failed client was given in its first moments went
 * with it (its server ended, and the session with it, if there was one): the
 * next client gets them, and what is typed meanwhile. The view's echo of such
 * keys may already have counted as the first screen; the cell waits again.
 */
bool TerminalCellHost::restartAfterQuickFailure(int status) {
    // A client ended by a signal may leave its session running: it ends the
    // cell as before, and keys it was given are never typed twice.
    const bool failed = WIFEXITED(status) && WEXITSTATUS(status) != 0;
    if (mode_ != Mode::tmux || !failed || !inFirstMoments() || restarts_ >= kClientRestarts) {
        unconfirmedInput_.clear();
        return false;
    }
    ++restarts_;
    logLine("TerminalCellHost",
            "the tmux client of " + session_ + " failed at once; it is started again");
    state_ = State::spawning;
    pid_ = -1;
    redraw_.disconnect();
    stopAwaitingFirstScreen();
    earlyInput_ = std::exchange(unconfirmedInput_, {});
    // Cleared now, so that the view has drawn it well before the next
    // client's first screen is awaited.
    vte_terminal_reset(terminal(), TRUE, TRUE);
    if (onRestarting)
        onRestarting();
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    restart_ = Glib::signal_timeout().connect(
        [weak] {
            auto self = weak.lock();
            if (self && self->state_ == State::spawning)
                self->spawnWhenReady();
            return false;
        },
        static_cast<unsigned>(kRestartDelay.count() << (restarts_ - 1)));
    return true;
}

void TerminalCellHost::reportExit(int code) {
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    MainThread::post([weak, code] {
        auto self = weak.lock();
        if (self && self->state_ != State::tornDown && self->onExit)
            self->onExit(code);
    });
}

void TerminalCellHost::directoryCallback(VteTerminal*, gpointer data) {
    static_cast<TerminalCellHost*>(data)->directoryReported();
}

// OSC 7: the shell tells its directory itself; polling ends for good.
void TerminalCellHost::directoryReported() {
    if (state_ == State::tornDown)
        return;
    const char* uri = vte_terminal_get_current_directory_uri(terminal());
    if (!uri)
        return;
    updateDirectory(ProcessLocator::pathFromDirectoryReport(uri));
    if (!directoryReports_) {
        directoryReports_ = true;
        stopPolling();
    }
}

void TerminalCellHost::startPolling() {
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    pollTimer_ = Glib::signal_timeout().connect(
        [weak] {
            if (auto self = weak.lock())
                self->pollDirectory();
            return true;
        },
        static_cast<unsigned>(options_.pollInterval.count()));
}

void TerminalCellHost::stopPolling() {
    pollTimer_.disconnect();
}

// One probe at a time, off the main thread; the answer comes back on it.
void TerminalCellHost::pollDirectory() {
    if (state_ != State::running || pid_ < 1 || probing_)
        return;
    probing_ = true;
    std::weak_ptr<TerminalCellHost> weak = weak_from_this();
    bool tmux = mode_ == Mode::tmux;
    TmuxCall call(tmuxEnvironment_, TmuxManager::kCommandLimit, worker_.stopToken());
    worker_.postOrDrop([weak, tmux, session = session_, pid = pid_, call] {
        auto directory =
            tmux ? TmuxManager::paneCwd(session, call) : ProcessLocator::workingDirectory(pid);
        MainThread::post([weak, directory] {
            auto self = weak.lock();
            if (!self)
                return;
            self->probing_ = false;
            // A probe still out when polling stopped is stale.
            if (directory && self->state_ == State::running && self->pollTimer_.connected())
                self->updateDirectory(*directory);
        });
    });
}

void TerminalCellHost::updateDirectory(const std::string& path) {
    if (path == "/" || path == lastKnownDirectory_)
        return;
    lastKnownDirectory_ = path;
    if (onDirectoryChange)
        onDirectoryChange(path);
}

void TerminalCellHost::tearDown(TerminalClientEnder::Session what) {
    if (state_ == State::tornDown)
        return;
    // A client that may still be attaching or attached; one that exited was
    // reaped and reported already (state exited).
    bool clientRuns = mode_ == Mode::tmux && state_ == State::running;
    stopPolling();
    redraw_.disconnect();
    restart_.disconnect();
    worker_.cancel();
    TerminalViewRegistry::shared().unregister(cellID_);
    if (sizeTickID_)
        gtk_widget_remove_tick_callback(terminal_.get(), sizeTickID_);
    sizeTickID_ = 0;
    g_signal_handlers_disconnect_by_data(terminal_.get(), this);
    firstScreenHandler_ = 0;
    state_ = State::tornDown;
    onExit = nullptr;
    onStarted = nullptr;
    onDirectoryChange = nullptr;
    onRestarting = nullptr;
    if (clientRuns)
        TerminalClientEnder::end(terminal(), pid_, session_, clientTty(), what, tmuxEnvironment_);
}

// The terminal device of the view's pseudo-terminal ("/dev/pts/N"), which is
// how tmux names the client running in it.
std::string TerminalCellHost::clientTty() const {
    VtePty* pty = vte_terminal_get_pty(terminal());
    if (!pty)
        return "";
    char name[256];
    if (ptsname_r(vte_pty_get_fd(pty), name, sizeof name) != 0)
        return "";
    return name;
}

} // namespace wm

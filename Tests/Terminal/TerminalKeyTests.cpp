/*
 * Exercises the Shift+Return and Ctrl+Shift+BackSpace key monitors inside a terminal window built
 * by the TerminalTest fixture. Most tests call each monitor's handleKey directly with a key and
 * modifier state. Its return value tells whether the key was taken, and the bytes it sent are seen
 * through cat -v, which prints control bytes visibly. The bytes are read either from the tmux pane
 * (via capturePane) or, in shell-only mode, from the VTE view itself. Further tests check that
 * other keys and other focused widgets are left alone, that each window gets its monitors once,
 * and that real X key presses sent by xdotool reach the shell.
 */
#include "CmdBackspaceMonitor.hpp"
#include "RequireTool.hpp"
#include "ShiftEnterMonitor.hpp"
#include "TerminalCellHost.hpp"
#include "TerminalTestSupport.hpp"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <vte/vte.h>

#include <unistd.h>

namespace wm::test {
namespace {

using namespace std::chrono_literals;
using Mods = Gdk::ModifierType;

// Short names for the modifier masks. kNone is a cast zero, meaning no modifier at all.
constexpr Mods kShift = Mods::SHIFT_MASK;
constexpr Mods kControl = Mods::CONTROL_MASK;
constexpr Mods kAlt = Mods::ALT_MASK;
constexpr Mods kSuper = Mods::SUPER_MASK;
constexpr Mods kNone = static_cast<Mods>(0);

// The search resumes one character after each hit, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Runs xdotool with the arguments; its standard output, or nullopt.
std::optional<std::string> xdotool(const std::vector<std::string>& arguments) {
    // Trailing newlines and spaces are stripped, so that getwindowfocus output compares equal to a
    // bare window id.
    auto text = commandOutput("/usr/bin/xdotool", arguments);
    while (text && !text->empty() && (text->back() == '\n' || text->back() == ' '))
        text->pop_back();
    return text;
}

// Fixes the key to Return, so that the handlers share one signature and fit in the
// function-pointer table below.
bool shiftEnter(Gtk::Window& window, Mods state) {
    return ShiftEnterMonitor::handleKey(window, GDK_KEY_Return, state);
}

bool deleteLine(Gtk::Window& window, Mods state) {
    return CmdBackspaceMonitor::handleKey(window, GDK_KEY_BackSpace, state);
}

class TerminalKeyTest : public TerminalTest {
  protected:
    Gtk::Window& window() { return *fixture->window; }
    // grab_focus does not take effect at once, so the test waits until the window reports the view
    // as its focus widget.
    void focusTerminal() {
        fixture->wrapper->widget().grab_focus();
        ASSERT_TRUE(runUntil([&] { return window().get_focus() == &fixture->wrapper->widget(); }));
    }
    // Polls the view's text for up to 10 s.
    bool viewShows(const std::string& text) {
        return runUntil([&] { return terminalText(terminal()).find(text) != std::string::npos; },
                        10s);
    }
    // The pane's text; the view types nothing into it by itself, so cat
    // shows only what the keys sent.
    std::string pane() { return capturePane(session()); }
    // Polls the tmux pane for up to 10 s rather than reading the view.
    bool paneShows(const std::string& text) {
        return runUntil([&] { return pane().find(text) != std::string::npos; }, 10s);
    }
};

TEST_F(TerminalKeyTest, ShiftReturnReachesTmuxAsCsiU) {
    REQUIRE_TOOL(tmuxAvailable(), "no tmux");
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    // Waits until the session has a pane, since keys sent earlier have no target.
    ASSERT_TRUE(runUntil([&] { return sessionFormat(session(), "#{pane_id}").has_value(); }, 10s));
    // With cat -v in the pane, an escape byte shows as ^[, so the monitor's sequence can be read
    // back as plain text.
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "cat -v", "Enter"}));
    ASSERT_TRUE(runUntil(
        [&] { return sessionFormat(session(), "#{pane_current_command}") == "cat"; }, 10s));
    focusTerminal();
    // Shift+Return, then Return: the line goes to cat, which prints it back.
    EXPECT_TRUE(shiftEnter(window(), kShift));
    ASSERT_TRUE(paneShows("^[[13;2u")) << pane();
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "Enter"}));
    // Two copies are expected: the terminal's echo of the typed line and cat printing it back,
    // each followed by a newline.
    EXPECT_TRUE(runUntil([&] { return occurrences(pane(), "^[[13;2u\n") == 2; }, 10s)) << pane();
    // Ctrl+Shift+BackSpace: Control-U erases the typed line.
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "-l", "abc"}));
    ASSERT_TRUE(paneShows("abc"));
    // The line "abc" is still unsent to cat, so an erase from the monitor must make it vanish from
    // the pane before any Enter.
    EXPECT_TRUE(deleteLine(window(), kControl | kShift));
    ASSERT_TRUE(runUntil([&] { return pane().find("abc") == std::string::npos; }, 10s)) << pane();
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "-l", "xyz"}));
    ASSERT_TRUE(tmux({"send-keys", "-t", "=" + session() + ":", "Enter"}));
    // "xyz" appears twice, as echo plus cat's copy, which shows that the line was not still
    // holding "abc" in front.
    EXPECT_TRUE(runUntil([&] { return occurrences(pane(), "xyz\n") == 2; }, 10s)) << pane();
}

TEST_F(TerminalKeyTest, WithoutTmuxTheBytesGoToTheView) {
    // With no tmux, the child is cat -v directly, so the monitors' bytes land on the view's own
    // pseudo-terminal and show up in the VTE text.
    fixture->options.shellOnly = true;
    fixture->options.shellCommand = ShellCommand{"/bin/cat", {"-v"}, "cat"};
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    focusTerminal();
    // Shift together with Alt is still taken, because the handler ignores Alt.
    EXPECT_TRUE(shiftEnter(window(), kShift | kAlt)); // Alt is not examined
    // type() writes "\r" straight to the child as input, ending the line so cat prints it.
    type("\r");
    EXPECT_TRUE(
        runUntil([&] { return occurrences(terminalText(terminal()), "^[[13;2u") == 2; }, 10s))
        << terminalText(terminal());
    type("abc");
    ASSERT_TRUE(viewShows("abc"));
    // The erase must come before "xyz" is typed; otherwise cat's line would read "abcxyz".
    EXPECT_TRUE(deleteLine(window(), kControl | kShift));
    type("xyz\r");
    EXPECT_TRUE(runUntil([&] { return occurrences(terminalText(terminal()), "xyz") == 2; }, 10s))
        << terminalText(terminal());
    EXPECT_EQ(terminalText(terminal()).find("abc"), std::string::npos);
}

TEST_F(TerminalKeyTest, OtherKeysAndOtherFocusPassUnchanged) {
    fixture->options.shellOnly = true;
    fixture->options.shellCommand = ShellCommand{"/bin/cat", {"-v"}, "cat"};
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    focusTerminal();
    struct Case {
        bool (*handler)(Gtk::Window&, Mods);
        Mods state;
    };
    // The handlers must return false for every one of these cases. Shift+Return is taken only with
    // Shift, and Control or Super alongside it blocks it. BackSpace is taken only with exactly
    // Control+Shift, so adding Super also blocks it.
    const Case passing[] = {
        {shiftEnter, kNone},           {shiftEnter, kControl | kShift},
        {shiftEnter, kSuper | kShift}, {shiftEnter, kControl},
        {deleteLine, kNone},           {deleteLine, kShift},
        {deleteLine, kControl},        {deleteLine, kControl | kShift | kSuper},
    };
    for (const auto& entry : passing)
        EXPECT_FALSE(entry.handler(window(), entry.state)) << static_cast<int>(entry.state);
    // The keypad Enter key and Delete are not matched, even with the right modifiers.
    EXPECT_FALSE(ShiftEnterMonitor::handleKey(window(), GDK_KEY_KP_Enter, kShift));
    EXPECT_FALSE(CmdBackspaceMonitor::handleKey(window(), GDK_KEY_Delete, kControl | kShift));

    // With a plain entry focused, even the matching key combinations must pass, so the monitors
    // act only while the terminal view holds focus.
    Gtk::Entry entry;
    fixture->box.append(entry);
    entry.grab_focus();
    ASSERT_TRUE(runUntil([&] {
        // Focus may land on an inner child of the entry, so the loop walks up the parents until it
        // finds the entry itself.
        for (auto* w = window().get_focus(); w; w = w->get_parent())
            if (w == &entry)
                return true;
        return false;
    }));
    EXPECT_FALSE(shiftEnter(window(), kShift));
    EXPECT_FALSE(deleteLine(window(), kControl | kShift));
    fixture->box.remove(entry);
    // After the main loop has run a little, no "^[" may appear in the view, which shows that none
    // of the passed keys sent any bytes.
    runFor(100ms);
    EXPECT_EQ(terminalText(terminal()).find("^["), std::string::npos);
}

// Every terminal view installs the monitors on its window, once.
TEST_F(TerminalKeyTest, MonitorsAreInstalledOncePerWindow) {
    fixture->options.shellOnly = true;
    auto controllers = [&] {
        // gtk_widget_observe_controllers returns a new list model reference, which must be
        // released after counting.
        GListModel* list = gtk_widget_observe_controllers(GTK_WIDGET(window().gobj()));
        auto count = g_list_model_get_n_items(list);
        g_object_unref(list);
        return count;
    };
    // Counted before any view exists, so the difference counts only the controllers the views add.
    auto before = controllers();
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    // A second view on the same window: once both run, the window has just two extra controllers,
    // so the second view added none.
    auto first = std::make_unique<TerminalWrapper>(
        std::make_shared<CellModel>(CellType::terminal, Uuid::random(), fixture->home.home()),
        "Monospace", 11, fixture->options);
    fixture->box.append(first->widget());
    ASSERT_TRUE(
        runUntil([&] { return first->host().state() == TerminalCellHost::State::running; }, 10s));
    EXPECT_EQ(controllers(), before + 2);
    // Calling install again directly must not add controllers either.
    ShiftEnterMonitor::install(window());
    CmdBackspaceMonitor::install(window());
    EXPECT_EQ(controllers(), before + 2);
    // Taken back out of the box before first is destroyed at the end of the test.
    fixture->box.remove(first->widget());
}

} // namespace
} // namespace wm::test

namespace wm::test {
namespace {

// Real key presses through the X server: the monitors and the view's own
// copy and paste keys as a user meets them.
TEST_F(TerminalKeyTest, RealKeysReachTheShell) {
    // The test needs an executable xdotool and a non-empty X window id for the window.
    std::string id = xWindowId(window());
    REQUIRE_TOOL(access("/usr/bin/xdotool", X_OK) == 0 && !id.empty(),
                 "needs xdotool and an X11 display");
    fixture->options.shellOnly = true;
    fixture->options.shellCommand = ShellCommand{"/bin/cat", {"-v"}, "cat"};
    fixture->open(fixture->home.home());
    ASSERT_TRUE(fixture->waitRunning());
    focusTerminal();
    // X focus is asked for again on each poll until both X and GTK agree that this window is
    // active.
    ASSERT_TRUE(runUntil(
        [&] {
            xdotool({"windowfocus", id});
            return xdotool({"getwindowfocus"}) == id && window().is_active();
        },
        10s));

    // --clearmodifiers keeps modifiers that are already held from mixing into the sent
    // combination.
    xdotool({"key", "--clearmodifiers", "shift+Return"});
    ASSERT_TRUE(viewShows("^[[13;2u")) << terminalText(terminal());
    xdotool({"key", "--clearmodifiers", "Return"});
    EXPECT_TRUE(
        runUntil([&] { return occurrences(terminalText(terminal()), "^[[13;2u") == 2; }, 10s))
        << terminalText(terminal());

    // The paste key inserts the clipboard text into the view, and cat shows it.
    Gdk::Display::get_default()->get_clipboard()->set_text("pasted-wm");
    xdotool({"key", "--clearmodifiers", "ctrl+shift+v"});
    ASSERT_TRUE(viewShows("pasted-wm")) << terminalText(terminal());

    vte_terminal_select_all(terminal());
    // The clipboard is emptied after Select All, so only the copy key can put "pasted-wm" back on
    // it.
    Gdk::Display::get_default()->get_clipboard()->set_text("");
    xdotool({"key", "--clearmodifiers", "ctrl+shift+c"});
    std::string copied;
    // Each try starts a fresh asynchronous read and waits up to 500 ms for it, and the outer loop
    // keeps trying for up to 10 s. A failed read is swallowed and simply leads to another try.
    EXPECT_TRUE(runUntil(
        [&] {
            auto clipboard = Gdk::Display::get_default()->get_clipboard();
            clipboard->read_text_async([&, clipboard](Glib::RefPtr<Gio::AsyncResult>& result) {
                try {
                    copied = clipboard->read_text_finish(result);
                } catch (const Glib::Error&) {
                }
            });
            return runUntil([&] { return copied.find("pasted-wm") != std::string::npos; }, 500ms);
        },
        10s))
        << copied;
}

} // namespace
} // namespace wm::test

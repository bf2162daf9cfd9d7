// The scroll container's wheel rules against a real window, real VTE views
// and a private tmux server.
#include "CmdScrollView.hpp"
#include "InterfaceTestSupport.hpp"
#include "RequireTool.hpp"
#include "TerminalViewRegistry.hpp"
#include "Uuid.hpp"

#include <gtest/gtest.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <vte/vte.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace wm {
namespace {

using test::hasDisplay;
using test::runUntil;
using test::tmuxLine;

TEST(WheelDelta, ConvertsStepsAndPixelsToPoints) {
    struct Case {
        double gtkDelta;
        Gdk::ScrollUnit unit;
        double points;
    };
    // A quarter notch up, -0.25, gives a quarter of a step, so steps scale linearly and zero stays
    // zero.
    const Case cases[] = {
        {1.0, Gdk::ScrollUnit::WHEEL, -kPointsPerWheelStep}, // one notch down
        {-1.0, Gdk::ScrollUnit::WHEEL, kPointsPerWheelStep}, // one notch up
        {-0.25, Gdk::ScrollUnit::WHEEL, kPointsPerWheelStep / 4},
        {12.5, Gdk::ScrollUnit::SURFACE, -12.5},
        {-3.0, Gdk::ScrollUnit::SURFACE, 3.0},
        {0.0, Gdk::ScrollUnit::WHEEL, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(wheelDeltaToPoints(c.gtkDelta, c.unit), c.points) << c.gtkDelta;
}

// Positive points scroll up and negative points scroll down; the cases agree with whole lines of
// 16 points rounded down but never fewer than one: 40 gives 2, 0.01 gives 1, -48 gives 3 down, and
// one wheel step gives 3.
TEST(WheelDelta, TmuxStepCountsSixteenPointsALine) {
    struct Case {
        double points;
        int lines;
        std::string direction;
    };
    const Case cases[] = {
        {16, 1, "scroll-up"},   {40, 2, "scroll-up"},    {-0.5, 1, "scroll-down"},
        {0.01, 1, "scroll-up"}, {-48, 3, "scroll-down"}, {kPointsPerWheelStep, 3, "scroll-up"},
    };
    for (const auto& c : cases) {
        auto step = tmuxScrollStep(c.points);
        EXPECT_EQ(step.lines, c.lines) << c.points;
        EXPECT_EQ(step.direction, c.direction) << c.points;
    }
}

// A window whose scroll container holds five 200-point rows; the second row
// holds a terminal view.
class WheelWindow : public testing::Test {
  protected:
    // Shows the window at 500 by 300 and waits until the terminal has a width and the range covers
    // all five rows, 1000 points, so every test starts laid out and at the top.
    void SetUp() override {
        WM_REQUIRE_DISPLAY(hasDisplay());
        for (int i = 0; i < 5; ++i) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
            row->set_size_request(-1, kRowHeight);
            auto* label = Gtk::make_managed<Gtk::Label>("row " + std::to_string(i));
            label->set_size_request(100, -1);
            row->append(*label);
            if (i == 1) {
                terminal = Glib::wrap(vte_terminal_new());
                terminal->set_hexpand(true);
                row->append(*terminal);
            }
            rows.append(*row);
        }
        scroller.set_child(rows);
        window.set_child(scroller);
        ASSERT_TRUE(test::presentWindow(window, 500, 300));
        ASSERT_TRUE(runUntil([&] {
            return terminal->get_width() > 0 && adjustment()->get_upper() >= 5 * kRowHeight;
        }));
    }

    void TearDown() override {
        if (registered)
            TerminalViewRegistry::shared().unregister(cellID);
        window.destroy();
    }

    Glib::RefPtr<Gtk::Adjustment> adjustment() { return scroller.get_vadjustment(); }

    // A visible point of the terminal, in the window's coordinates.
    std::pair<double, double> terminalCentre() {
        double x = 0, y = 0;
        terminal->translate_coordinates(window, terminal->get_width() / 2.0, 50, x, y);
        return {x, y};
    }

    // Starts the cell's tmux session with 300 lines of history and registers
    // the terminal view as its cell's view.
    bool startTmuxCell() {
        session = sessionName(cellID);
        return startSession(session);
    }

    // Starts a detached session with 300 lines of history and makes it the
    // session of the terminal view's cell.
    bool startSession(const std::string& name) {
        // 300 lines on a 24-row pane leave plenty of history, and the sleep keeps the pane open so
        // there is something to scroll.
        if (!test::tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24",
                         "seq 1 300; exec sleep 600"}))
            return false;
        registered = true;
        TerminalViewRegistry::shared().registerView(cellID, *terminal, name);
        // The output may not be drawn yet, so this polls tmux until the history holds at least 250
        // lines.
        return runUntil([&] {
            auto size = tmuxLine({"display", "-p", "-t", name, "#{history_size}"});
            return size && std::atoi(size->c_str()) >= 250;
        });
    }

    // Moves the terminal to a fresh session, takes one wheel `step` over it
    // and waits until that session shows `expected`. Wheel steps run in
    // order, so by then every step queued before this one has run too.
    bool laterStepLands(const std::function<bool()>& step, const std::string& expected) {
        // A random ID gives a session name no other test uses; the step that follows is expected
        // to reach it, which leaves the old session untouched for the caller to check.
        std::string probe = sessionName(Uuid::random());
        return startSession(probe) && step() &&
               runUntil([&] { return paneMode(probe) == expected; });
    }

    std::string paneMode(const std::string& target) {
        // Gives copy-mode state and scroll position, as in "1 3", or "0 " outside the mode; a
        // failed query gives "?", which no test expects.
        return tmuxLine({"display", "-p", "-t", target, "#{pane_in_mode} #{scroll_position}"})
            .value_or("?");
    }
    std::string paneMode() { return paneMode(session); }

    bool paneModeBecomes(const std::string& expected) {
        return runUntil([&] { return paneMode() == expected; });
    }

    static constexpr int kRowHeight = 200;
    test::ScopedHome home;
    Gtk::Window window;
    CmdNSScrollView scroller;
    Gtk::Box rows{Gtk::Orientation::VERTICAL, 0};
    Gtk::Widget* terminal = nullptr;
    Uuid cellID = Uuid::random();
    std::string session;
    bool registered = false;
};

// The wheel monitor is expected to exist only while the container sits in a window, and to come
// back when it is put back.
TEST_F(WheelWindow, MonitorFollowsTheWindow) {
    EXPECT_TRUE(scroller.wheelMonitorInstalled());
    window.unset_child();
    EXPECT_FALSE(scroller.wheelMonitorInstalled());
    window.set_child(scroller);
    EXPECT_TRUE(scroller.wheelMonitorInstalled());
}

// With Ctrl, handleWheel returns true and moves the rows by the opposite of the points, clamped to
// 0 and largest: -120 from 0 gives 120, -100000 stops at largest, then +20 gives largest - 20.
TEST_F(WheelWindow, CtrlWheelScrollsRowsClampedToContent) {
    double largest = adjustment()->get_upper() - adjustment()->get_page_size();
    ASSERT_GT(largest, 0);
    auto centre = terminalCentre();
    EXPECT_TRUE(scroller.handleWheel(40, true, centre)); // toward the top, already there
    EXPECT_EQ(adjustment()->get_value(), 0);
    EXPECT_TRUE(scroller.handleWheel(-120, true, std::nullopt));
    EXPECT_EQ(adjustment()->get_value(), 120);
    EXPECT_TRUE(scroller.handleWheel(-100000, true, centre));
    EXPECT_EQ(adjustment()->get_value(), largest);
    EXPECT_TRUE(scroller.handleWheel(20, true, centre));
    EXPECT_EQ(adjustment()->get_value(), largest - 20);
}

// With only the first row left the content fits the page, so even a large downward Ctrl step keeps
// the value at 0.
TEST_F(WheelWindow, ShortDocumentStaysAtTop) {
    while (rows.get_first_child() != rows.get_last_child())
        rows.remove(*rows.get_last_child());
    ASSERT_TRUE(
        runUntil([&] { return adjustment()->get_upper() <= adjustment()->get_page_size(); }));
    EXPECT_TRUE(scroller.handleWheel(-500, true, std::nullopt));
    EXPECT_EQ(adjustment()->get_value(), 0);
}

// Without Ctrl, away from a terminal or with no position, handleWheel returns false, leaves the
// event unhandled and moves nothing.
TEST_F(WheelWindow, PlainWheelOffTerminalsPasses) {
    double x = 0, y = 0;
    rows.get_first_child()->translate_coordinates(window, 10, 10, x, y);
    EXPECT_FALSE(scroller.handleWheel(-48, false, std::make_pair(x, y)));
    EXPECT_FALSE(scroller.handleWheel(-48, false, std::nullopt));
    EXPECT_EQ(adjustment()->get_value(), 0);
}

// A zero step over a tmux cell is taken but sends nothing: once a later step has reached a probe
// session, the cell's own session must still be out of copy mode.
TEST_F(WheelWindow, ZeroDeltaOverTerminalIsSwallowed) {
    ASSERT_TRUE(startTmuxCell());
    EXPECT_TRUE(scroller.handleWheel(0, false, terminalCentre()));
    ASSERT_TRUE(
        laterStepLands([&] { return scroller.handleWheel(16, false, terminalCentre()); }, "1 1"));
    EXPECT_EQ(paneMode(), "0 ");
}

// Plain steps over a tmux cell scroll its session in copy mode: 16 points go 1 line up, 40 more
// add 2 for 3, and -0.5 takes 1 back to 2, while the rows stay at 0.
TEST_F(WheelWindow, TmuxCellScrollsItsHistoryInCopyMode) {
    ASSERT_TRUE(startTmuxCell());
    EXPECT_TRUE(scroller.handleWheel(16, false, terminalCentre()));
    EXPECT_TRUE(paneModeBecomes("1 1")) << paneMode();
    EXPECT_TRUE(scroller.handleWheel(40, false, terminalCentre()));
    EXPECT_TRUE(paneModeBecomes("1 3")) << paneMode();
    EXPECT_TRUE(scroller.handleWheel(-0.5, false, terminalCentre()));
    EXPECT_TRUE(paneModeBecomes("1 2")) << paneMode();
    EXPECT_EQ(adjustment()->get_value(), 0);
}

// A cell with no session gets no tmux commands: a plain step is left to the terminal with false,
// but a zero step is still taken.
TEST_F(WheelWindow, ShellCellPassesToTheTerminal) {
    // Registered without a session: a login-shell cell.
    TerminalViewRegistry::shared().registerView(cellID, *terminal);
    registered = true;
    EXPECT_FALSE(scroller.handleWheel(48, false, terminalCentre()));
    EXPECT_TRUE(scroller.handleWheel(0, false, terminalCentre()));
}

// The same rules for real wheel events from the X server.
class XdoWheel : public WheelWindow {
  protected:
    void SetUp() override {
        WheelWindow::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        REQUIRE_TOOL(test::xdotoolAvailable(), "no xdotool");
    }

    // Sends one X click of the wheel button, 4 up or 5 down, and wraps it in a Ctrl press and
    // release within the same xdotool call when asked.
    bool wheel(const std::string& button, bool ctrl = false) {
        std::vector<std::string> arguments;
        if (ctrl)
            arguments = {"keydown", "ctrl", "click", button, "keyup", "ctrl"};
        else
            arguments = {"click", button};
        return test::xdotool(arguments);
    }

    bool pointAtTerminal() {
        return test::pointAt(window, *terminal, terminal->get_width() / 2.0, 50);
    }

    // Starts `sh` with 300 lines of output in the terminal view.
    bool startShell() {
        // Runs sh in the VTE view itself, with no tmux, and waits until its own scrollback passes
        // 250 lines and sits at the bottom, so a notch up has room.
        const char* argv[] = {"/bin/sh", "-c", "seq 1 300; exec sleep 600", nullptr};
        vte_terminal_spawn_async(VTE_TERMINAL(terminal->gobj()), VTE_PTY_DEFAULT, nullptr,
                                 const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                                 nullptr, nullptr, -1, nullptr, nullptr, nullptr);
        return runUntil([&] {
            auto history = terminalAdjustment();
            return history->get_upper() > 250 &&
                   history->get_value() + history->get_page_size() >= history->get_upper();
        });
    }

    GtkAdjustment* terminalAdjustmentC() {
        return gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal->gobj()));
    }
    Glib::RefPtr<Gtk::Adjustment> terminalAdjustment() {
        return Glib::wrap(terminalAdjustmentC(), true);
    }
};

// The plain notches over a label row move nothing; the Ctrl notch down moves the rows by exactly
// one wheel step, and a Ctrl notch up brings them back to 0.
TEST_F(XdoWheel, CtrlWheelMovesRowsAndThePlainWheelDoesNot) {
    ASSERT_TRUE(test::pointAt(window, *rows.get_first_child(), 10, 10));
    ASSERT_TRUE(wheel("5"));
    ASSERT_TRUE(wheel("5"));
    ASSERT_TRUE(wheel("5", true));
    // Events arrive in order: once the Ctrl step shows, the plain ones have
    // been handled too, and moved nothing.
    ASSERT_TRUE(runUntil([&] { return adjustment()->get_value() > 0; }));
    EXPECT_EQ(adjustment()->get_value(), kPointsPerWheelStep);
    ASSERT_TRUE(wheel("4", true));
    EXPECT_TRUE(runUntil([&] { return adjustment()->get_value() == 0; }));
}

// One real notch up is one wheel step, 3 lines, giving "1 3"; one notch down takes them back to "1
// 0" while staying in copy mode.
TEST_F(XdoWheel, WheelOverTmuxCellScrollsItsHistory) {
    ASSERT_TRUE(startTmuxCell());
    ASSERT_TRUE(pointAtTerminal());
    ASSERT_TRUE(wheel("4"));
    EXPECT_TRUE(paneModeBecomes("1 3")) << paneMode();
    ASSERT_TRUE(wheel("5"));
    EXPECT_TRUE(paneModeBecomes("1 0")) << paneMode();
    EXPECT_EQ(adjustment()->get_value(), 0);
}

// A Ctrl notch over a tmux cell only moves the rows; the session is checked out of copy mode after
// a later plain notch reaches a probe session.
TEST_F(XdoWheel, CtrlWheelOverTmuxCellScrollsRowsOnly) {
    ASSERT_TRUE(startTmuxCell());
    ASSERT_TRUE(pointAtTerminal());
    ASSERT_TRUE(wheel("5", true));
    ASSERT_TRUE(runUntil([&] { return adjustment()->get_value() > 0; }));
    // Still over the terminal: a plain notch up there scrolls the new session.
    ASSERT_TRUE(laterStepLands([&] { return wheel("4"); }, "1 3"));
    EXPECT_EQ(paneMode(), "0 ");
}

// For a shell cell the notch reaches VTE, whose own adjustment moves up from the bottom while the
// rows stay at 0.
TEST_F(XdoWheel, WheelOverShellCellScrollsTheTerminal) {
    TerminalViewRegistry::shared().registerView(cellID, *terminal);
    registered = true;
    ASSERT_TRUE(startShell());
    double bottom = terminalAdjustment()->get_value();
    ASSERT_TRUE(pointAtTerminal());
    ASSERT_TRUE(wheel("4"));
    EXPECT_TRUE(runUntil([&] { return terminalAdjustment()->get_value() < bottom; }));
    EXPECT_EQ(adjustment()->get_value(), 0);
}

} // namespace
} // namespace wm

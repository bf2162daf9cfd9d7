// Where typed keys go in the real application, with real keys and pointer:
// right after a command that makes a cell, after the help overlay's close
// button, after a row goes; and what Copy and Paste do to the clipboard.
#include "AppHarness.hpp"
#include "AppWindowSupport.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace wm::test;

namespace {

constexpr int kRowHeight = 300;

// Every cell id of the listed rows.
std::set<std::string> cellIDs(const AppHarness& app) {
    std::set<std::string> ids;
    auto rows = app.rows();
    if (rows.is_array())
        for (const auto& row : rows)
            for (const auto& cell : row["cells"])
                ids.insert(cell["id"].get<std::string>());
    return ids;
}

// The id of the listed cell at "row.cell".
std::string cellAt(const AppHarness& app, const std::string& ref) {
    auto rows = app.rows();
    if (rows.is_array())
        for (const auto& row : rows)
            for (const auto& cell : row["cells"])
                if (cell["ref"] == ref)
                    return cell["id"];
    return "";
}

// The last line of a capture that holds anything but spaces, without its
// trailing spaces: a shell's command line.
std::string lastLine(const std::string& capture) {
    std::string text = trimmed(capture);
    std::string line =
        text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// A workspace of the master row and `rows` more, one terminal cell each, in
// rows of kRowHeight pixels, so that several rows show and the rows scroll.
nlohmann::json workspace(const AppHarness& app, int rows) {
    nlohmann::json panels = nlohmann::json::array();
    for (int row = 0; row <= rows; ++row) {
        char id[40];
        std::snprintf(id, sizeof id, "0C0C0C0C-0000-4000-8000-0000000001%02d", 2 * row);
        char cell[40];
        std::snprintf(cell, sizeof cell, "0C0C0C0C-0000-4000-8000-0000000001%02d", 2 * row + 1);
        panels.push_back({{"id", id},
                          {"title", row == 0 ? "Master · Row #0" : "Row #" + std::to_string(row)},
                          {"isMaster", row == 0},
                          {"cells", {{{"id", cell}, {"type", "terminal"}, {"cwd", app.home()}}}}});
    }
    return {{"nextIndex", rows + 1}, {"rowHeight", kRowHeight}, {"panels", panels}};
}

// The top of the focus ring on the window's middle column; -1 when no ring
// shows.
int ringTop(const Screenshot& shot, const std::array<int, 4>& window) {
    const int middle = window[0] + window[2] / 2;
    for (int y = window[1]; y < window[1] + window[3]; ++y)
        if (shot.at(middle, y) == kFocus)
            return y;
    return -1;
}

// Launches the app on `state`, with the cell at `ref` focused, its session
// up and the keyboard in the window.
void launchFocused(AppHarness& app, const nlohmann::json& state, const std::string& ref) {
    app.writeState(state);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    // A loaded machine may still be busy making the restored cells: a focus
    // not carried out in time is asked again.
    ASSERT_TRUE(waitUntil(
        [&] {
            return focusedRef(app) == ref || app.client({"focus", ref}).status == 0;
        },
        20s));
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == ref; }, 10s));
    const std::string cell = cellAt(app, ref);
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(cell); }, 10s));
    ASSERT_TRUE(app.focusWindow());
    // Typed once (it waits for the shell): another try would type the line
    // again.
    ASSERT_TRUE(typedLineReaches(app, cell, "ready")) << app.capture(cell);
}

// A line typed at 15 ms a key right after Ctrl+Shift+N or Ctrl+Shift+D runs
// whole in the new cell, which waits for its terminal to start, and leaves
// nothing in the cell that had the keyboard before.
TEST(AppKeyboard, KeysTypedRightAfterANewCellRunThereWhole) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(launchFocused(app, workspace(app, 1), "1.1"));
    for (int round = 0; round < 6; ++round) {
        const char* chord = round % 2 ? "ctrl+shift+d" : "ctrl+shift+n";
        const std::string old = cellAt(app, focusedRef(app));
        ASSERT_FALSE(old.empty()) << "round " << round;
        const std::string prompt = lastLine(app.capture(old));
        const auto known = cellIDs(app);
        const std::string word = "round" + std::to_string(round);
        // One xdotool run: the keys follow the chord at once.
        app.xdotool({"key", "--clearmodifiers", chord, "type", "--delay", "15",
                     "echo " + word + "-$((6*7))\n"});
        std::string added;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const auto& id : cellIDs(app))
                    if (!known.count(id))
                        added = id;
                return !added.empty();
            },
            10s))
            << chord;
        EXPECT_TRUE(waitUntil(
            [&] { return app.capture(added).find(word + "-42") != std::string::npos; }, 20s))
            << chord << " round " << round << ":\n"
            << app.capture(added);
        // Nothing typed is left on the old cell's command line.
        EXPECT_EQ(lastLine(app.capture(old)), prompt) << chord << " round " << round;
        EXPECT_EQ(cellAt(app, focusedRef(app)), added) << chord << " round " << round;
    }
}

// Where the help overlay's close button is: the right end of the panel's
// header, found on the screen (the panel is centred in the window).
std::pair<int, int> overlayCloseButton(const Screenshot& shot, const std::array<int, 4>& window) {
    const int middle = window[0] + window[2] / 2;
    constexpr RGB kPanel{33, 33, 38};
    int top = -1;
    for (int y = window[1] + 30; y < window[1] + window[3] && top < 0; ++y)
        if (shot.at(middle, y) == kBorder && shot.at(middle, y + 4) == kPanel)
            top = y;
    if (top < 0)
        return {-1, -1};
    int right = middle;
    while (right < middle + 300 && shot.at(right + 1, top + 24) != kBorder)
        ++right;
    // The cross: the lighter pixels near the header's right end.
    int sumX = 0, sumY = 0, count = 0;
    for (int y = top + 8; y < top + 44; ++y)
        for (int x = right - 45; x < right - 8; ++x) {
            auto pixel = shot.at(x, y);
            if (pixel[0] > 90 && pixel[0] == pixel[1]) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    if (count == 0)
        return {right - 27, top + 25};
    return {sumX / count, sumY / count};
}

// After the overlay's close button, the keyboard is where it was and so is
// the view: a typed line runs in the cell the ring marks. Many times.
TEST(AppKeyboard, TheHelpOverlaysCloseButtonLeavesKeyboardAndViewAlone) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(launchFocused(app, workspace(app, 3), "3.1"));
    const std::string cell = cellAt(app, "3.1");
    auto window = windowGeometry(app);
    ASSERT_GT(window[2], 0);
    int ring = -1;
    ASSERT_TRUE(waitUntil([&] { return (ring = ringTop(takeScreenshot(app), window)) >= 0; }, 10s));
    for (int round = 0; round < 4; ++round) {
        std::pair<int, int> close{-1, -1};
        // Pressed once: the key toggles the overlay (this test's display
        // is its own, so no key is lost to another window).
        app.key("ctrl+question");
        ASSERT_TRUE(waitUntil(
            [&] {
                close = overlayCloseButton(takeScreenshot(app), window);
                return close.first >= 0;
            },
            20s))
            << "round " << round;
        app.xdotool(
            {"mousemove", "--sync", std::to_string(close.first), std::to_string(close.second)});
        app.xdotool({"click", "1"});
        Screenshot shot;
        ASSERT_TRUE(waitUntil(
            [&] {
                shot = takeScreenshot(app);
                return overlayCloseButton(shot, window).first < 0;
            },
            20s))
            << "round " << round << ": the overlay stayed after a click at " << close.first << ","
            << close.second;
        EXPECT_EQ(ringTop(shot, window), ring) << "round " << round << ": the view moved";
        EXPECT_TRUE(typedLineReaches(app, cell, "after" + std::to_string(round)))
            << "round " << round << ":\n"
            << app.capture(cell);
        EXPECT_EQ(focusedRef(app), "3.1");
        app.xdotool({"mousemove", std::to_string(window[0] + 5), std::to_string(window[1] + 5)});
    }
}

// The header's close button of the row whose cell carries the ring: just
// above the ring, at the row's right end.
std::pair<int, int> focusedRowCloseButton(const Screenshot& shot,
                                          const std::array<int, 4>& window) {
    int top = ringTop(shot, window);
    if (top < 0)
        return {-1, -1};
    return {window[0] + window[2] - 35, top - 16};
}

// A row that goes with the keyboard (its last cell closed with Ctrl+Shift+W,
// or its close button clicked) hands the keyboard, and the ring, to the row
// that took its place, else to the one above; the next typed line runs there.
TEST(AppKeyboard, ARowThatGoesHandsTheKeyboardToTheNearestRow) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(launchFocused(app, workspace(app, 4), "4.1"));
    auto window = windowGeometry(app);
    ASSERT_GT(window[2], 0);

    // The last row's only cell: the row above.
    const std::string above = cellAt(app, "3.1");
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(above); }, 10s));
    app.key("ctrl+shift+w");
    ASSERT_TRUE(waitUntil([&] { return app.rows().size() == 3; }, 10s));
    EXPECT_EQ(focusedRef(app), "3.1");
    EXPECT_TRUE(typedLineReaches(app, above, "above")) << app.capture(above);

    // A middle row's close button, clicked: the row below takes its place.
    for (const char* ref : {"2.1", "1.1"}) {
        ASSERT_EQ(app.client({"focus", ref}).status, 0);
        ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == ref; }, 10s));
        const size_t count = app.rows().size();
        const std::string expected = std::string(ref) == "2.1" ? "2.1" : "1.1";
        // The rows scroll to the focused one: its button once it stays put
        // (a screenshot takes seconds on a loaded machine).
        std::pair<int, int> button{-1, -1};
        ASSERT_TRUE(waitUntil(
            [&] {
                auto before = button;
                button = focusedRowCloseButton(takeScreenshot(app), window);
                return button.first >= 0 && button == before;
            },
            30s));
        app.xdotool({"mousemove", std::to_string(button.first), std::to_string(button.second)});
        app.xdotool({"click", "1"});
        ASSERT_TRUE(waitUntil([&] { return app.rows().size() == count - 1; }, 10s)) << ref;
        EXPECT_EQ(focusedRef(app), expected) << ref;
        const std::string now = cellAt(app, expected);
        EXPECT_TRUE(waitUntil([&] { return ringTop(takeScreenshot(app), window) >= 0; }, 10s))
            << "the ring is in sight";
        EXPECT_TRUE(typedLineReaches(app, now, std::string("after-") + ref)) << app.capture(now);
    }
}

// The text on the clipboard (empty when none).
std::string clipboard(const AppHarness& app) {
    return app.run(CLIPBOARD_TEXT_PATH, {}).out;
}

// Ctrl+Shift+C copies the selection of the focused cell and, with nothing
// selected, leaves the clipboard alone; Ctrl+Shift+V pastes into the focused
// cell. A long line shown in pieces is copied as the one line it is.
TEST(AppClipboard, CopyTakesOnlyASelectionAndPasteGoesToTheFocusedCell) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_NO_FATAL_FAILURE(launchFocused(app, workspace(app, 1), "1.1"));
    const std::string terminal = cellAt(app, "1.1");
    ASSERT_EQ(app.client({"new-cell", "--row", "1", "--type", "notes"}).status, 0);
    std::string text = "clip";
    while (text.size() < 20000)
        text += "-" + std::to_string(text.size());
    ASSERT_EQ(app.client({"notes", "1.2", "--write", text}).status, 0);

    app.client({"focus", "1.2"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.2"; }, 10s));
    ASSERT_TRUE(waitUntil(
        [&] {
            app.key("ctrl+a");
            app.key("ctrl+shift+c");
            return waitUntil([&] { return clipboard(app) == text; }, 2s);
        },
        20s))
        << clipboard(app).size() << " bytes on the clipboard";

    // Nothing selected in the terminal: the clipboard keeps the notes.
    app.client({"focus", "1.1"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    app.key("ctrl+shift+c");
    ASSERT_TRUE(typedLineReaches(app, terminal, "copied")) << app.capture(terminal);
    EXPECT_EQ(clipboard(app), text);

    app.client({"focus", "1.2"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.2"; }, 10s));
    app.key("ctrl+End");
    app.key("ctrl+shift+v");
    EXPECT_TRUE(waitUntil([&] { return app.client({"notes", "1.2"}).out == text + text; }, 10s));
}

} // namespace

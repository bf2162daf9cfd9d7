// The real application's window: keyboard shortcuts pressed with xdotool,
// and the palette's colours where the window draws them.
#include "AppHarness.hpp"
#include "AppWindowSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace wm::test;

namespace {

// Where the File and View titles of the menu bar are, from the window's left.
constexpr int kFileTitleX = 20;
constexpr int kViewTitleX = 104;

TEST(AppWindow, KeyboardShortcutsChangeTheWorkspace) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    app.setAutosave(300ms);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    ASSERT_TRUE(app.focusWindow());

    // Ctrl+Shift+N: a new row below the focused one, focused.
    ASSERT_TRUE(pressUntil(app, "ctrl+shift+n", [&] { return app.rows().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "2.1"; }, 10s));

    // Ctrl+Shift+D in a shell that moved to another folder: the new cell
    // starts in that folder.
    auto rows = app.rows();
    const std::string first = rows[1]["cells"][0]["id"];
    const std::string project = app.home() + "/proj-x";
    ASSERT_TRUE(waitUntil(
        [&] {
            app.typeLine(first, "mkdir -p ~/proj-x && cd ~/proj-x");
            return waitUntil([&] { return app.paneCwd(first) == project; }, 3s);
        },
        20s));
    ASSERT_TRUE(pressUntil(app, "ctrl+shift+d", [&] { return cellCount(app.rows(), 1) == 2; }));
    // The copy is there at once; its folder is the shell's once tmux has
    // told it.
    EXPECT_TRUE(waitUntil([&] { return app.rows()[1]["cells"][1]["cwd"] == project; }, 10s));
    rows = app.rows();
    const std::string copy = rows[1]["cells"][1]["id"];
    EXPECT_TRUE(waitUntil([&] { return app.paneCwd(copy) == project; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "2.2"; }, 10s))
        << app.client({"list"}).out;

    // Ctrl+Shift+W closes the focused cell and ends its session.
    ASSERT_TRUE(pressUntil(app, "ctrl+shift+w", [&] { return cellCount(app.rows(), 1) == 1; }));
    EXPECT_EQ(app.rows()[1]["cells"][0]["id"], first);
    EXPECT_TRUE(waitUntil([&] { return !app.hasSession(copy); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "2.1"; }, 10s));

    // Ctrl+Shift+arrows move the focus; up from row 1 reaches the master row.
    EXPECT_TRUE(pressUntil(app, "ctrl+shift+Up", [&] { return focusedRef(app) == "1.1"; }));
    EXPECT_TRUE(pressUntil(app, "ctrl+shift+Up", [&] { return focusedRef(app).empty(); }));
    EXPECT_TRUE(pressUntil(app, "ctrl+shift+Down", [&] { return focusedRef(app) == "1.1"; }));
    ASSERT_EQ(app.client({"new-cell", "--row", "1"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return cellCount(app.rows(), 0) == 2; }, 10s));
    app.client({"focus", "1.1"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    EXPECT_TRUE(pressUntil(app, "ctrl+shift+Right", [&] { return focusedRef(app) == "1.2"; }));
    EXPECT_TRUE(pressUntil(app, "ctrl+shift+Left", [&] { return focusedRef(app) == "1.1"; }));

    // Ctrl+plus and Ctrl+equal zoom in, Ctrl+minus out; the size is saved.
    auto savedFontSize = [&] {
        auto state = app.readState();
        return state.is_object() && state.contains("fontSize") ? state["fontSize"].get<double>()
                                                               : 0.0;
    };
    // Each press is saved (the autosave's quiet period is short here). A
    // zoom key is not pressed again: a second press would zoom once more.
    const std::pair<const char*, double> zooms[] = {
        {"ctrl+plus", 17.0}, {"ctrl+equal", 18.0}, {"ctrl+minus", 17.0}};
    for (const auto& [chord, size] : zooms) {
        app.key(chord);
        EXPECT_TRUE(waitUntil([&] { return savedFontSize() == size; }, 20s))
            << chord << ": " << savedFontSize();
    }

    // F10 reaches the terminal, not the menu bar: the shell sees ESC [21~.
    app.client({"focus", "1.1"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    const std::string target = app.rows()[0]["cells"][0]["id"];
    // F10 is not idempotent, so it is pressed once, after the shell has said
    // its read is about to start. The line starts with ":;" so that whatever
    // the terminal answered the shell's start-up queries stays a command of
    // its own.
    app.typeLine(target, ":; printf 'rea''dy\\n'; read -rs -n5 k; printf 'got:%q\\n' \"$k\"");
    ASSERT_TRUE(
        waitUntil([&] { return app.capture(target).find("\nready") != std::string::npos; }, 20s))
        << app.capture(target);
    app.key("F10");
    EXPECT_TRUE(waitUntil(
        [&] { return app.capture(target).find("got:$'\\E[21~'") != std::string::npos; }, 20s))
        << app.capture(target);

    // Ctrl+comma opens one settings window; pressed again, still one.
    auto settingsWindows = [&] {
        std::string found = app.xdotool({"search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(app.pid()), "--name", "^Settings$"})
                                .out;
        return std::count(found.begin(), found.end(), '\n');
    };
    EXPECT_TRUE(pressUntil(app, "ctrl+comma", [&] { return settingsWindows() == 1; }));
    app.key("ctrl+comma");
    EXPECT_FALSE(waitUntil([&] { return settingsWindows() > 1; }, 1s));
    EXPECT_TRUE(waitUntil([&] { return settingsWindows() == 1; }, 5s));
}

// The X11 ids of the visible settings windows.
std::vector<std::string> settingsWindows(const AppHarness& app) {
    std::istringstream found(app.xdotool({"search", "--all", "--onlyvisible", "--pid",
                                          std::to_string(app.pid()), "--name", "^Settings$"})
                                 .out);
    std::vector<std::string> ids;
    for (std::string line; std::getline(found, line);)
        if (!line.empty())
            ids.push_back(line);
    return ids;
}

// Closes the window as a window manager's close button does.
bool closeLikeTheWindowManager(const AppHarness& app, const std::string& window) {
    return app.run(CLOSE_WINDOW_PATH, {window}).status == 0;
}

// Settings opens again after each way of closing it, one window at a time.
TEST(AppWindow, SettingsReopensAfterEveryWayOfClosingIt) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    for (int round = 0; round < 4; ++round) {
        ASSERT_TRUE(app.focusWindow());
        ASSERT_TRUE(pressUntil(app, "ctrl+comma", [&] { return settingsWindows(app).size() == 1; }))
            << "round " << round;
        const std::string settings = settingsWindows(app).front();
        if (round == 2) {
            // Escape in the settings window closes it too.
            EXPECT_TRUE(waitUntil(
                [&] {
                    app.xdotool({"windowfocus", settings});
                    app.key("Escape");
                    return waitUntil([&] { return settingsWindows(app).empty(); }, 2s);
                },
                10s));
        } else {
            ASSERT_TRUE(closeLikeTheWindowManager(app, settings));
        }
        ASSERT_TRUE(waitUntil([&] { return settingsWindows(app).empty(); }, 5s))
            << "round " << round;
        ASSERT_TRUE(app.running());
        EXPECT_FALSE(app.windowID().empty()) << "the main window stays";
    }
    // Pressed twice while open: still one.
    ASSERT_TRUE(app.focusWindow());
    ASSERT_TRUE(pressUntil(app, "ctrl+comma", [&] { return settingsWindows(app).size() == 1; }));
    ASSERT_TRUE(app.focusWindow());
    app.key("ctrl+comma");
    EXPECT_FALSE(waitUntil([&] { return settingsWindows(app).size() > 1; }, 1s));
    EXPECT_EQ(trimmed(app.client({"ping"}).out), "pong");
}

// The menus of the application on screen: its visible windows other than
// the main window (xdotool's names match without regard to case, so the
// menus, named after the program, cannot be told from it by name).
size_t openMenus(const AppHarness& app, const std::string& mainWindow) {
    std::istringstream found(
        app.xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(app.pid())}).out);
    size_t menus = 0;
    for (std::string line; std::getline(found, line);)
        menus += !line.empty() && line != mainWindow;
    return menus;
}

// Whenever a menu closes, dismissed or chosen, typing goes on in the cell the
// focus ring shows; Alt+letter and F10 still reach the shell.
TEST(AppWindow, MenusGiveTheKeyboardBackToTheFocusedCell) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    const std::string cell = app.rows()[0]["cells"][0]["id"];
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(cell); }, 10s));
    ASSERT_TRUE(app.focusWindow());
    ASSERT_TRUE(waitUntil([&] { return typedLineReaches(app, cell, "start"); }, 20s))
        << app.capture(cell);

    auto [wx, wy, width, height] = windowGeometry(app);
    ASSERT_GT(width, 0);
    const std::string window = app.windowID();
    auto menus = [&] { return openMenus(app, window); };
    // Opens the menu under the title at `x` pixels from the window's left.
    auto openMenu = [&](int x) {
        app.xdotool({"mousemove", std::to_string(wx + x), std::to_string(wy + 12)});
        app.xdotool({"click", "1"});
        return waitUntil([&] { return menus() > 0; }, 5s);
    };

    // Dismissed with Escape.
    ASSERT_TRUE(openMenu(kFileTitleX));
    app.key("Escape");
    ASSERT_TRUE(waitUntil([&] { return menus() == 0; }, 5s));
    EXPECT_TRUE(typedLineReaches(app, cell, "dismissed")) << app.capture(cell);
    EXPECT_EQ(app.rows()[0]["cells"].size(), 1u) << "nothing was duplicated";

    // Chosen with the keyboard: View > Zoom In, which moves no focus.
    ASSERT_TRUE(openMenu(kViewTitleX));
    app.key("Down");
    app.key("Return");
    ASSERT_TRUE(waitUntil([&] { return menus() == 0; }, 5s));
    EXPECT_TRUE(typedLineReaches(app, cell, "chosen")) << app.capture(cell);

    // Dismissed by a click on the title again.
    ASSERT_TRUE(openMenu(kFileTitleX));
    app.xdotool({"click", "1"});
    ASSERT_TRUE(waitUntil([&] { return menus() == 0; }, 5s));
    EXPECT_TRUE(typedLineReaches(app, cell, "clicked")) << app.capture(cell);

    // Alt+letter is the shell's: ESC f.
    ASSERT_TRUE(waitUntil(
        [&] {
            app.typeLine(cell, "read -rs -n2 k; printf 'got:%q\\n' \"$k\"");
            app.key("alt+f");
            return waitUntil(
                [&] { return app.capture(cell).find("got:$'\\Ef'") != std::string::npos; }, 3s);
        },
        20s))
        << app.capture(cell);
    EXPECT_EQ(menus(), 0u);
}

// The focus moves with the ring even while a notes editor lays out a long
// text: keys typed right after the move reach the new cell.
TEST(AppWindow, KeyboardFollowsTheFocusPastABusyNotesEditor) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    const std::string terminal = app.rows()[0]["cells"][0]["id"];
    ASSERT_TRUE(waitUntil([&] { return app.hasSession(terminal); }, 10s));
    ASSERT_EQ(app.client({"new-cell", "--row", "1", "--type", "notes"}).status, 0);
    ASSERT_TRUE(waitUntil([&] { return cellCount(app.rows(), 0) == 2; }, 10s));
    app.client({"focus", "1.2"});
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.2"; }, 10s));
    ASSERT_TRUE(app.focusWindow());
    // Keys reach the notes cell while it has the focus.
    ASSERT_TRUE(waitUntil(
        [&] {
            app.xdotool({"type", "n"});
            return waitUntil([&] { return !app.client({"notes", "1.2"}).out.empty(); }, 2s);
        },
        20s));

    // About 1 MB of short lines, in words below the size limit of one argument.
    std::vector<std::string> write = {"notes", "1.2", "--write"};
    std::string text;
    for (int word = 0; word < 20; ++word) {
        std::string part;
        for (int line = 0; line < 800; ++line)
            part += "line " + std::to_string(word * 800 + line) +
                    " of a long note that keeps the editor busy laying it out\n";
        write.push_back(part);
        text += (word ? " " : "") + part;
    }
    ASSERT_GT(text.size(), 1000000u);
    ASSERT_EQ(app.client(write).status, 0);
    ASSERT_EQ(app.client({"focus", "1.1"}).status, 0);
    EXPECT_TRUE(typedLineReaches(app, terminal, "moved")) << app.capture(terminal);
    EXPECT_EQ(focusedRef(app), "1.1");
    EXPECT_EQ(app.client({"notes", "1.2"}).out.size(), text.size()) << "no key went to the notes";
}

TEST(AppWindow, ScreenshotShowsThePaletteWhereTheWindowDrawsIt) {
    SKIP_WITHOUT_DISPLAY();
    AppHarness app;
    const int rowHeight = 300;
    nlohmann::json state = {
        {"nextIndex", 2},
        {"rowHeight", rowHeight},
        {"panels",
         {{{"id", "0C0C0C0C-0000-4000-8000-000000000011"},
           {"title", "Master · Row #0"},
           {"isMaster", true},
           {"cells",
            {{{"id", "0C0C0C0C-0000-4000-8000-000000000012"},
              {"type", "terminal"},
              {"cwd", app.home()}}}}},
          {{"id", "0C0C0C0C-0000-4000-8000-000000000013"},
           {"title", "Row #1"},
           {"isMaster", false},
           {"cells",
            {{{"id", "0C0C0C0C-0000-4000-8000-000000000014"},
              {"type", "terminal"},
              {"cwd", app.home()}}}}}}},
    };
    app.writeState(state);
    ASSERT_TRUE(app.launch());
    ASSERT_TRUE(waitUntil([&] { return focusedRef(app) == "1.1"; }, 10s));
    ASSERT_TRUE(app.focusWindow());
    auto [wx, wy, width, height] = windowGeometry(app);
    ASSERT_GT(width, 0);

    // Row 0's top edge: the first border pixel down the window's middle.
    const int middle = wx + width / 2;
    Screenshot shot;
    int top = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            shot = takeScreenshot(app);
            top = -1;
            for (int y = wy; y < wy + height / 2 && top < 0; ++y)
                if (shot.at(middle, y) == kBorder && shot.at(middle, y + 16) == kHeader)
                    top = y;
            // Row 1's cell carries the focus ring just under its header.
            int secondTop = top + rowHeight + 12;
            return top >= 0 && shot.at(middle, secondTop + 33) == kFocus &&
                   shot.at(wx + 29, top + 17) == kGreen;
        },
        15s))
        << "row top " << top;

    EXPECT_EQ(shot.at(wx + 6, top + 16), kBackground) << "padding left of the rows";
    EXPECT_EQ(shot.at(wx + 12, top + 16), kBorder) << "row outline";
    EXPECT_EQ(shot.at(middle, top + 16), kHeader) << "header bar";
    EXPECT_EQ(shot.at(wx + 29, top + 17), kGreen) << "status dot of a running terminal";
    EXPECT_EQ(shot.at(middle, top + rowHeight - 1), kBorder) << "the row is exactly rowHeight tall";
    EXPECT_EQ(shot.at(middle, top + rowHeight + 6), kBackground) << "12 points between rows";
    const int secondTop = top + rowHeight + 12;
    EXPECT_EQ(shot.at(middle, secondTop), kBorder);
    EXPECT_EQ(shot.at(middle, secondTop + 33), kFocus) << "focus ring on the focused cell";
    EXPECT_EQ(shot.at(middle, secondTop + 34), kFocus) << "the ring is 2 points wide";
    EXPECT_NE(shot.at(middle, top + 33), kFocus) << "no ring on the unfocused cell";
    EXPECT_EQ(shot.at(wx + 6, wy + height - 6), kBackground) << "window background below the rows";
}

} // namespace

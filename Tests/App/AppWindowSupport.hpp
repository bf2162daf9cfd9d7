// What the window tests of the real application share: the focused cell as
// the client lists it, key presses that may be lost to another window,
// screenshots and the window's place on the screen.
#pragma once

#include "AppHarness.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace wm::test {

// The focused visible cell as "row.cell" ("" when the focus is on the master
// row or nowhere).
std::string focusedRef(const AppHarness& app);

// The number of cells of the listed row at `row` (0 when there is none).
size_t cellCount(const nlohmann::json& rows, size_t row);

// Presses `chord` until `effect` holds: a window of another test may take the
// keyboard focus between our focusing and the key press, so a press can be
// lost (a press that lands shows its effect well within the wait).
bool pressUntil(const AppHarness& app, const std::string& chord,
                const std::function<bool()>& effect,
                std::chrono::milliseconds wait = std::chrono::seconds(3));

// Types a shell line with xdotool into whatever has the keyboard; true when
// the cell's shell ran it (its output, not the echoed input, is looked for)
// within 15 s, which leaves a loaded machine's shell time to start.
bool typedLineReaches(const AppHarness& app, const std::string& cell, const std::string& word);

// A screenshot of the root window as RGB rows (from a binary PPM).
struct Screenshot {
    int width = 0, height = 0;
    std::string pixels;
    std::array<int, 3> at(int x, int y) const;
};
Screenshot takeScreenshot(const AppHarness& app);

// The main window's x, y, width and height on the screen.
std::array<int, 4> windowGeometry(const AppHarness& app);

using RGB = std::array<int, 3>;
inline constexpr RGB kBackground{26, 26, 31};
inline constexpr RGB kHeader{41, 41, 46};
inline constexpr RGB kBorder{64, 64, 71};
inline constexpr RGB kFocus{102, 153, 255};
inline constexpr RGB kGreen{48, 209, 88};

} // namespace wm::test

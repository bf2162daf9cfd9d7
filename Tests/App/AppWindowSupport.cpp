/*
 * Implements the helpers the window tests share on top of AppHarness: the client's "list --json"
 * rows locate the focused cell, xdotool presses keys and reads the main window's geometry, and
 * ImageMagick's import captures the root window as a binary PPM, which is then parsed into RGB
 * bytes. Each helper returns an empty or -1 value rather than failing the test when a tool gives
 * nothing usable.
 */
#include "AppWindowSupport.hpp"

#include <cstdlib>
#include <sstream>

using namespace std::chrono_literals;

namespace wm::test {

// The client's rows are null when the list failed, which gives "". Otherwise the first cell
// flagged as focused gives its ref, and a cell without the flag counts as unfocused.
std::string focusedRef(const AppHarness& app) {
    auto rows = app.rows();
    if (!rows.is_array())
        return "";
    for (const auto& row : rows)
        for (const auto& cell : row["cells"])
            if (cell.value("focused", false))
                return cell["ref"];
    return "";
}

size_t cellCount(const nlohmann::json& rows, size_t row) {
    return rows.is_array() && rows.size() > row ? rows[row]["cells"].size() : 0;
}

bool pressUntil(const AppHarness& app, const std::string& chord,
                const std::function<bool()>& effect, std::chrono::milliseconds wait) {
    // Up to four presses, each followed by a full wait for the effect, so with the default 3 s a
    // lost press costs at most about 12 s in all.
    for (int attempt = 0; attempt < 4; ++attempt) {
        app.key(chord);
        if (waitUntil(effect, wait))
            return true;
    }
    return false;
}

bool typedLineReaches(const AppHarness& app, const std::string& cell, const std::string& word) {
    // The shell expands $((6*7)) to 42, so "word-42" appears only in the command's output, never
    // in the echoed typed line.
    app.xdotool({"type", "--delay", "15", "echo " + word + "-$((6*7))"});
    app.key("Return");
    return waitUntil([&] { return app.capture(cell).find(word + "-42") != std::string::npos; },
                     15s);
}

std::array<int, 3> Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return {-1, -1, -1};
    // Rows are stored top to bottom with three bytes per pixel. At width 100, pixel (2, 1) starts
    // at (1·100 + 2)·3 = 306.
    size_t offset =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    auto byte = [&](size_t i) {
        // Casting through unsigned char keeps bytes above 127 from turning negative.
        return static_cast<int>(static_cast<unsigned char>(pixels[offset + i]));
    };
    return {byte(0), byte(1), byte(2)};
}

Screenshot takeScreenshot(const AppHarness& app) {
    Screenshot shot;
    std::string ppm = app.run("/usr/bin/import", {"-window", "root", "-depth", "8", "ppm:-"}).out;
    std::istringstream in(ppm);
    std::string magic;
    int maximum = 0;
    in >> magic >> shot.width >> shot.height >> maximum;
    // This consumes the single whitespace byte that ends the PPM header, so tellg then points at
    // the first pixel byte.
    in.get();
    // Only 8-bit P6 data has three bytes per pixel. Anything else returns an empty shot, whose
    // at() then gives -1 everywhere.
    if (magic != "P6" || maximum != 255)
        return {};
    shot.pixels = ppm.substr(static_cast<size_t>(in.tellg()));
    if (shot.pixels.size() < static_cast<size_t>(shot.width) * static_cast<size_t>(shot.height) * 3)
        return {};
    return shot;
}

std::array<int, 4> windowGeometry(const AppHarness& app) {
    std::istringstream lines(app.xdotool({"getwindowgeometry", "--shell", app.windowID()}).out);
    std::array<int, 4> geometry{-1, -1, -1, -1};
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = line.substr(0, equals);
        // atoi gives 0 for a value that is not a number. Keys other than these four are ignored,
        // and any missing key stays -1.
        int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X")
            geometry[0] = value;
        if (name == "Y")
            geometry[1] = value;
        if (name == "WIDTH")
            geometry[2] = value;
        if (name == "HEIGHT")
            geometry[3] = value;
    }
    return geometry;
}

} // namespace wm::test

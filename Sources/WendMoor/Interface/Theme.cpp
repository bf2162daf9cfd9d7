#include "Theme.hpp"

#include <cmath>

namespace wm {

static int channel(double value) { return static_cast<int>(std::lround(value * 255.0)); }

std::string ThemeColor::css() const {
    return "rgb(" + std::to_string(channel(red)) + "," + std::to_string(channel(green)) + "," +
           std::to_string(channel(blue)) + ")";
}

} // namespace wm

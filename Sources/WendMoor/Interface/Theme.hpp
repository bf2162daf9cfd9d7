// The fixed dark palette of the interface (eight constant sRGB colours), and
// the one way its style sheets reach the display.
#pragma once

#include <gdkmm/rgba.h>

#include <string>

namespace wm {

struct ThemeColor {
    double red, green, blue, alpha;
    // "rgb(26,26,31)" style text for CSS.
    std::string css() const;
    Gdk::RGBA rgba() const { return Gdk::RGBA(red, green, blue, alpha); }
};

namespace Theme {
inline constexpr ThemeColor background{0.10, 0.10, 0.12, 1.0};
inline constexpr ThemeColor panelBackground{0.13, 0.13, 0.15, 1.0};
inline constexpr ThemeColor headerBackground{0.16, 0.16, 0.18, 1.0};
inline constexpr ThemeColor border{0.25, 0.25, 0.28, 1.0};
inline constexpr ThemeColor text{0.85, 0.85, 0.88, 1.0};
inline constexpr ThemeColor textSecondary{0.55, 0.55, 0.58, 1.0};
inline constexpr ThemeColor accent{0.40, 0.60, 1.00, 1.0};
inline constexpr ThemeColor focusBorder{0.40, 0.60, 1.00, 1.0};

// Adds a style sheet to the default display at application priority; false
// (nothing added) when there is no display.
bool addDisplayStyle(const std::string& css);
} // namespace Theme

} // namespace wm

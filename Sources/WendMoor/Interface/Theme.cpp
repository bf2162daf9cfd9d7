/*
 * Turns the palette's colour channels into CSS rgb() text and adds style sheets to the default
 * display.
 */
#include "Theme.hpp"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <cmath>

namespace wm {

// Maps a channel in [0, 1] to 0–255 by rounding to nearest: 0.12 × 255 = 30.6 gives 31.
static int channel(double value) {
    return static_cast<int>(std::lround(value * 255.0));
}

std::string ThemeColor::css() const {
    return "rgb(" + std::to_string(channel(red)) + "," + std::to_string(channel(green)) + "," +
           std::to_string(channel(blue)) + ")";
}

// The display keeps its own reference on the provider.
bool Theme::addDisplayStyle(const std::string& css) {
    auto display = Gdk::Display::get_default();
    // With no default display, nothing is loaded or added.
    if (!display)
        return false;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return true;
}

} // namespace wm

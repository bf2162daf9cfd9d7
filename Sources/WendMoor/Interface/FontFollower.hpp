// Keeps a view in step with the store's font name and size: one apply per
// change of either setting.
#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <string>

namespace wm {

class PanelStore;

class FontFollower {
  public:
    using Apply = std::function<void(const std::string& fontName, double fontSize)>;

    // From now on, every change of the store's font name or size calls `apply`
    // with the new font (the other setting as it stands). The current font is
    // not applied here: the owner applies it once itself, so the values each
    // subscription hands over at once are ignored.
    FontFollower(PanelStore& store, Apply apply);
    ~FontFollower();
    FontFollower(const FontFollower&) = delete;
    FontFollower& operator=(const FontFollower&) = delete;

  private:
    Apply apply_;
    bool armed_ = false;
    sigc::connection nameChanged_;
    sigc::connection sizeChanged_;
};

} // namespace wm

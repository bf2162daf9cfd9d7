// What the two terminal key monitors share: matching a key press, finding
// the terminal view that has the keyboard focus, and delivering the key to
// it (through its tmux session when it has one, else as bytes written to the
// view).
#pragma once

#include <gdkmm/enums.h>

#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace wm {

// One key a monitor takes over: the press it matches (the key, with exactly
// `modifiers` among Shift, Control and Super; Alt, Caps Lock and the rest are
// not examined), what tmux gets, and what the view gets without tmux.
struct ForwardedKey {
    unsigned keyval;
    Gdk::ModifierType modifiers;
    std::vector<std::string> tmuxKeys;
    std::string bytes;
};

class TerminalKeyForwarder {
  public:
    // When the press matches `key` and a terminal view holds `window`'s focus
    // (the focus widget itself or the nearest terminal view above it),
    // delivers `key` to that view and returns true (the press is consumed):
    // "send-keys" without waiting when the view runs a tmux session, else the
    // bytes written to the view at once.
    static bool forwardPress(Gtk::Window& window, unsigned keyval, Gdk::ModifierType state,
                             const ForwardedKey& key);
};

} // namespace wm

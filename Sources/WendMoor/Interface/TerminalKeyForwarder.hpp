// What the two terminal key monitors share: finding the terminal view that
// has the keyboard focus, and delivering a key to it (through its tmux
// session when it has one, else as bytes written to the view).
#pragma once

#include <gdkmm/enums.h>

#include <string>
#include <vector>

typedef struct _VteTerminal VteTerminal;

namespace Gtk {
class Window;
}

namespace wm {

// One forwarded key: what tmux gets, and what the view gets without tmux.
struct ForwardedKey {
    std::vector<std::string> tmuxKeys;
    std::string bytes;
};

class TerminalKeyForwarder {
public:
    // The terminal view holding `window`'s focus (the focus widget itself or
    // the nearest terminal view above it); nullptr when there is none.
    static VteTerminal* focusedTerminal(Gtk::Window& window);
    // Delivers `key` to `terminal`: "send-keys" on a background thread
    // without waiting when the view runs a tmux session, else the bytes
    // written to the view at once.
    static void forward(VteTerminal* terminal, const ForwardedKey& key);
    // The modifiers the monitors look at (Shift, Control, Super); Alt, Caps
    // Lock and the rest are not examined.
    static Gdk::ModifierType examinedModifiers(Gdk::ModifierType state);
    // Adds a capture-phase key handler to `window` once per window (`tag`
    // marks it); the handler returns true to consume the key.
    static void installOnce(Gtk::Window& window, const char* tag,
                            bool (*handler)(Gtk::Window&, unsigned, Gdk::ModifierType));
};

} // namespace wm

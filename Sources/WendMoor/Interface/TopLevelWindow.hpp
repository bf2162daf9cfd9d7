// How a top-level window ends (see rule 2 in WidgetRef.hpp): its one owner
// destroys it, from the main loop, once it is hidden or at shutdown; at that
// moment the owner's reference must be the only one.
#pragma once

#include <glibmm/main.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>

namespace wm {

// True when the lifetime check is on: in every build without NDEBUG, and in
// any build made with WENDMOOR_LIFETIME_CHECKS (the tests' builds).
bool lifetimeChecksOn();

// The lifetime check: when `window`'s GObject is held by anything but its
// owner (a reference count other than 1), says so on standard error and
// aborts, so a stray strong reference fails at once rather than when a later
// disposal reaches a freed wrapper. Does nothing with the check off.
void checkSoleOwner(Gtk::Window& window);

// Destroys the window in `slot` now (nothing when empty): hidden first (GTK
// holds a shown modal window itself), checked, then reset.
template <typename Window> void destroyTopLevel(std::unique_ptr<Window>& slot) {
    if (!slot)
        return;
    slot->set_visible(false);
    checkSoleOwner(*slot);
    slot.reset();
}

// Resets `slot` on a later turn of the main loop (never inside the window's
// own handler) when its window is still hidden then, whatever hid it;
// `beforeDrop` runs first. The window hides when closed, rather than going.
template <typename Window>
void dropOnceHidden(std::unique_ptr<Window>& slot, std::function<void()> beforeDrop = {}) {
    slot->set_hide_on_close(true);
    slot->signal_hide().connect([&slot, beforeDrop] {
        Glib::signal_idle().connect_once([&slot, beforeDrop] {
            if (!slot || slot->get_visible())
                return;
            if (beforeDrop)
                beforeDrop();
            destroyTopLevel(slot);
        });
    });
}

} // namespace wm

// Every user command of the application as one table of named actions: the
// menu bar, the keyboard shortcuts and the help overlay all read it.
#pragma once

#include <giomm/menu.h>
#include <glibmm/refptr.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace Gtk {
class Application;
}

namespace wm {

class PanelStore;

// What an action handler acts on; the application implements it.
class AppActionTarget {
  public:
    virtual ~AppActionTarget() = default;
    virtual PanelStore& store() = 0;
    // Opens the settings window, or raises the one already open.
    virtual void openSettings() = 0;
    // Copies the agent prompt to the clipboard.
    virtual void copyCLIPrompt() = 0;
    // Copy and Paste in the focused cell (terminal or notes).
    virtual void copyInFocusedCell() = 0;
    virtual void pasteInFocusedCell() = 0;
    // Ends the application through the main loop (the final save runs).
    virtual void quitApplication() = 0;
};

enum class MenuName { file, edit, view, help };

struct AppAction {
    std::string name;  // action name in the "app." group
    std::string label; // menu item text (no mnemonics)
    // GTK accelerator strings; the first is the one the menu and the help
    // overlay show.
    std::vector<std::string> accels{};
    MenuName menu;          // the menu the item sits in
    int section = 0;        // items of one menu are divided by section
    std::string helpText{}; // the help overlay's description (when listed there)
    std::function<void(AppActionTarget&)> run;

    // The shown keys ("Ctrl+Shift+D"), the same in the menus and the help
    // overlay; empty without any.
    std::string keyText() const;
};

// One line of the help overlay.
struct ShortcutHint {
    std::string keys;
    std::string description;
};

class AppActions {
  public:
    // The actions in menu order.
    static const std::vector<AppAction>& all();
    // The lookup by action name; null when there is none.
    static const AppAction* find(const std::string& name);
    // The fourteen lines of the help overlay, in display order: the listed
    // actions plus the keys that belong to no menu item (Ctrl+wheel,
    // Shift+Enter, Ctrl+Shift+BackSpace).
    static std::vector<ShortcutHint> helpShortcuts();
    // Adds every action to the application with its accelerators.
    static void install(Gtk::Application& application, AppActionTarget& target);
    // The menu bar: File, Edit, View, Help.
    static Glib::RefPtr<Gio::Menu> menuBar();
    // Gives every menu item below `menus` (a built menu bar) the key text of
    // its action, as the help overlay spells it, in place of GTK's own
    // spelling ("Shift+Ctrl+D").
    static void spellMenuKeys(GtkWidget* menus);
};

} // namespace wm

// Every user command of the application as one table of named actions: the
// menu bar, the keyboard shortcuts and the help overlay all read it.
#pragma once

#include <giomm/menu.h>
#include <glibmm/refptr.h>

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
    // Ends the application through the main loop (the final save runs).
    virtual void quitApplication() = 0;
};

enum class MenuName { file, edit, view, help };

struct AppAction {
    std::string name;                // action name in the "app." group
    std::string label;               // menu item text (no mnemonics)
    std::vector<std::string> accels; // GTK accelerator strings
    MenuName menu;                   // the menu the item sits in
    int section;                     // items of one menu are divided by section
    std::string keyText;             // the keys as the help overlay shows them
    std::string helpText;            // the help overlay's description (when listed there)
    std::function<void(AppActionTarget&)> run;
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
};

} // namespace wm

#include "AppActions.hpp"

#include "PanelStore.hpp"

#include <giomm/simpleaction.h>
#include <gtkmm/application.h>

namespace wm {

namespace {

using Run = std::function<void(AppActionTarget&)>;

// Runs a store operation.
Run onStore(void (PanelStore::*operation)()) {
    return [operation](AppActionTarget& target) { (target.store().*operation)(); };
}

std::vector<AppAction> makeActions() {
    return {
        {"duplicate-cell",
         "Duplicate Cell",
         {"<Control><Shift>d"},
         MenuName::file,
         0,
         "Ctrl+Shift+D",
         "Duplicate current cell",
         onStore(&PanelStore::duplicateCurrentCell)},
        {"new-row",
         "New Row Below",
         {"<Control><Shift>n"},
         MenuName::file,
         0,
         "Ctrl+Shift+N",
         "New row below",
         onStore(&PanelStore::addPanel)},
        {"close-cell",
         "Close Cell",
         {"<Control><Shift>w"},
         MenuName::file,
         1,
         "Ctrl+Shift+W",
         "Close current cell",
         onStore(&PanelStore::closeCurrentCell)},
        {"settings",
         "Settings…",
         {"<Control>comma"},
         MenuName::file,
         2,
         "Ctrl+,",
         "Open settings",
         [](AppActionTarget& target) { target.openSettings(); }},
        {"quit",
         "Quit",
         {"<Control><Shift>q"},
         MenuName::file,
         3,
         "Ctrl+Shift+Q",
         "",
         [](AppActionTarget& target) { target.quitApplication(); }},
        {"copy-cli-prompt",
         "Copy CLI Prompt",
         {},
         MenuName::edit,
         0,
         "",
         "",
         [](AppActionTarget& target) { target.copyCLIPrompt(); }},
        {"zoom-in",
         "Zoom In",
         {"<Control>plus", "<Control>equal", "<Control>KP_Add"},
         MenuName::view,
         0,
         "Ctrl+=",
         "Zoom in",
         onStore(&PanelStore::zoomIn)},
        {"zoom-out",
         "Zoom Out",
         {"<Control>minus", "<Control>KP_Subtract"},
         MenuName::view,
         0,
         "Ctrl+-",
         "Zoom out",
         onStore(&PanelStore::zoomOut)},
        {"focus-up",
         "Focus Row Above",
         {"<Control><Shift>Up"},
         MenuName::view,
         1,
         "Ctrl+Shift+↑",
         "Focus row above",
         onStore(&PanelStore::focusUp)},
        {"focus-down",
         "Focus Row Below",
         {"<Control><Shift>Down"},
         MenuName::view,
         1,
         "Ctrl+Shift+↓",
         "Focus row below",
         onStore(&PanelStore::focusDown)},
        {"focus-left",
         "Focus Left",
         {"<Control><Shift>Left"},
         MenuName::view,
         1,
         "Ctrl+Shift+←",
         "Focus left",
         onStore(&PanelStore::focusLeft)},
        {"focus-right",
         "Focus Right",
         {"<Control><Shift>Right"},
         MenuName::view,
         1,
         "Ctrl+Shift+→",
         "Focus right",
         onStore(&PanelStore::focusRight)},
        {"keyboard-shortcuts",
         "Keyboard Shortcuts",
         {"<Control>question", "<Control><Shift>slash"},
         MenuName::help,
         0,
         "Ctrl+Shift+/",
         "Toggle this help",
         [](AppActionTarget& target) {
             auto& store = target.store();
             store.showHelp.set(!store.showHelp.get());
         }},
    };
}

// An entry of the help overlay: an action by name, or keys of their own.
struct HelpLine {
    const char* action;
    ShortcutHint own;
};

const std::vector<HelpLine>& helpLines() {
    static const std::vector<HelpLine> lines = {
        {"close-cell", {}},
        {"duplicate-cell", {}},
        {"new-row", {}},
        {"zoom-in", {}},
        {"zoom-out", {}},
        {"settings", {}},
        {"focus-up", {}},
        {"focus-down", {}},
        {"focus-left", {}},
        {"focus-right", {}},
        {nullptr, {"Ctrl+Scroll", "Scroll between rows"}},
        {nullptr, {"Shift+Enter", "Send newline in terminal"}},
        {nullptr, {"Ctrl+Shift+⌫", "Delete to start of line (notes)"}},
        {"keyboard-shortcuts", {}},
    };
    return lines;
}

const char* menuTitle(MenuName menu) {
    switch (menu) {
    case MenuName::file:
        return "File";
    case MenuName::edit:
        return "Edit";
    case MenuName::view:
        return "View";
    case MenuName::help:
        return "Help";
    }
    return "";
}

// One menu: its actions, a section per group.
Glib::RefPtr<Gio::Menu> menuFor(MenuName menu) {
    auto result = Gio::Menu::create();
    Glib::RefPtr<Gio::Menu> section;
    int current = -1;
    for (const auto& action : AppActions::all()) {
        if (action.menu != menu)
            continue;
        if (!section || action.section != current) {
            section = Gio::Menu::create();
            result->append_section(section);
            current = action.section;
        }
        section->append(action.label, "app." + action.name);
    }
    return result;
}

} // namespace

const std::vector<AppAction>& AppActions::all() {
    static const std::vector<AppAction> actions = makeActions();
    return actions;
}

const AppAction* AppActions::find(const std::string& name) {
    for (const auto& action : all())
        if (action.name == name)
            return &action;
    return nullptr;
}

std::vector<ShortcutHint> AppActions::helpShortcuts() {
    std::vector<ShortcutHint> hints;
    for (const auto& line : helpLines()) {
        if (!line.action) {
            hints.push_back(line.own);
        } else if (const AppAction* action = find(line.action)) {
            hints.push_back({action->keyText, action->helpText});
        }
    }
    return hints;
}

void AppActions::install(Gtk::Application& application, AppActionTarget& target) {
    for (const auto& action : all()) {
        AppActionTarget* targetPtr = &target;
        const Run* run = &action.run;
        application.add_action(action.name, [targetPtr, run] { (*run)(*targetPtr); });
        std::vector<Glib::ustring> accels(action.accels.begin(), action.accels.end());
        application.set_accels_for_action("app." + action.name, accels);
    }
}

Glib::RefPtr<Gio::Menu> AppActions::menuBar() {
    auto bar = Gio::Menu::create();
    for (MenuName menu : {MenuName::file, MenuName::edit, MenuName::view, MenuName::help})
        bar->append_submenu(menuTitle(menu), menuFor(menu));
    return bar;
}

} // namespace wm

/*
 * Holds one static table of the application's actions and builds everything else from it. Each
 * entry has a name, a menu label, accelerators, a menu and section, help text and a callback.
 * install() registers each action and all of its accelerators on the Gtk::Application. menuBar()
 * builds the File, Edit, View and Help menus. helpShortcuts() produces the lines of the help
 * overlay. spellMenuKeys() walks the rendered menu widgets and pins each item's key label to the
 * table's own spelling of its first accelerator. Callbacks capture addresses inside the static
 * table, which lives as long as the program.
 */
#include "AppActions.hpp"

#include "PanelStore.hpp"

#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <gtk/gtk.h>
#include <gtkmm/application.h>

#include <string_view>
#include <utility>

namespace wm {

namespace {

using Run = std::function<void(AppActionTarget&)>;

// Runs a store operation.
Run onStore(void (PanelStore::*operation)()) {
    // The member function is called on whatever target.store() returns at the moment the action
    // runs, not when the table is built.
    return [operation](AppActionTarget& target) { (target.store().*operation)(); };
}

// Order matters here. Within one menu, menuFor() starts a new section whenever the section number
// changes from the previous action, so actions of one section must sit next to each other. Only
// the first accelerator appears in menus and help.
std::vector<AppAction> makeActions() {
    return {
        {.name = "duplicate-cell",
         .label = "Duplicate Cell",
         .accels = {"<Control><Shift>d"},
         .menu = MenuName::file,
         .section = 0,
         .helpText = "Duplicate current cell",
         .run = onStore(&PanelStore::duplicateCurrentCell)},
        {.name = "new-row",
         .label = "New Row Below",
         .accels = {"<Control><Shift>n"},
         .menu = MenuName::file,
         .section = 0,
         .helpText = "New row below",
         .run = onStore(&PanelStore::addPanel)},
        {.name = "close-cell",
         .label = "Close Cell",
         .accels = {"<Control><Shift>w"},
         .menu = MenuName::file,
         .section = 1,
         .helpText = "Close current cell",
         .run = onStore(&PanelStore::closeCurrentCell)},
        {.name = "settings",
         .label = "Settings…",
         .accels = {"<Control>comma"},
         .menu = MenuName::file,
         .section = 2,
         .helpText = "Open settings",
         .run = [](AppActionTarget& target) { target.openSettings(); }},
        {.name = "quit",
         .label = "Quit",
         .accels = {"<Control><Shift>q"},
         .menu = MenuName::file,
         .section = 3,
         .run = [](AppActionTarget& target) { target.quitApplication(); }},
        {.name = "copy",
         .label = "Copy",
         .accels = {"<Control><Shift>c"},
         .menu = MenuName::edit,
         .section = 0,
         .run = [](AppActionTarget& target) { target.copyInFocusedCell(); }},
        {.name = "paste",
         .label = "Paste",
         .accels = {"<Control><Shift>v"},
         .menu = MenuName::edit,
         .section = 0,
         .run = [](AppActionTarget& target) { target.pasteInFocusedCell(); }},
        {.name = "copy-cli-prompt",
         .label = "Copy CLI Prompt",
         .menu = MenuName::edit,
         .section = 1,
         .run = [](AppActionTarget& target) { target.copyCLIPrompt(); }},
        {.name = "zoom-in",
         .label = "Zoom In",
         .accels = {"<Control>plus", "<Control>equal", "<Control>KP_Add"},
         .menu = MenuName::view,
         .section = 0,
         .helpText = "Zoom in",
         .run = onStore(&PanelStore::zoomIn)},
        {.name = "zoom-out",
         .label = "Zoom Out",
         .accels = {"<Control>minus", "<Control>KP_Subtract"},
         .menu = MenuName::view,
         .section = 0,
         .helpText = "Zoom out",
         .run = onStore(&PanelStore::zoomOut)},
        {.name = "focus-up",
         .label = "Focus Row Above",
         .accels = {"<Control><Shift>Up"},
         .menu = MenuName::view,
         .section = 1,
         .helpText = "Focus row above",
         .run = onStore(&PanelStore::focusUp)},
        {.name = "focus-down",
         .label = "Focus Row Below",
         .accels = {"<Control><Shift>Down"},
         .menu = MenuName::view,
         .section = 1,
         .helpText = "Focus row below",
         .run = onStore(&PanelStore::focusDown)},
        {.name = "focus-left",
         .label = "Focus Left",
         .accels = {"<Control><Shift>Left"},
         .menu = MenuName::view,
         .section = 1,
         .helpText = "Focus left",
         .run = onStore(&PanelStore::focusLeft)},
        {.name = "focus-right",
         .label = "Focus Right",
         .accels = {"<Control><Shift>Right"},
         .menu = MenuName::view,
         .section = 1,
         .helpText = "Focus right",
         .run = onStore(&PanelStore::focusRight)},
        {.name = "keyboard-shortcuts",
         .label = "Keyboard Shortcuts",
         .accels = {"<Control>question", "<Control><Shift>slash"},
         .menu = MenuName::help,
         .section = 0,
         .helpText = "Toggle this help",
         .run =
             [](AppActionTarget& target) {
                 auto& store = target.store();
                 // Each press flips the overlay between shown and hidden.
                 store.showHelp.set(!store.showHelp.get());
             }},
    };
}

// One key as the menus and the help overlay spell it.
std::string keyName(guint key) {
    // Arrow keys, BackSpace and Return get fixed spellings; all other keys go through the Unicode
    // lookup below.
    switch (key) {
    case GDK_KEY_Up:
        return "↑";
    case GDK_KEY_Down:
        return "↓";
    case GDK_KEY_Left:
        return "←";
    case GDK_KEY_Right:
        return "→";
    case GDK_KEY_BackSpace:
        return "⌫";
    case GDK_KEY_Return:
        return "Enter";
    default:
        break;
    }
    const gunichar character = gdk_keyval_to_unicode(key);
    // A printable character above space is shown upper-cased, so "d" gives "D" and "comma" gives
    // ",". Space and keys with no character fall through to GDK's own key name.
    if (character > ' ' && g_unichar_isprint(character)) {
        // The buffer is zero-filled because g_unichar_to_utf8 writes only the encoded bytes and no
        // terminator.
        char text[8] = {};
        g_unichar_to_utf8(g_unichar_toupper(character), text);
        return text;
    }
    const char* name = gdk_keyval_name(key);
    return name ? name : "";
}

// An accelerator string spelled for people: "Ctrl+Shift+D", "Ctrl++".
std::string acceleratorLabel(const std::string& accelerator) {
    guint key = 0;
    GdkModifierType modifiers{};
    // An accelerator GTK cannot parse gets an empty label, which in turn makes keyText() empty.
    if (!gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers))
        return "";
    std::string text;
    // Modifiers are always written in the order Ctrl, Shift, Alt, whatever order the string uses.
    // For example, "<Control><Shift>d" becomes "Ctrl+Shift+D" and "<Control>question" becomes
    // "Ctrl+?".
    if (modifiers & GDK_CONTROL_MASK)
        text += "Ctrl+";
    if (modifiers & GDK_SHIFT_MASK)
        text += "Shift+";
    if (modifiers & GDK_ALT_MASK)
        text += "Alt+";
    return text + keyName(key);
}

// A menu item's two labels, its text and its key (CSS node "accelerator"),
// when `item` is one: both are its direct children.
std::pair<GtkLabel*, GtkLabel*> itemLabels(GtkWidget* item) {
    GtkLabel* text = nullptr;
    GtkLabel* key = nullptr;
    // Only direct children are looked at. If an item has several plain labels, the last one is
    // kept as its text.
    for (GtkWidget* child = gtk_widget_get_first_child(item); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!GTK_IS_LABEL(child))
            continue;
        const bool isKey = std::string_view(gtk_widget_get_css_name(child)) == "accelerator";
        (isKey ? key : text) = GTK_LABEL(child);
    }
    return {text, key};
}

// An entry of the help overlay: an action by name, or keys of their own.
struct HelpLine {
    const char* action;
    ShortcutHint own;
};

const std::vector<HelpLine>& helpLines() {
    // The order here is the overlay's order. Built once, on first call.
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
        {nullptr,
         {acceleratorLabel("<Control><Shift>BackSpace"), "Delete to start of line (notes)"}},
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
        // A section is also opened for the first matching action, because section starts empty.
        if (!section || action.section != current) {
            section = Gio::Menu::create();
            result->append_section(section);
            current = action.section;
        }
        // The "app." prefix matches the scope in which install() adds the action to the
        // application, so the item triggers that action.
        auto item = Gio::MenuItem::create(action.label, "app." + action.name);
        // The item's key is the table's first, whatever else is bound to it.
        if (!action.accels.empty())
            item->set_attribute_value("accel",
                                      Glib::Variant<Glib::ustring>::create(action.accels.front()));
        section->append_item(item);
    }
    return result;
}

// Key of the per-label data that holds the spelling the label must show.
constexpr const char* kKeyTextData = "wm-key-text";

// GTK spells an item's key again whenever the application's accelerators
// change; the table's spelling is put back each time.
void keepKeySpelling(GObject* label, GParamSpec*, gpointer) {
    const auto* wanted = static_cast<const char*>(g_object_get_data(label, kKeyTextData));
    // Setting the label fires notify::label again and re-enters this handler. The inequality check
    // stops that loop on the second pass.
    if (wanted && std::string_view(gtk_label_get_label(GTK_LABEL(label))) != wanted)
        gtk_label_set_label(GTK_LABEL(label), wanted);
}

void spellKey(GtkLabel* key, const std::string& text) {
    // The handler is connected only once per label. Later calls just replace the stored text, and
    // the old copy is released with g_free.
    const bool watched = g_object_get_data(G_OBJECT(key), kKeyTextData) != nullptr;
    g_object_set_data_full(G_OBJECT(key), kKeyTextData, g_strdup(text.c_str()), g_free);
    if (!watched)
        g_signal_connect(key, "notify::label", G_CALLBACK(keepKeySpelling), nullptr);
    // Applied at once, since no notification may come until GTK next changes the label.
    keepKeySpelling(G_OBJECT(key), nullptr, nullptr);
}

} // namespace

std::string AppAction::keyText() const {
    // Only the first accelerator is spelled, matching the one menuFor() puts on the item.
    return accels.empty() ? "" : acceleratorLabel(accels.front());
}

const std::vector<AppAction>& AppActions::all() {
    static const std::vector<AppAction> actions = makeActions();
    return actions;
}

// Linear search that returns the first action with that name, or nullptr when there is none.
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
            hints.push_back({action->keyText(), action->helpText});
        }
    }
    return hints;
}

void AppActions::install(Gtk::Application& application, AppActionTarget& target) {
    for (const auto& action : all()) {
        AppActionTarget* targetPtr = &target;
        const Run* run = &action.run;
        // Captures raw addresses of the target and the table's callback, so the target must
        // outlive the application's actions.
        application.add_action(action.name, [targetPtr, run] { (*run)(*targetPtr); });
        // Every accelerator is bound, so zoom-in answers to all three key combinations even though
        // menus show only the first.
        std::vector<Glib::ustring> accels(action.accels.begin(), action.accels.end());
        application.set_accels_for_action("app." + action.name, accels);
    }
}

void AppActions::spellMenuKeys(GtkWidget* menus) {
    for (GtkWidget* child = gtk_widget_get_first_child(menus); child;
         child = gtk_widget_get_next_sibling(child)) {
        auto [text, key] = itemLabels(child);
        // A widget without both labels is not treated as a menu item, so the walk descends into it
        // instead.
        if (!text || !key) {
            spellMenuKeys(child);
            continue;
        }
        // Items are matched by their visible label text. An item whose text equals no action label
        // keeps GTK's own spelling.
        for (const auto& action : all())
            if (action.label == gtk_label_get_text(text))
                spellKey(key, action.keyText());
    }
}

Glib::RefPtr<Gio::Menu> AppActions::menuBar() {
    auto bar = Gio::Menu::create();
    // Menus always appear in this fixed order, regardless of the order of actions in the table.
    for (MenuName menu : {MenuName::file, MenuName::edit, MenuName::view, MenuName::help})
        bar->append_submenu(menuTitle(menu), menuFor(menu));
    return bar;
}

} // namespace wm

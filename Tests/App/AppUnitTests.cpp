// The application's pieces that need no running application: the action
// table, the cell width rule, the prompt copier and the windows' lifetime
// check.
#include "AppActions.hpp"
#include "CLIPromptCopier.hpp"
#include "RowView.hpp"
#include "TestSupport.hpp"
#include "TopLevelWindow.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>

#include <gdkmm/clipboard.h>
#include <giomm/init.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

namespace {

using wm::AppActions;

// The cases agree with (total − (count − 1)) / count, floored at zero: 902 over 3 loses two
// dividers and gives 900 / 3 = 300, and 901 over 2 gives 450. Totals too small for their dividers
// (1 or 2 over 3), negative or NaN totals and a count of zero all give 0.
TEST(CellWidth, SharesTheWidthLessTheDividers) {
    struct Case {
        double total;
        size_t count;
        double expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Case& c :
         {Case{1000, 1, 1000}, Case{902, 3, 300}, Case{901, 2, 450}, Case{0, 0, 0}, Case{500, 0, 0},
          Case{1, 3, 0}, Case{2, 3, 0}, Case{-10, 1, 0}, Case{nan, 2, 0}}) {
        double width = wm::RowView::cellWidth(c.total, c.count);
        EXPECT_DOUBLE_EQ(width, c.expected) << c.total << " / " << c.count;
    }
}

// The names and accelerators are gathered in sets so that a second action on either shows up as a
// failed insert.
TEST(AppActionTable, EveryActionHasAUniqueNameValidKeysAndNoMnemonic) {
    std::set<std::string> names;
    std::set<std::string> accels;
    for (const auto& action : AppActions::all()) {
        EXPECT_TRUE(names.insert(action.name).second) << action.name;
        // An underscore in a label would mark a mnemonic, so none may hold one.
        EXPECT_EQ(action.label.find('_'), std::string::npos) << action.label;
        EXPECT_TRUE(static_cast<bool>(action.run)) << action.name;
        for (const auto& accel : action.accels) {
            guint key = 0;
            GdkModifierType mods{};
            // Each accelerator must parse as GTK accelerator syntax, and its parsed modifiers
            // decide the shell rule below.
            EXPECT_TRUE(gtk_accelerator_parse(accel.c_str(), &key, &mods)) << accel;
            EXPECT_TRUE(accels.insert(accel).second) << "two actions on " << accel;
            // Plain Ctrl keys belong to the shell, except the zoom and settings keys.
            bool shifted = (mods & GDK_SHIFT_MASK) != 0;
            // A chord without Shift is accepted only for these four actions. Any other action on a
            // bare Ctrl key fails the test.
            bool allowed = shifted || action.name == "zoom-in" || action.name == "zoom-out" ||
                           action.name == "settings" || action.name == "keyboard-shortcuts";
            EXPECT_TRUE(allowed) << accel << " would take a key from the shell";
        }
    }
}

// An action may carry several accelerators, so each expected one is looked for in its list instead
// of being compared to the whole list. Zoom In appears twice, once for plus and once for equal.
TEST(AppActionTable, CarriesTheLinuxKeysOfEveryCommand) {
    struct Expected {
        const char* name;
        const char* label;
        const char* accel;
    };
    for (const Expected& e :
         {Expected{"close-cell", "Close Cell", "<Control><Shift>w"},
          Expected{"duplicate-cell", "Duplicate Cell", "<Control><Shift>d"},
          Expected{"new-row", "New Row Below", "<Control><Shift>n"},
          Expected{"zoom-in", "Zoom In", "<Control>plus"},
          Expected{"zoom-in", "Zoom In", "<Control>equal"},
          Expected{"zoom-out", "Zoom Out", "<Control>minus"},
          Expected{"focus-up", "Focus Row Above", "<Control><Shift>Up"},
          Expected{"focus-down", "Focus Row Below", "<Control><Shift>Down"},
          Expected{"focus-left", "Focus Left", "<Control><Shift>Left"},
          Expected{"focus-right", "Focus Right", "<Control><Shift>Right"},
          Expected{"settings", "Settings…", "<Control>comma"},
          Expected{"keyboard-shortcuts", "Keyboard Shortcuts", "<Control>question"},
          Expected{"quit", "Quit", "<Control><Shift>q"},
          Expected{"copy", "Copy", "<Control><Shift>c"},
          Expected{"paste", "Paste", "<Control><Shift>v"}}) {
        const auto* action = AppActions::find(e.name);
        ASSERT_NE(action, nullptr) << e.name;
        EXPECT_EQ(action->label, e.label);
        EXPECT_NE(std::find(action->accels.begin(), action->accels.end(), e.accel),
                  action->accels.end())
            << e.name << " lacks " << e.accel;
    }
    // The prompt copier has a menu entry but no key of its own.
    const auto* prompt = AppActions::find("copy-cli-prompt");
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->label, "Copy CLI Prompt");
    EXPECT_TRUE(prompt->accels.empty());
}

// The help list is checked at a few fixed positions (first, 5, 10, 11, last), so inserting a hint
// anywhere before them shifts these indices and must be matched here.
TEST(AppActionTable, HelpListsFourteenShortcutsInOrder) {
    auto hints = AppActions::helpShortcuts();
    ASSERT_EQ(hints.size(), 14u);
    EXPECT_EQ(hints.front().description, "Close current cell");
    EXPECT_EQ(hints.front().keys, "Ctrl+Shift+W");
    EXPECT_EQ(hints[5].description, "Open settings");
    EXPECT_EQ(hints[10].description, "Scroll between rows");
    EXPECT_EQ(hints[11].keys, "Shift+Enter");
    EXPECT_EQ(hints.back().description, "Toggle this help");
    for (const auto& hint : hints)
        EXPECT_FALSE(hint.keys.empty() || hint.description.empty());
}

TEST(AppActionTable, MenuBarHoldsFileEditViewHelpWithoutNewWindow) {
    auto bar = AppActions::menuBar();
    // Four top items mean the bar holds File, Edit, View and Help and nothing else, and no
    // new-window action exists at all.
    ASSERT_EQ(bar->get_n_items(), 4);
    std::vector<std::string> titles;
    for (int i = 0; i < bar->get_n_items(); ++i) {
        // Each item's label is read as a string variant ("s") and unwrapped to compare the titles
        // in order.
        Glib::VariantBase label =
            bar->get_item_attribute(i, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
        titles.push_back(
            Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Help"}));
    EXPECT_EQ(AppActions::find("new-window"), nullptr);
}

// The item labels of a menu, section by section.
std::vector<std::vector<std::string>> menuSections(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::vector<std::string>> sections;
    for (int i = 0; i < menu->get_n_items(); ++i) {
        // A top item without a section link gives a null model, so the inner loop does not run and
        // that item adds an empty list, which keeps indices aligned with the menu's items.
        auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION);
        std::vector<std::string> labels;
        for (int j = 0; section && j < section->get_n_items(); ++j) {
            Glib::VariantBase label = section->get_item_attribute(
                j, Gio::MenuModel::Attribute::LABEL, Glib::VariantType("s"));
            labels.push_back(
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(label).get());
        }
        sections.push_back(labels);
    }
    return sections;
}

// The new-item group leads the File menu; Close Cell stands where the save
// and close-window group would be, after it.
TEST(AppActionTable, FileMenuListsTheNewItemsBeforeCloseCell) {
    Gio::init(); // wraps the linked menus
    // The File menu is the bar's first submenu. Its expected sections give the order of the groups
    // and the dividers between them.
    auto file = AppActions::menuBar()->get_item_link(0, Gio::MenuModel::Link::SUBMENU);
    ASSERT_TRUE(file);
    using Sections = std::vector<std::vector<std::string>>;
    EXPECT_EQ(
        menuSections(file),
        (Sections{{"Duplicate Cell", "New Row Below"}, {"Close Cell"}, {"Settings…"}, {"Quit"}}));
}

// Copy and Paste lead the Edit menu; Copy CLI Prompt follows after a divider.
TEST(AppActionTable, EditMenuHoldsCopyAndPasteBeforeCopyCLIPrompt) {
    Gio::init();
    auto edit = AppActions::menuBar()->get_item_link(1, Gio::MenuModel::Link::SUBMENU);
    ASSERT_TRUE(edit);
    using Sections = std::vector<std::vector<std::string>>;
    EXPECT_EQ(menuSections(edit), (Sections{{"Copy", "Paste"}, {"Copy CLI Prompt"}}));
    // keyText renders the accelerator as the hint text the user sees, with Ctrl and Shift spelled
    // out and the letter upper-cased.
    EXPECT_EQ(AppActions::find("copy")->keyText(), "Ctrl+Shift+C");
    EXPECT_EQ(AppActions::find("paste")->keyText(), "Ctrl+Shift+V");
}

// Reads the whole file as bytes, so the comparison below is exact and line endings are kept. A
// file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CLIPromptCopier, FindsThePromptBesideTheExecutableAndCopiesItExactly) {
    auto path = wm::CLIPromptCopier::promptPath();
    ASSERT_TRUE(path.has_value()) << "cli-prompt.md is copied beside the executables";
    auto text = wm::CLIPromptCopier::promptText();
    ASSERT_TRUE(text.has_value());
    // The copier's text must match the file byte for byte. The words after it check that the
    // prompt covers the client's commands and its row.cell and UUID forms.
    EXPECT_EQ(*text, readFile(*path));
    for (const char* word : {"list", "capture", "send", "focus", "notes", "new-row", "new-cell",
                             "close", "watch", "ping", "row.cell", "UUID"})
        EXPECT_NE(text->find(word), std::string::npos) << word;

    WM_REQUIRE_DISPLAY(wm::test::gtkAvailable());
    auto display = Gdk::Display::get_default();
    auto clipboard = display->get_clipboard();
    // The clipboard first holds other text, so the read below can only match the prompt if
    // copyToPasteboard replaced it.
    clipboard->set_text("before");
    wm::CLIPromptCopier::copyToPasteboard(display);
    std::optional<std::string> pasted;
    // Reading the clipboard is asynchronous. runUntil keeps the main loop turning until the
    // callback has stored the result.
    clipboard->read_text_async([&](Glib::RefPtr<Gio::AsyncResult>& result) {
        pasted = clipboard->read_text_finish(result);
    });
    ASSERT_TRUE(wm::test::runUntil([&] { return pasted.has_value(); }));
    EXPECT_EQ(*pasted, *text);
}

// Its owner alone holds a window as it destroys it, a shown modal one
// included (GTK lets go of it once it is hidden).
TEST(LifetimeCheck, AWindowHeldByItsOwnerAloneGoesQuietly) {
    WM_REQUIRE_DISPLAY(wm::test::gtkAvailable());
    ASSERT_TRUE(wm::lifetimeChecksOn()) << "the tests' build checks lifetimes";
    auto plain = std::make_unique<Gtk::Window>();
    // destroyTopLevel empties the unique_ptr it is given, which the EXPECT_FALSE after it checks.
    wm::destroyTopLevel(plain);
    EXPECT_FALSE(plain);
    auto modal = std::make_unique<Gtk::Window>();
    modal->set_modal(true);
    modal->present();
    // The modal window is destroyed only once it is mapped, so the case where GTK held it while
    // shown is exercised.
    ASSERT_TRUE(wm::test::runUntil([&] { return modal->get_mapped(); }));
    wm::destroyTopLevel(modal);
    EXPECT_FALSE(modal);
}

// Anything else still holding the window stops the program at that moment.
TEST(LifetimeCheck, AStrayReferenceStopsTheProgramAsTheWindowGoes) {
    WM_REQUIRE_DISPLAY(wm::test::gtkAvailable());
    // The threadsafe style runs the death test in a fresh run of the test binary rather than in a
    // plain fork of a process that has started GTK.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The extra g_object_ref leaves two references, the owner's and the stray one, so the check
    // must stop the program with a message naming the window's title and that count.
    EXPECT_DEATH(
        {
            auto window = std::make_unique<Gtk::Window>();
            window->set_title("Held");
            g_object_ref(window->gobj()); // a timer's strong reference, say
            wm::destroyTopLevel(window);
        },
        "the window \"Held\" is held 2 times");
}

} // namespace

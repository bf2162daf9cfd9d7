// The keyboard-shortcut overlay in a real window over a real store.
#include "AppActions.hpp"
#include "HelpOverlay.hpp"
#include "InterfaceTestSupport.hpp"
#include "PanelStore.hpp"
#include "RequireTool.hpp"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popovermenubar.h>

#include <map>

#include <memory>
#include <vector>

namespace wm {
namespace {

using test::hasDisplay;
using test::runUntil;

// Direct children of `parent` in sibling order; the overlay's layout is read by position, not by
// name.
std::vector<Gtk::Widget*> children(Gtk::Widget& parent) {
    std::vector<Gtk::Widget*> list;
    for (auto* child = parent.get_first_child(); child; child = child->get_next_sibling())
        list.push_back(child);
    return list;
}

class HelpOverlayWindow : public testing::Test {
  protected:
    // Skips without a display. The overlay is stacked over a label and an entry, so a focusable
    // widget lies beneath it. The panel must be the overlay's first child, split into header,
    // divider and list, with the close button as the header's last child.
    void SetUp() override {
        WM_REQUIRE_DISPLAY(hasDisplay());
        store = std::make_unique<PanelStore>();
        help = std::make_unique<HelpOverlay>(*store);
        content.append(label);
        content.append(entry);
        overlay.set_child(content);
        overlay.add_overlay(*help);
        window.set_child(overlay);
        ASSERT_TRUE(test::presentWindow(window, 800, 600));
        panel = help->get_first_child();
        ASSERT_NE(panel, nullptr);
        auto parts = children(*panel); // header, divider, list
        ASSERT_EQ(parts.size(), 3u);
        header = parts[0];
        list = parts[2];
        close = dynamic_cast<Gtk::Button*>(header->get_last_child());
        ASSERT_NE(close, nullptr);
    }

    // Tears down in reverse of building: the window, then the overlay, then the store the overlay
    // was built from.
    void TearDown() override {
        window.destroy();
        help.reset();
        store.reset();
    }

    // The overlay is shown only through the store's flag. Waits until it is mapped and its panel
    // has a laid-out width, or the deadline passes.
    bool open() {
        store->showHelp.set(true);
        return runUntil([&] { return help->get_mapped() && panel->get_width() > 0; });
    }

    test::ScopedHome home;
    std::unique_ptr<PanelStore> store;
    std::unique_ptr<HelpOverlay> help;
    Gtk::Window window;
    Gtk::Overlay overlay;
    Gtk::Box content{Gtk::Orientation::VERTICAL};
    Gtk::Label label{"rows"};
    Gtk::Entry entry;
    Gtk::Widget* panel = nullptr;
    Gtk::Widget* header = nullptr;
    Gtk::Widget* list = nullptr;
    Gtk::Button* close = nullptr;
};

TEST_F(HelpOverlayWindow, ShownWhileShowHelpIsSet) {
    // Hidden before the flag is set. Hiding is checked right after set(false) without running the
    // loop, so the flag change must hide it at once.
    EXPECT_FALSE(help->get_visible());
    ASSERT_TRUE(open());
    EXPECT_EQ(help->get_width(), 800);      // dims the whole window
    EXPECT_EQ(panel->get_width() + 2, 420); // 420 with its 1-point outline
    store->showHelp.set(false);
    EXPECT_FALSE(help->get_visible());
}

TEST_F(HelpOverlayWindow, ListsTheFourteenShortcutsInOrder) {
    ASSERT_TRUE(open());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Ctrl+Shift+W", "Close current cell"},
        {"Ctrl+Shift+D", "Duplicate current cell"},
        {"Ctrl+Shift+N", "New row below"},
        {"Ctrl++", "Zoom in"},
        {"Ctrl+-", "Zoom out"},
        {"Ctrl+,", "Open settings"},
        {"Ctrl+Shift+↑", "Focus row above"},
        {"Ctrl+Shift+↓", "Focus row below"},
        {"Ctrl+Shift+←", "Focus left"},
        {"Ctrl+Shift+→", "Focus right"},
        {"Ctrl+Scroll", "Scroll between rows"},
        {"Shift+Enter", "Send newline in terminal"},
        {"Ctrl+Shift+⌫", "Delete to start of line (notes)"},
        {"Ctrl+?", "Toggle this help"},
    };
    auto rows = children(*list);
    ASSERT_EQ(rows.size(), expected.size());
    // Right edge of the previous key label in panel coordinates. Every row must match it, so the
    // keys line up right-aligned in a 120-wide column.
    std::optional<double> keyRightEdge;
    for (size_t i = 0; i < rows.size(); ++i) {
        auto* key = dynamic_cast<Gtk::Label*>(rows[i]->get_first_child());
        auto* description = dynamic_cast<Gtk::Label*>(key ? key->get_next_sibling() : nullptr);
        ASSERT_TRUE(key && description) << i;
        EXPECT_EQ(key->get_text().raw(), expected[i].first) << i;
        EXPECT_EQ(description->get_text().raw(), expected[i].second) << i;
        EXPECT_EQ(rows[i]->has_css_class("odd"), i % 2 == 1) << i; // faint shade on 2, 4, ...
        EXPECT_EQ(key->get_width(), 120) << key->get_text().raw();
        EXPECT_EQ(key->get_xalign(), 1.0f);
        double x = 0, y = 0;
        // Maps the key's right edge (x equal to its width) into panel coordinates.
        key->translate_coordinates(*panel, key->get_width(), 0, x, y);
        if (keyRightEdge) {
            EXPECT_EQ(x, *keyRightEdge) << key->get_text().raw();
        }
        keyRightEdge = x;
    }
}

// Every label text directly or deeper below `widget`, with whether it is a
// key label (CSS node "accelerator").
void labelsBelow(GtkWidget* widget, std::vector<std::pair<std::string, bool>>& found) {
    // Depth-first: a label is recorded and then searched below as well.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_LABEL(child))
            found.emplace_back(gtk_label_get_text(GTK_LABEL(child)),
                               std::string(gtk_widget_get_css_name(child)) == "accelerator");
        labelsBelow(child, found);
    }
}

// Each menu item's text with the key it shows, from a built menu bar.
void menuKeys(GtkWidget* widget, std::map<std::string, std::string>& keys) {
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        // Only GtkModelButton nodes count as menu items; anything else is searched further down.
        if (std::string(G_OBJECT_TYPE_NAME(child)) != "GtkModelButton") {
            menuKeys(child, keys);
            continue;
        }
        std::vector<std::pair<std::string, bool>> labels;
        labelsBelow(child, labels);
        std::string text, key;
        for (const auto& [label, isKey] : labels)
            (isKey ? key : text) = label;
        keys[text] = key;
    }
}

// The menu bar the application builds shows each key as the overlay does,
// both from the one action table.
TEST_F(HelpOverlayWindow, MenusShowEachKeyAsTheOverlayDoes) {
    ASSERT_TRUE(open());
    // Built from the overlay's rows, then compared with the keys a real menu bar shows for every
    // action.
    std::map<std::string, std::string> overlayKeys; // description -> keys
    for (auto* row : children(*list)) {
        auto* key = dynamic_cast<Gtk::Label*>(row->get_first_child());
        auto* description = dynamic_cast<Gtk::Label*>(key ? key->get_next_sibling() : nullptr);
        ASSERT_TRUE(key && description);
        overlayKeys[description->get_text().raw()] = key->get_text().raw();
    }
    Gtk::Window menuWindow;
    auto* bar = Gtk::make_managed<Gtk::PopoverMenuBar>(AppActions::menuBar());
    menuWindow.set_child(*bar);
    ASSERT_TRUE(test::presentWindow(menuWindow, 400, 100));
    // Key texts are set on the presented bar before they are read, and each must equal the
    // action's keyText.
    AppActions::spellMenuKeys(GTK_WIDGET(bar->gobj()));
    std::map<std::string, std::string> shown;
    menuKeys(GTK_WIDGET(bar->gobj()), shown);
    for (const auto& action : AppActions::all()) {
        ASSERT_TRUE(shown.count(action.label)) << action.label;
        EXPECT_EQ(shown[action.label], action.keyText()) << action.label;
        // Actions with help text must also show the same key as the overlay row carrying that
        // text.
        if (!action.helpText.empty()) {
            EXPECT_EQ(overlayKeys[action.helpText], shown[action.label]) << action.label;
        }
    }
    EXPECT_EQ(shown["Zoom In"], "Ctrl++");
    EXPECT_EQ(shown["Keyboard Shortcuts"], "Ctrl+?");
    EXPECT_EQ(shown["Duplicate Cell"], "Ctrl+Shift+D");
    // This item has no key, so its key text must be empty.
    EXPECT_EQ(shown["Copy CLI Prompt"], "");
    menuWindow.destroy();
}

// Clicks on the real window.
class XdoHelpOverlay : public HelpOverlayWindow {
  protected:
    void SetUp() override {
        HelpOverlayWindow::SetUp();
        // Returns when the base SetUp skipped or failed fatally, since its widgets may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        REQUIRE_TOOL(test::xdotoolAvailable(), "no xdotool");
        // Counts the clicks the window has handled.
        counter = Gtk::GestureClick::create();
        // Capture phase lets the window see each release before child widgets handle it, so clicks
        // count even where a child claims them.
        counter->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        counter->signal_released().connect([this](int, double, double) { ++clicks; });
        window.add_controller(counter);
        ASSERT_TRUE(open());
    }

    // Moves the pointer to (x, y) inside `widget` and clicks button 1 through xdotool. It then
    // waits until the counter sees a new release, so the click is delivered before the caller
    // checks state.
    bool clickOn(Gtk::Widget& widget, double x, double y) {
        int before = clicks;
        return test::pointAt(window, widget, x, y) && test::xdotool({"click", "1"}) &&
               runUntil([&] { return clicks > before; });
    }

    Glib::RefPtr<Gtk::GestureClick> counter;
    int clicks = 0;
};

TEST_F(XdoHelpOverlay, BackdropClickCloses) {
    // Near the overlay's top-left corner, on the dimmed backdrop rather than the panel.
    ASSERT_TRUE(clickOn(*help, 10, 10));
    EXPECT_TRUE(runUntil([&] { return !store->showHelp(); }));
}

TEST_F(XdoHelpOverlay, ClickInsideThePanelKeepsItOpen) {
    // Clicks in the list and in the header away from the close button must not close the overlay.
    ASSERT_TRUE(clickOn(*list, 30, list->get_height() / 2.0));
    ASSERT_TRUE(clickOn(*header, 30, header->get_height() / 2.0));
    EXPECT_TRUE(store->showHelp());
    EXPECT_TRUE(help->get_visible());
}

// The close button takes no keyboard focus: whatever had it keeps it.
TEST_F(XdoHelpOverlay, CloseButtonClosesAndLeavesTheKeyboardAlone) {
    entry.grab_focus();
    Gtk::Widget* focused = window.get_focus(); // the entry's text
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(clickOn(*close, close->get_width() / 2.0, close->get_height() / 2.0));
    EXPECT_TRUE(runUntil([&] { return !store->showHelp(); }));
    EXPECT_FALSE(help->get_visible());
    // The same widget keeps keyboard focus after the click.
    EXPECT_EQ(window.get_focus(), focused);
}

} // namespace
} // namespace wm

// The settings window against a real store (own HOME and TMUX_TMPDIR), driven
// through its named widgets.
#include "AppState.hpp"
#include "CLIInstaller.hpp"
#include "PanelStore.hpp"
#include "RequireTool.hpp"
#include "SettingsTestSupport.hpp"
#include "SettingsView.hpp"
#include "TestSupport.hpp"

#include <JSONText.hpp>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/stringobject.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace wm::test {
namespace {

using namespace std::chrono_literals;

class SettingsWindowTest : public HomeWindowTest {
  protected:
    void TearDown() override {
        view_.reset();
        store_.reset();
        runFor(0ms); // the idle work of the torn-down window runs against no window
        home_.reset();
    }

    // A saved workspace of one master row with these view settings.
    void saveState(double fontSize, const std::string& fontName, double rowHeight) {
        AppState state;
        PanelState master;
        master.id = "6A1C2E57-0C5B-4D0B-9B7A-3C1E2F4A5B6C";
        master.title = "Master · Row #0";
        master.isMaster = true;
        master.cells = std::vector<CellState>{
            {"7B2D3F68-1D6C-4E1C-8C8B-4D2F3A5B6C7D", "notes", std::nullopt, std::string("")}};
        state.panels.push_back(master);
        state.fontSize = fontSize;
        state.fontName = fontName;
        state.rowHeight = rowHeight;
        writeFile(home_->stateFile(), encodeAppState(state));
    }

    // The direct route blocked; the runner waits until the returned path exists.
    static std::string holdRunner(Sandbox& box) {
        box.blockDirectRoute();
        const std::string release = box.root() + "/release";
        box.makeRunnerWaitFor(release);
        return release;
    }

    // Over the sandbox's installer, or one that finds no client.
    void openWindow(const Sandbox* box = nullptr) {
        if (!store_)
            store_ = std::make_unique<PanelStore>();
        view_ = std::make_unique<SettingsView>(*store_, box ? box->installer()
                                                            : CLIInstaller(CLIInstallerOptions{}));
        view_->present();
        ASSERT_TRUE(runUntil([&] { return view_->get_mapped(); }));
    }

    template <typename T> T& widget(const std::string& name) {
        T* found = findNamedAs<T>(*view_, name);
        EXPECT_NE(found, nullptr) << name;
        if (!found)
            throw std::runtime_error("no widget " + name);
        return *found;
    }

    std::string text(const std::string& name) { return widget<Gtk::Label>(name).get_text().raw(); }
    std::string buttonLabel() { return widget<Gtk::Button>("cli-button").get_label().raw(); }
    bool buttonEnabled() { return widget<Gtk::Button>("cli-button").get_sensitive(); }

    // Clicks as the user would: an insensitive button takes no click.
    bool click(const std::string& name) {
        if (!widget<Gtk::Button>(name).is_sensitive())
            return false;
        forceClick(name);
        return true;
    }

    // Emits "clicked" whether or not the button is sensitive.
    void forceClick(const std::string& name) {
        g_signal_emit_by_name(widget<Gtk::Button>(name).gobj(), "clicked");
    }

    void moveSlider(double value) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(widget<Gtk::Scale>("row-height-slider").gobj(), "change-value",
                              GTK_SCROLL_JUMP, value, &handled);
    }

    // The state file's object; empty while there is none.
    nlohmann::json savedState() {
        nlohmann::json state = parseJSON(readFile(home_->stateFile()));
        return state.is_object() ? state : nlohmann::json::object();
    }

    std::unique_ptr<PanelStore> store_;
    std::unique_ptr<SettingsView> view_;
};

TEST_F(SettingsWindowTest, ShowsThreeSectionsAtItsSize) {
    Sandbox box;
    openWindow(&box);
    Gtk::Widget* content = view_->get_child();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(runUntil([&] { return content->get_width() > 0; }));
    // The form with its margins; a title bar, when there is one, comes on top.
    EXPECT_EQ(content->get_margin_start() + content->get_width() + content->get_margin_end(), 480);
    EXPECT_EQ(content->get_margin_top() + content->get_height() + content->get_margin_bottom(),
              420);

    const auto texts = textsBelow(*view_);
    auto position = [&](const std::string& wanted) {
        return std::find(texts.begin(), texts.end(), wanted) - texts.begin();
    };
    const std::string inOrder[] = {
        "Appearance",
        "Font",
        "Size: 16pt",
        "Layout",
        "Row height: 750px",
        "Shell command",
        "Not installed",
        "Lets AI agents and scripts read and manipulate cells from a terminal. Run 'wend-moor "
        "--help' to see commands.",
        "Install Shell Command"};
    for (std::size_t i = 0; i < std::size(inOrder); ++i) {
        ASSERT_LT(position(inOrder[i]), static_cast<long>(texts.size())) << inOrder[i];
        if (i > 0) {
            EXPECT_LT(position(inOrder[i - 1]), position(inOrder[i])) << inOrder[i];
        }
    }
}

TEST_F(SettingsWindowTest, StepperChangesFontSizeInStoreAndStateFile) {
    openWindow();
    ASSERT_TRUE(click("font-size-increase"));
    EXPECT_EQ(store_->fontSize.get(), 17.0);
    EXPECT_EQ(text("font-size-label"), "Size: 17pt");
    ASSERT_TRUE(click("font-size-decrease"));
    ASSERT_TRUE(click("font-size-decrease"));
    EXPECT_EQ(store_->fontSize.get(), 15.0);
    EXPECT_EQ(text("font-size-label"), "Size: 15pt");
    // The store's autosave writes the new size about two seconds later.
    EXPECT_TRUE(runUntil([&] { return savedState().value("fontSize", 0.0) == 15.0; }, 6s));
}

TEST_F(SettingsWindowTest, SteppersHoldTheirLimits) {
    struct Case {
        bool font;
        double start;
        const char* button;
        double expected;
        bool atLimit; // the button is then disabled
    };
    const Case cases[] = {
        {true, 31, "font-size-increase", 32, false},
        {true, 32, "font-size-increase", 32, true},
        {true, 9, "font-size-decrease", 8, false},
        {true, 8, "font-size-decrease", 8, true},
        {true, 40, "font-size-decrease", 32, false},
        {true, 5, "font-size-increase", 8, false},
        {false, 1975, "row-height-increase", 2000, false},
        {false, 2000, "row-height-increase", 2000, true},
        {false, 225, "row-height-decrease", 200, false},
        {false, 200, "row-height-decrease", 200, true},
        {false, 750, "row-height-increase", 775, false},
        {false, 750, "row-height-decrease", 725, false},
    };
    openWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " from " + std::to_string(c.start));
        Published<double>& value = c.font ? store_->fontSize : store_->rowHeight;
        value.set(c.start);
        EXPECT_EQ(widget<Gtk::Button>(c.button).get_sensitive(), !c.atLimit);
        EXPECT_EQ(click(c.button), !c.atLimit);
        EXPECT_EQ(value.get(), c.expected);
        if (c.atLimit) {
            forceClick(c.button); // even forced, it stays
            EXPECT_EQ(value.get(), c.expected);
        }
    }
}

TEST_F(SettingsWindowTest, SliderSnapsToStepsAndMovesWithTheStepper) {
    openWindow();
    struct Case {
        double dragged, stored;
    } cases[] = {{733, 725}, {738, 750}, {150, 200}, {2100, 2000}, {1987.4, 1975}, {200, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dragged);
        moveSlider(c.dragged);
        EXPECT_EQ(store_->rowHeight.get(), c.stored);
        EXPECT_EQ(widget<Gtk::Scale>("row-height-slider").get_value(), c.stored);
    }
    ASSERT_TRUE(click("row-height-increase"));
    EXPECT_EQ(widget<Gtk::Scale>("row-height-slider").get_value(), 225);
    EXPECT_EQ(text("row-height-label"), "Row height: 225px");
    // A change from elsewhere (the state file, the socket) shows at once.
    store_->rowHeight.set(1000);
    EXPECT_EQ(widget<Gtk::Scale>("row-height-slider").get_value(), 1000);
    EXPECT_EQ(text("row-height-label"), "Row height: 1000px");
    store_->fontSize.set(20);
    EXPECT_EQ(text("font-size-label"), "Size: 20pt");
}

TEST_F(SettingsWindowTest, FontPickerSetsTheNameDrawnInItsOwnFont) {
    const auto& fonts = PanelStore::availableMonospacedFonts();
    REQUIRE_TOOL(!fonts.empty(), "no monospaced font installed");
    openWindow();
    store_->fontName.set("No Such Font Mono");
    auto& picker = widget<Gtk::DropDown>("font-picker");
    // The stored name that is not installed comes first, then every font.
    EXPECT_EQ(picker.get_selected(), 0u);
    auto* list = dynamic_cast<Gio::ListModel*>(picker.get_model().get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_n_items(), fonts.size() + 1);

    const guint last = static_cast<guint>(fonts.size() - 1);
    picker.set_selected(last + 1);
    EXPECT_EQ(store_->fontName.get(), fonts[last]);
    EXPECT_TRUE(runUntil([&] { return savedState().value("fontName", "") == fonts[last]; }, 6s));

    // The picker's own button shows the chosen name in that very font at 13pt.
    ASSERT_TRUE(runUntil([&] {
        for (const auto& candidate : textsBelow(picker))
            if (candidate == fonts[last])
                return true;
        return false;
    }));
    std::function<Gtk::Label*(Gtk::Widget&)> findLabel = [&](Gtk::Widget& root) -> Gtk::Label* {
        if (auto* label = dynamic_cast<Gtk::Label*>(&root);
            label && label->get_text().raw() == fonts[last])
            return label;
        for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
            if (auto* found = findLabel(*child))
                return found;
        return nullptr;
    };
    Gtk::Label* shown = findLabel(picker);
    ASSERT_NE(shown, nullptr);
    PangoAttrList* attributes = gtk_label_get_attributes(shown->gobj());
    ASSERT_NE(attributes, nullptr);
    char* described = pango_attr_list_to_string(attributes);
    EXPECT_NE(std::string(described).find(fonts[last] + " 13"), std::string::npos) << described;
    g_free(described);
}

// Values the widgets cannot show exactly are left as they are by merely
// opening the window; only the user's own change writes.
TEST_F(SettingsWindowTest, OpeningLeavesUnshowableValuesAlone) {
    saveState(16.5, "No Such Font Mono", 40);
    store_ = std::make_unique<PanelStore>();
    const std::string storedFont = store_->fontName.get();
    const auto& fonts = PanelStore::availableMonospacedFonts();
    ASSERT_EQ(std::find(fonts.begin(), fonts.end(), storedFont), fonts.end());
    ASSERT_EQ(store_->fontSize.get(), 16.5);
    // A restore brings the row height within its limits; set one outside them.
    ASSERT_EQ(store_->rowHeight.get(), 200.0);
    store_->rowHeight.set(40.0);

    openWindow();
    view_->hide();
    view_->present();
    ASSERT_TRUE(waitForFrames(*view_));
    EXPECT_EQ(store_->fontSize.get(), 16.5);
    EXPECT_EQ(store_->rowHeight.get(), 40.0);
    EXPECT_EQ(store_->fontName.get(), storedFont);
    EXPECT_EQ(text("font-size-label"), "Size: 16pt");
    EXPECT_EQ(text("row-height-label"), "Row height: 40px");
    EXPECT_EQ(widget<Gtk::DropDown>("font-picker").get_selected(), 0u);
    store_->save();
    const auto saved = savedState();
    EXPECT_EQ(saved.value("fontSize", 0.0), 16.5);
    EXPECT_EQ(saved.value("rowHeight", 0.0), 40.0);
    EXPECT_EQ(saved.value("fontName", ""), storedFont);

    ASSERT_TRUE(click("font-size-increase"));
    EXPECT_EQ(store_->fontSize.get(), 17.5);
    ASSERT_TRUE(click("row-height-increase"));
    EXPECT_EQ(store_->rowHeight.get(), 200.0);
}

// The label the picker's own button shows (the selected entry), or empty.
std::string shownFontEntry(Gtk::DropDown& picker, const std::string& prefix) {
    for (const auto& candidate : textsBelow(picker))
        if (candidate.starts_with(prefix))
            return candidate;
    return "";
}

// A fresh workspace stores a font no Linux machine has: the picker shows it
// as the current entry, says it is not installed and draws it in the font
// the cells use in its place. Opening the window never rewrites it, every
// installed font stays choosable, and so does the stored one again.
TEST_F(SettingsWindowTest, FontPickerShowsAStoredNameThatIsNotInstalled) {
    const auto& fonts = PanelStore::availableMonospacedFonts();
    REQUIRE_TOOL(!fonts.empty(), "no monospaced font installed");
    store_ = std::make_unique<PanelStore>();
    const std::string stored = store_->fontName.get();
    ASSERT_EQ(stored, "Menlo-Regular");
    ASSERT_EQ(std::find(fonts.begin(), fonts.end(), stored), fonts.end());
    openWindow();
    auto& picker = widget<Gtk::DropDown>("font-picker");
    const std::string prefix = stored + " (not installed: ";
    std::string shown;
    ASSERT_TRUE(runUntil([&] { return !(shown = shownFontEntry(picker, prefix)).empty(); }))
        << "the picker shows nothing for " << stored;
    ASSERT_TRUE(shown.ends_with(")"));
    const std::string drawn = shown.substr(prefix.size(), shown.size() - prefix.size() - 1);
    EXPECT_FALSE(drawn.empty());
    EXPECT_EQ(store_->fontName.get(), stored);
    view_->hide();
    view_->present();
    ASSERT_TRUE(waitForFrames(*view_));
    EXPECT_EQ(store_->fontName.get(), stored);

    auto* list = dynamic_cast<Gio::ListModel*>(picker.get_model().get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->get_n_items(), fonts.size() + 1);
    for (guint i = 0; i < fonts.size(); ++i) {
        auto item = std::dynamic_pointer_cast<Gtk::StringObject>(list->get_object(i + 1));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->get_string().raw(), fonts[i]);
    }
    picker.set_selected(static_cast<guint>(fonts.size()));
    EXPECT_EQ(store_->fontName.get(), fonts.back());
    picker.set_selected(0);
    EXPECT_EQ(store_->fontName.get(), stored);
}

// The label of the picker's own button that starts with `prefix`; null when
// none does.
Gtk::Label* shownFontLabel(Gtk::Widget& root, const std::string& prefix) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root);
        label && label->get_text().raw().starts_with(prefix))
        return label;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = shownFontLabel(*child, prefix))
            return found;
    return nullptr;
}

// The note on a stored font that is not installed names the font really
// drawn: it is shown whole in the 480-pixel window (on two lines where one
// is too short), never cut, and is the entry's tooltip too.
TEST_F(SettingsWindowTest, TheNoteOnAFontNotInstalledIsShownWhole) {
    if (PanelStore::availableMonospacedFonts().empty())
        GTEST_SKIP() << "no monospaced font installed";
    store_ = std::make_unique<PanelStore>();
    openWindow();
    auto& picker = widget<Gtk::DropDown>("font-picker");
    const std::string prefix = store_->fontName.get() + " (not installed: ";
    Gtk::Label* label = nullptr;
    ASSERT_TRUE(runUntil([&] {
        label = shownFontLabel(picker, prefix);
        return label && label->get_width() > 0;
    }));
    runFor(200ms);
    const std::string text = label->get_text();
    EXPECT_EQ(label->get_tooltip_text().raw(), text);
    auto layout = label->get_layout();
    EXPECT_FALSE(layout->is_ellipsized());
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    EXPECT_LE(width, label->get_width()) << text;
    EXPECT_LE(height, label->get_height()) << text;
    EXPECT_EQ(layout->get_text().raw(), text);
    EXPECT_LE(view_->get_width(), 480);
}

// A long install path is cut in its middle, never widening the window past
// its 480 pixels; the whole path is in the tooltip.
TEST_F(SettingsWindowTest, LongInstallPathNeverWidensTheWindow) {
    std::string folder = "bin";
    while (folder.size() < 400)
        folder = "a-rather-long-folder-name-" + std::to_string(folder.size()) + "/" + folder;
    Sandbox box("app", folder);
    ASSERT_TRUE(box.installer().install());
    openWindow(&box);
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target());
    ASSERT_TRUE(waitForFrames(*view_)); // laid out with the long path
    EXPECT_LE(view_->get_width(), 480);
    int minimum = 0, natural = 0, ignored = 0;
    view_->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
    EXPECT_LE(minimum, 480);
    EXPECT_EQ(widget<Gtk::Label>("cli-state").get_tooltip_text().raw(), box.target());
}

// The client put at the target by the system's own installation (the
// bundled client itself, not a link) shows as installed with no Uninstall,
// and the installer never removes it.
TEST_F(SettingsWindowTest, ClientInstalledByTheSystemHasNoUninstall) {
    Sandbox box("bin", "bin");
    ASSERT_EQ(box.clientPath(), box.target());
    openWindow(&box);
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target() + " by the system");
    EXPECT_FALSE(widget<Gtk::Button>("cli-button").get_visible());
    forceClick("cli-button");
    EXPECT_TRUE(buttonEnabled()) << "a removal started"; // it would be busy until its result
    EXPECT_FALSE(box.installer().uninstall());
    EXPECT_TRUE(entryExists(box.target()));
    EXPECT_FALSE(std::filesystem::is_symlink(box.target()));
    EXPECT_TRUE(box.runnerCalls().empty());
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target() + " by the system");

    // A link in its place is the application's own again, and removable.
    const std::string program = box.root() + "/program";
    std::filesystem::rename(box.target(), program);
    ASSERT_EQ(::symlink(program.c_str(), box.target().c_str()), 0);
    EXPECT_TRUE(box.installer().uninstall());
    EXPECT_FALSE(entryExists(box.target()));
}

TEST_F(SettingsWindowTest, InstallButtonLinksClientAndUninstallRemovesIt) {
    Sandbox box;
    openWindow(&box);
    EXPECT_EQ(text("cli-state"), "Not installed");
    EXPECT_EQ(buttonLabel(), "Install Shell Command");
    ASSERT_TRUE(click("cli-button"));
    EXPECT_FALSE(buttonEnabled()); // busy until the result is back
    EXPECT_EQ(buttonLabel(), "Install Shell Command");
    ASSERT_TRUE(runUntil([&] { return buttonEnabled(); }));
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target());
    EXPECT_EQ(buttonLabel(), "Uninstall");
    EXPECT_EQ(linkDestination(box.target()), realPath(box.clientPath()));

    ASSERT_TRUE(click("cli-button"));
    EXPECT_FALSE(buttonEnabled());
    ASSERT_TRUE(runUntil([&] { return buttonEnabled(); }));
    EXPECT_EQ(text("cli-state"), "Not installed");
    EXPECT_EQ(buttonLabel(), "Install Shell Command");
    EXPECT_FALSE(entryExists(box.target()));
}

TEST_F(SettingsWindowTest, SecondClickWhileBusyStartsNothing) {
    Sandbox box("app", "blocker/bin");
    const std::string release = holdRunner(box);
    openWindow(&box);
    ASSERT_TRUE(click("cli-button"));
    ASSERT_TRUE(runUntil([&] { return box.runnerCalls().size() == 1; }));
    EXPECT_FALSE(buttonEnabled());
    EXPECT_FALSE(click("cli-button"));
    forceClick("cli-button");
    // The rest of the window stays usable meanwhile.
    ASSERT_TRUE(click("font-size-increase"));
    EXPECT_EQ(store_->fontSize.get(), 17.0);
    writeFile(release, "");
    ASSERT_TRUE(runUntil([&] { return buttonEnabled(); }, 10s));
    EXPECT_EQ(box.runnerCalls().size(), 1u);
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target());
}

TEST_F(SettingsWindowTest, FailedInstallLeavesStateAndEnablesButton) {
    Sandbox box("app", "blocker/bin");
    writeFile(box.root() + "/blocker", "in the way");
    box.makeRunnerFail();
    openWindow(&box);
    ASSERT_TRUE(click("cli-button"));
    ASSERT_TRUE(runUntil([&] { return buttonEnabled(); }));
    EXPECT_EQ(box.runnerCalls().size(), 1u);
    EXPECT_EQ(text("cli-state"), "Not installed");
    EXPECT_EQ(buttonLabel(), "Install Shell Command");
}

TEST_F(SettingsWindowTest, StateIsReadAgainWhenShown) {
    Sandbox box;
    openWindow(&box);
    EXPECT_EQ(text("cli-state"), "Not installed");
    view_->hide();
    ASSERT_TRUE(box.installer().install()); // as the client itself would
    view_->present();
    EXPECT_EQ(text("cli-state"), "Installed at " + box.target());
    EXPECT_EQ(buttonLabel(), "Uninstall");

    view_->hide();
    std::filesystem::remove(box.target());
    ASSERT_EQ(::symlink("/bin/sh", box.target().c_str()), 0); // a link to something else
    view_->present();
    EXPECT_EQ(text("cli-state"), "Not installed");
}

TEST_F(SettingsWindowTest, ResultArrivingAfterWindowIsGoneIsIgnored) {
    Sandbox box("app", "blocker/bin");
    const std::string release = holdRunner(box);
    openWindow(&box);
    ASSERT_TRUE(click("cli-button"));
    ASSERT_TRUE(runUntil([&] { return box.runnerCalls().size() == 1; }));
    view_.reset();
    writeFile(release, "");
    ASSERT_TRUE(runUntil([&] { return box.installer().isInstalled(); }, 10s));
    runFor(100ms); // the result's idle task runs against no window
}

} // namespace
} // namespace wm::test

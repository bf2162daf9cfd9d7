#include "SettingsView.hpp"

#include "CLIInstaller.hpp"
#include "DetachedThread.hpp"
#include "MainThread.hpp"
#include "PanelStore.hpp"
#include "TerminalCellHost.hpp"
#include "WidgetRef.hpp"

#include <glib.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/frame.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/scale.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>
#include <pangomm/attrlist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <utility>

namespace wm {

namespace {

constexpr int kWidth = 480;
constexpr int kHeight = 420;
constexpr double kMinFontSize = 8, kMaxFontSize = 32, kFontSizeStep = 1;
constexpr double kMinRowHeight = 200, kMaxRowHeight = 2000, kRowHeightStep = 25;
constexpr int kMargin = 12;
constexpr int kPickerFontPoints = 13;

constexpr const char* kInstalledText = "Installed at ";
constexpr const char* kBySystemText = " by the system";
constexpr const char* kNotInstalledText = "Not installed";
constexpr const char* kExplanation = "Lets AI agents and scripts read and manipulate cells from a "
                                     "terminal. Run 'wend-moor --help' to see commands.";

// The value truncated toward zero; NaN shows as 0 and values beyond the
// 64-bit range as its ends, so a hand-edited state file cannot end the program.
long long wholeNumber(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return static_cast<long long>(value);
}

std::string formatted(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, wholeNumber(value));
    return buffer;
}

// A stepper's next value: one step in `direction`, kept within the range.
double stepped(double value, int direction, double step, double lower, double upper) {
    const double base = std::isfinite(value) ? value : lower;
    return std::clamp(base + direction * step, lower, upper);
}

// The slider's value on the grid of multiples of the step from the lower end.
double snapped(double value) {
    const double steps = std::round((value - kMinRowHeight) / kRowHeightStep);
    return std::clamp(kMinRowHeight + steps * kRowHeightStep, kMinRowHeight, kMaxRowHeight);
}

Pango::AttrList pointSize(int points) {
    Pango::AttrList attributes;
    auto size = Pango::Attribute::create_attr_size(points * PANGO_SCALE);
    attributes.insert(size);
    return attributes;
}

// The family the cells draw for a font name (a name that is not installed
// falls back as the terminals' does).
std::string drawnFamily(Gtk::Widget& widget, const std::string& name) {
    const std::string wanted =
        TerminalCellHost::wantedFontDescription(widget.gobj(), name, kPickerFontPoints);
    Pango::FontDescription description(wanted);
    return description.get_family().raw();
}

Pango::AttrList fontAttributes(const std::string& family, int points) {
    Pango::FontDescription description;
    description.set_family(family);
    description.set_size(points * PANGO_SCALE);
    Pango::AttrList attributes;
    auto font = Pango::Attribute::create_attr_font_desc(description);
    attributes.insert(font);
    return attributes;
}

} // namespace

struct SettingsView::Impl {
    Impl(SettingsView& window, PanelStore& store, CLIInstaller installer);
    ~Impl();

    void build();
    Gtk::Box& section(const char* title);
    Gtk::Box& row(Gtk::Box& section);
    void buildAppearance();
    void buildLayout();
    void buildShellCommand();
    Gtk::Box& stepperButtons(Gtk::Button& down, Gtk::Button& up, const char* name);
    // A row holding the value's label and its − / + buttons, which call
    // `step` with -1 or +1.
    void stepperRow(Gtk::Box& column, Gtk::Label& label, Gtk::Button& down, Gtk::Button& up,
                    const char* name, void (Impl::*step)(int));

    void closeOnEscape();
    void observeStore();
    // The picker's entries: every installed name, and first a stored name
    // that is not installed, so it is shown (and can be chosen back).
    void listFonts(const std::string& storedName);
    void bindFontItem(const Glib::RefPtr<Gtk::ListItem>& item);
    void showFontName(const std::string& name);
    void showFontSize(double size);
    void showRowHeight(double height);
    void showCLIState();

    void fontChosen();
    void stepFontSize(int direction);
    void stepRowHeight(int direction);
    bool sliderMoved(double value);
    void setRowHeight(double height);
    void refreshInstalled();
    void runInstaller();
    void installerFinished(bool ok);

    SettingsView& window;
    PanelStore& store;
    const CLIInstaller installer;
    const std::vector<std::string>& installedFonts;
    std::vector<std::string> fontNames; // the picker's entries, in order

    // Set while the widgets are being brought to the store's values, so the
    // widgets' own change signals write nothing back.
    bool populating = false;
    bool cliInstalled = false;
    bool cliBySystem = false;
    bool cliBusy = false;
    std::vector<sigc::connection> storeConnections;

    // Children of the window, which owns them; they live as long as it.
    Gtk::Box* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    Gtk::DropDown* fontPicker = Gtk::make_managed<Gtk::DropDown>();
    Gtk::Label* fontSizeLabel = Gtk::make_managed<Gtk::Label>();
    Gtk::Label* rowHeightLabel = Gtk::make_managed<Gtk::Label>();
    Gtk::Button* fontSizeDown = Gtk::make_managed<Gtk::Button>();
    Gtk::Button* fontSizeUp = Gtk::make_managed<Gtk::Button>();
    Gtk::Button* rowHeightDown = Gtk::make_managed<Gtk::Button>();
    Gtk::Button* rowHeightUp = Gtk::make_managed<Gtk::Button>();
    Gtk::Scale* rowHeightSlider = Gtk::make_managed<Gtk::Scale>();
    Gtk::Label* cliStateLabel = Gtk::make_managed<Gtk::Label>();
    Gtk::Label* cliExplanation = Gtk::make_managed<Gtk::Label>();
    Gtk::Button* cliButton = Gtk::make_managed<Gtk::Button>();
};

SettingsView::Impl::Impl(SettingsView& w, PanelStore& s, CLIInstaller i)
    : window(w), store(s), installer(std::move(i)),
      installedFonts(PanelStore::availableMonospacedFonts()) {
    populating = true;
    build();
    closeOnEscape();
    observeStore();
    populating = false;
    refreshInstalled();
    window.signal_show().connect([this] { refreshInstalled(); });
}

SettingsView::Impl::~Impl() {
    for (auto& connection : storeConnections)
        connection.disconnect();
}

void SettingsView::Impl::build() {
    window.set_title("Settings");
    window.set_name("wm-settings");
    window.set_default_size(kWidth, kHeight);
    window.set_resizable(false);
    // The form fills exactly kWidth x kHeight, its margins included.
    content->set_size_request(kWidth - 2 * kMargin, kHeight - 2 * kMargin);
    content->set_margin(kMargin);
    content->set_valign(Gtk::Align::CENTER);
    buildAppearance();
    buildLayout();
    buildShellCommand();
    window.set_child(*content);
}

void SettingsView::Impl::closeOnEscape() {
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                                                  Gtk::NamedAction::create("window.close")));
    window.add_controller(shortcuts);
}

// A section: its title as a header over a framed column of rows.
Gtk::Box& SettingsView::Impl::section(const char* title) {
    auto* header = Gtk::make_managed<Gtk::Label>();
    header->set_markup(std::string("<b>") + title + "</b>");
    header->set_xalign(0);
    header->set_margin_top(2);
    content->append(*header);
    auto* frame = Gtk::make_managed<Gtk::Frame>();
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    column->set_margin(8);
    frame->set_child(*column);
    content->append(*frame);
    return *column;
}

Gtk::Box& SettingsView::Impl::row(Gtk::Box& column) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    column.append(*line);
    return *line;
}

Gtk::Box& SettingsView::Impl::stepperButtons(Gtk::Button& down, Gtk::Button& up, const char* name) {
    auto* pair = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    pair->add_css_class("linked");
    down.set_icon_name("list-remove-symbolic");
    up.set_icon_name("list-add-symbolic");
    down.set_tooltip_text("Decrease");
    up.set_tooltip_text("Increase");
    down.set_name(std::string(name) + "-decrease");
    up.set_name(std::string(name) + "-increase");
    pair->append(down);
    pair->append(up);
    return *pair;
}

void SettingsView::Impl::stepperRow(Gtk::Box& column, Gtk::Label& label, Gtk::Button& down,
                                    Gtk::Button& up, const char* name, void (Impl::*step)(int)) {
    Gtk::Box& line = row(column);
    label.set_name(std::string(name) + "-label");
    label.set_xalign(0);
    label.set_hexpand(true);
    line.append(label);
    line.append(stepperButtons(down, up, name));
    down.signal_clicked().connect([this, step] { (this->*step)(-1); });
    up.signal_clicked().connect([this, step] { (this->*step)(+1); });
}

void SettingsView::Impl::buildAppearance() {
    Gtk::Box& column = section("Appearance");

    Gtk::Box& fontRow = row(column);
    auto* fontLabel = Gtk::make_managed<Gtk::Label>("Font");
    fontLabel->set_xalign(0);
    fontLabel->set_hexpand(true);
    listFonts(store.fontName.get());
    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_xalign(0);
        // A long name gives way rather than widening the window.
        label->set_ellipsize(Pango::EllipsizeMode::END);
        item->set_child(*label);
    });
    factory->signal_bind().connect(
        [this](const Glib::RefPtr<Gtk::ListItem>& item) { bindFontItem(item); });
    fontPicker->set_factory(factory);
    fontPicker->set_name("font-picker");
    fontPicker->property_selected().signal_changed().connect([this] { fontChosen(); });
    fontRow.append(*fontLabel);
    fontRow.append(*fontPicker);

    stepperRow(column, *fontSizeLabel, *fontSizeDown, *fontSizeUp, "font-size",
               &Impl::stepFontSize);
}

void SettingsView::Impl::listFonts(const std::string& storedName) {
    fontNames = installedFonts;
    if (std::find(fontNames.begin(), fontNames.end(), storedName) == fontNames.end())
        fontNames.insert(fontNames.begin(), storedName);
    std::vector<Glib::ustring> names(fontNames.begin(), fontNames.end());
    const bool was = std::exchange(populating, true);
    fontPicker->set_model(Gtk::StringList::create(names));
    populating = was;
}

// An installed name is drawn in the font it names; a name that is not
// installed says so and is drawn in the font the cells use in its place.
void SettingsView::Impl::bindFontItem(const Glib::RefPtr<Gtk::ListItem>& item) {
    auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
    auto entry = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
    if (!label || !entry)
        return;
    const std::string name = entry->get_string();
    std::string family = name;
    std::string text = name;
    if (std::find(installedFonts.begin(), installedFonts.end(), name) == installedFonts.end()) {
        family = drawnFamily(*label, name);
        text = name + " (not installed: " + family + ")";
    }
    label->set_text(text);
    label->set_tooltip_text(text);
    // The font really drawn is the point of the note: that entry wraps onto
    // a second line rather than lose its end.
    const bool note = text != name;
    label->set_wrap(note);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_ellipsize(note ? Pango::EllipsizeMode::NONE : Pango::EllipsizeMode::END);
    auto attributes = fontAttributes(family, kPickerFontPoints);
    label->set_attributes(attributes);
}

void SettingsView::Impl::buildLayout() {
    Gtk::Box& column = section("Layout");

    stepperRow(column, *rowHeightLabel, *rowHeightDown, *rowHeightUp, "row-height",
               &Impl::stepRowHeight);

    rowHeightSlider->set_orientation(Gtk::Orientation::HORIZONTAL);
    rowHeightSlider->set_adjustment(Gtk::Adjustment::create(
        kMinRowHeight, kMinRowHeight, kMaxRowHeight, kRowHeightStep, kRowHeightStep * 4, 0));
    rowHeightSlider->set_draw_value(false);
    rowHeightSlider->set_hexpand(true);
    rowHeightSlider->set_name("row-height-slider");
    // change-value comes from the user only; setting the value in code does
    // not emit it.
    rowHeightSlider->signal_change_value().connect(
        [this](Gtk::ScrollType, double value) { return sliderMoved(value); }, false);
    column.append(*rowHeightSlider);
}

void SettingsView::Impl::buildShellCommand() {
    Gtk::Box& column = section("Shell command");
    Gtk::Box& line = row(column);
    line.set_valign(Gtk::Align::START);

    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    text->set_hexpand(true);
    cliStateLabel->set_name("cli-state");
    cliStateLabel->set_xalign(0);
    // A long install path never widens the window: its middle gives way.
    cliStateLabel->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    cliStateLabel->set_max_width_chars(1); // its width follows the column
    auto stateAttributes = pointSize(12);
    cliStateLabel->set_attributes(stateAttributes);
    cliExplanation->set_name("cli-explanation");
    cliExplanation->set_text(kExplanation);
    cliExplanation->set_xalign(0);
    cliExplanation->set_wrap(true);
    cliExplanation->set_max_width_chars(1); // width follows the column, height follows the text
    auto explanationAttributes = pointSize(11);
    cliExplanation->set_attributes(explanationAttributes);
    cliExplanation->add_css_class("dim-label");
    text->append(*cliStateLabel);
    text->append(*cliExplanation);

    cliButton->set_name("cli-button");
    cliButton->set_valign(Gtk::Align::START);
    cliButton->signal_clicked().connect([this] { runInstaller(); });
    line.append(*text);
    line.append(*cliButton);
}

void SettingsView::Impl::observeStore() {
    storeConnections.push_back(
        store.fontName.subscribe([this](const std::string& name) { showFontName(name); }));
    storeConnections.push_back(
        store.fontSize.subscribe([this](const double& size) { showFontSize(size); }));
    storeConnections.push_back(
        store.rowHeight.subscribe([this](const double& height) { showRowHeight(height); }));
}

void SettingsView::Impl::showFontName(const std::string& name) {
    if (std::find(fontNames.begin(), fontNames.end(), name) == fontNames.end())
        listFonts(name);
    const auto found = std::find(fontNames.begin(), fontNames.end(), name);
    const bool was = std::exchange(populating, true);
    fontPicker->set_selected(static_cast<guint>(found - fontNames.begin()));
    populating = was;
}

void SettingsView::Impl::showFontSize(double size) {
    fontSizeLabel->set_text(formatted("Size: %lldpt", size));
    fontSizeDown->set_sensitive(!(size <= kMinFontSize));
    fontSizeUp->set_sensitive(!(size >= kMaxFontSize));
}

void SettingsView::Impl::showRowHeight(double height) {
    rowHeightLabel->set_text(formatted("Row height: %lldpx", height));
    rowHeightDown->set_sensitive(!(height <= kMinRowHeight));
    rowHeightUp->set_sensitive(!(height >= kMaxRowHeight));
    const bool was = std::exchange(populating, true);
    rowHeightSlider->set_value(std::isfinite(height) ? height : kMinRowHeight);
    populating = was;
}

// The client put at the target by the system's own installation is shown as
// installed with no button: removing it would delete the program.
void SettingsView::Impl::showCLIState() {
    const std::string target = installer.installTarget();
    if (!cliInstalled)
        cliStateLabel->set_text(kNotInstalledText);
    else
        cliStateLabel->set_text(kInstalledText + target + (cliBySystem ? kBySystemText : ""));
    cliStateLabel->set_tooltip_text(cliInstalled ? target : "");
    cliButton->set_label(cliInstalled ? "Uninstall" : "Install Shell Command");
    cliButton->set_visible(!cliBySystem);
    cliButton->set_sensitive(!cliBusy);
}

// Only a choice the user made reaches the store; a stored name that is not
// in the list stays as it is.
void SettingsView::Impl::fontChosen() {
    if (populating)
        return;
    const guint position = fontPicker->get_selected();
    if (position >= fontNames.size())
        return;
    if (fontNames[position] != store.fontName.get())
        store.fontName.set(fontNames[position]);
}

void SettingsView::Impl::stepFontSize(int direction) {
    const double now = store.fontSize.get();
    const double next = stepped(now, direction, kFontSizeStep, kMinFontSize, kMaxFontSize);
    if (next != now)
        store.fontSize.set(next);
}

void SettingsView::Impl::stepRowHeight(int direction) {
    setRowHeight(
        stepped(store.rowHeight.get(), direction, kRowHeightStep, kMinRowHeight, kMaxRowHeight));
}

bool SettingsView::Impl::sliderMoved(double value) {
    if (!populating)
        setRowHeight(snapped(value));
    return true; // the store's new value moves the slider
}

void SettingsView::Impl::setRowHeight(double height) {
    if (height != store.rowHeight.get())
        store.rowHeight.set(height);
}

void SettingsView::Impl::refreshInstalled() {
    cliInstalled = installer.isInstalled();
    cliBySystem = cliInstalled && installer.installedBySystem();
    showCLIState();
}

/*
 * The install or removal runs on its own thread, one per click; the busy
 * flag keeps a second click from starting another. The result comes back
 * through the main loop to the window, held weakly, and only there is the
 * view's state changed; a window destroyed meanwhile is left alone.
 */
void SettingsView::Impl::runInstaller() {
    if (cliBusy || cliBySystem)
        return;
    cliBusy = true;
    showCLIState();
    const bool removing = cliInstalled;
    WeakWidgetRef weakWindow(GTK_WIDGET(window.gobj()));
    bool started = startDetached([removing, weakWindow, installer = installer] {
        const bool ok = removing ? installer.uninstall() : installer.install();
        MainThread::post(
            [ok, weakWindow] {
                WidgetRef held = weakWindow.lock();
                auto* view = held ? dynamic_cast<SettingsView*>(Glib::wrap(GTK_WINDOW(held.get())))
                                  : nullptr;
                if (view && view->impl_)
                    view->impl_->installerFinished(ok);
            },
            MainThread::Priority::idle);
    });
    if (!started) {
        // No thread to spare: nothing was changed, so the view is as before.
        cliBusy = false;
        showCLIState();
    }
}

void SettingsView::Impl::installerFinished(bool ok) {
    if (ok) {
        cliInstalled = installer.isInstalled();
        cliBySystem = cliInstalled && installer.installedBySystem();
    }
    cliBusy = false;
    showCLIState();
}

SettingsView::SettingsView(PanelStore& store, CLIInstaller installer)
    : impl_(std::make_unique<Impl>(*this, store, std::move(installer))) {}

SettingsView::~SettingsView() = default;

} // namespace wm

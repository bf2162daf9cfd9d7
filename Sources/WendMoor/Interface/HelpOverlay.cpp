/*
 * Builds the keyboard-shortcut overlay: a dimmed backdrop box with a centred panel that shows
 * AppActions::helpShortcuts as a two-column table. Visibility follows the store's showHelp through
 * a subscription. The close button and a single primary click on the backdrop outside the panel
 * both set showHelp to false, and that same subscription then hides the overlay. Impl holds raw
 * pointers to managed children owned by the widget tree.
 */
#include "HelpOverlay.hpp"

#include "AppActions.hpp"
#include "PanelStore.hpp"
#include "Theme.hpp"

#include <gtkmm/button.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>

#include <string>
#include <vector>

namespace wm {

namespace {

// Minimum width asked for the centred panel.
constexpr int kPanelWidth = 420;
// Every key label requests this width, so the right-aligned keys line up across rows.
constexpr int kKeyColumnWidth = 120;

std::string overlayCss() {
    return ".wm-help-backdrop { background-color: rgba(0,0,0,0.55); }\n"
           ".wm-help-panel { background-color: " +
           Theme::panelBackground.css() + "; border: 1px solid " + Theme::border.css() +
           "; border-radius: 12px; box-shadow: 0 0 20px rgba(0,0,0,0.5); }\n"
           ".wm-help-header { padding: 14px 20px; }\n"
           ".wm-help-title { font-family: monospace; font-weight: 600; font-size: 16px; color: " +
           Theme::text.css() +
           "; }\n"
           ".wm-help-close { padding: 0; min-width: 0; min-height: 0; background: none; "
           "border: none; box-shadow: none; color: " +
           Theme::textSecondary.css() +
           "; }\n"
           ".wm-help-divider { background-color: " +
           Theme::border.css() +
           "; min-height: 1px; }\n"
           ".wm-help-list { padding: 6px 0; }\n"
           ".wm-help-row { padding: 7px 20px; }\n"
           ".wm-help-row.odd { background-color: rgba(255,255,255,0.03); }\n"
           ".wm-help-key { font-family: monospace; font-weight: 500; font-size: 13px; color: " +
           Theme::accent.css() +
           "; }\n"
           ".wm-help-description { font-family: monospace; font-weight: 400; font-size: 13px; "
           "color: " +
           Theme::text.css() + "; }\n";
}

// The overlay's style sheet, added to the display once.
void installStyle() {
    // Same rule as the content style: a failed add is tried again on the next construction.
    static bool installed = false;
    if (!installed)
        installed = Theme::addDisplayStyle(overlayCss());
}

Gtk::Label* makeLabel(const std::string& text, const char* cssClass) {
    // Managed, so the label belongs to whatever container it is appended to.
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->add_css_class(cssClass);
    return label;
}

// One table line: the keys right-aligned in their column, then the text.
Gtk::Box* makeRow(const ShortcutHint& hint, size_t position) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->add_css_class("wm-help-row");
    // Positions 1, 3, 5, … get the lighter stripe; 0, 2, 4, … keep the panel colour.
    if (position % 2 == 1)
        row->add_css_class("odd");
    auto* key = makeLabel(hint.keys, "wm-help-key");
    key->set_size_request(kKeyColumnWidth, -1);
    key->set_xalign(1.0);
    auto* description = makeLabel(hint.description, "wm-help-description");
    description->set_xalign(0.0);
    description->set_hexpand(true);
    row->append(*key);
    row->append(*description);
    return row;
}

// Whether the point (in `from`'s coordinates) lies on `widget`.
bool pointInWidget(Gtk::Widget& from, Gtk::Widget& widget, double x, double y) {
    double localX = 0, localY = 0;
    // When the point cannot be translated into the widget's coordinates, it counts as outside, so
    // a backdrop click then closes the overlay.
    if (!from.translate_coordinates(widget, x, y, localX, localY))
        return false;
    return widget.contains(localX, localY);
}

} // namespace

// The members are created by their initializers when Impl is built in the constructor's init list,
// before any of them is configured or appended.
struct HelpOverlay::Impl {
    explicit Impl(PanelStore& store) : store(store) {}

    PanelStore& store;
    // Children of the overlay, which owns them; they live as long as it.
    Gtk::Box* panel = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    Gtk::Box* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    Gtk::Label* title = Gtk::make_managed<Gtk::Label>("Keyboard Shortcuts");
    Gtk::Button* close = Gtk::make_managed<Gtk::Button>();
    Gtk::Separator* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    Gtk::Box* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    // Attached to the backdrop box below; a RefPtr here keeps it reachable for the release
    // handler.
    Glib::RefPtr<Gtk::GestureClick> backdropClick = Gtk::GestureClick::create();
    sigc::connection visibility;
};

HelpOverlay::HelpOverlay(PanelStore& store)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), impl_(std::make_unique<Impl>(store)) {
    installStyle();
    add_css_class("wm-help-backdrop");
    set_hexpand(true);
    set_vexpand(true);
    set_halign(Gtk::Align::FILL);
    set_valign(Gtk::Align::FILL);

    auto& panel = *impl_->panel;
    panel.add_css_class("wm-help-panel");
    panel.set_size_request(kPanelWidth, -1);
    panel.set_halign(Gtk::Align::CENTER);
    panel.set_valign(Gtk::Align::CENTER);
    // With vexpand and CENTER alignment the panel takes its natural height and sits in the middle
    // of the backdrop vertically.
    panel.set_vexpand(true);
    // Children are clipped to the panel's bounds, so the striped rows stay inside its rounded
    // border.
    panel.set_overflow(Gtk::Overflow::HIDDEN);

    auto& header = *impl_->header;
    auto& title = *impl_->title;
    auto& close = *impl_->close;
    header.add_css_class("wm-help-header");
    title.add_css_class("wm-help-title");
    title.set_xalign(0.0);
    title.set_hexpand(true);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("window-close-symbolic");
    icon->set_pixel_size(12);
    close.set_child(*icon);
    close.set_has_frame(false);
    close.add_css_class("wm-help-close");
    close.set_valign(Gtk::Align::CENTER);
    close.set_tooltip_text("Close");
    // A click leaves the keyboard in the cell under the overlay.
    close.set_focus_on_click(false);
    // Only the store changes here; the overlay hides through the showHelp subscription.
    close.signal_clicked().connect([this] { impl_->store.showHelp.set(false); });
    header.append(title);
    header.append(close);

    impl_->divider->add_css_class("wm-help-divider");
    impl_->list->add_css_class("wm-help-list");
    // The index is passed as the row position, which chooses the striping.
    auto hints = AppActions::helpShortcuts();
    for (size_t i = 0; i < hints.size(); ++i)
        impl_->list->append(*makeRow(hints[i], i));

    panel.append(header);
    panel.append(*impl_->divider);
    panel.append(*impl_->list);
    append(panel);

    // A single click on the dimmed area (not on the panel) closes the overlay.
    impl_->backdropClick->set_button(GDK_BUTTON_PRIMARY);
    // Only a release with a press count of 1 closes the overlay, so a double click's second
    // release (count 2) is ignored. x and y are in this box's coordinates, which pointInWidget
    // converts to the panel's.
    impl_->backdropClick->signal_released().connect([this](int count, double x, double y) {
        if (count == 1 && !pointInWidget(*this, *impl_->panel, x, y))
            impl_->store.showHelp.set(false);
    });
    add_controller(impl_->backdropClick);

    // Every change of showHelp sets visibility directly, including the close paths above.
    impl_->visibility = store.showHelp.subscribe([this](const bool& shown) { set_visible(shown); });
}

HelpOverlay::~HelpOverlay() {
    // Cut first, so a later showHelp change cannot call set_visible on a widget that is being
    // destroyed.
    impl_->visibility.disconnect();
}

} // namespace wm

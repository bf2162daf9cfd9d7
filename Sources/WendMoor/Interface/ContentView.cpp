/*
 * Builds the main window's content: a vertical box of RowViews inside the scroll container, with
 * the notice bar above it and the help overlay on top. The constructor subscribes to the store's
 * row list, and each update runs reconcileRows, which keys views by row id so existing rows keep
 * their widgets and terminals. installStyle puts the palette-based style sheet on the default
 * display.
 */
#include "ContentView.hpp"

#include "CmdScrollView.hpp"
#include "HelpOverlay.hpp"
#include "NoticeBar.hpp"
#include "PanelStore.hpp"
#include "RowView.hpp"
#include "Theme.hpp"

#include <set>

namespace wm {

namespace {

// Gap between rows; kPadding is the margin around the whole column of rows.
constexpr int kRowSpacing = 12;
constexpr int kPadding = 12;
// The platform's standard green and gray (dark appearance).
constexpr const char* kRunningGreen = "rgb(48,209,88)";
constexpr const char* kIdleGray = "rgb(142,142,147)";

// Colours are read from Theme each time this runs. The classes cover rows, headers, status dots,
// header buttons, the cell focus ring and the notice bar.
std::string styleSheet() {
    const std::string background = Theme::background.css();
    const std::string header = Theme::headerBackground.css();
    const std::string border = Theme::border.css();
    const std::string text = Theme::text.css();
    const std::string secondary = Theme::textSecondary.css();
    const std::string focus = Theme::focusBorder.css();
    return "window.wm-main, .wm-content, .wm-content scrolledwindow, .wm-content viewport, .wm-rows"
           " { background-color: " +
           background +
           "; }\n"
           ".wm-row { border: 1px solid " +
           border + "; border-radius: 8px; background-color: " + background +
           "; }\n"
           ".wm-row-header { background-color: " +
           header +
           "; padding: 0 12px; }\n"
           ".wm-title { color: " +
           text +
           "; font-family: monospace; font-size: 12px;"
           " font-weight: 500; }\n"
           ".wm-dot { min-width: 8px; min-height: 8px; border-radius: 4px; }\n"
           ".wm-dot-running { background-color: " +
           kRunningGreen +
           "; }\n"
           ".wm-dot-idle { background-color: " +
           kIdleGray +
           "; }\n"
           "button.wm-header-button, button.wm-header-button:hover, button.wm-header-button:active"
           " { min-width: 20px; min-height: 20px; padding: 0; margin: 0; border: none;"
           " background: none; box-shadow: none; outline: none; color: " +
           secondary +
           "; }\n"
           "button.wm-header-button.wm-notes-on { color: " +
           focus +
           "; }\n"
           ".wm-lock { color: " +
           secondary +
           "; }\n"
           ".wm-divider { background-color: " +
           border +
           "; min-width: 1px; }\n"
           ".wm-focus-ring { border: 2px solid " +
           focus +
           "; }\n"
           ".wm-notice { background-color: " +
           header + "; border-bottom: 2px solid " + focus +
           "; padding: 6px 12px; }\n"
           ".wm-notice-text { color: " +
           text + "; }\n";
}

} // namespace

void ContentView::installStyle() {
    // The flag is set from addDisplayStyle's result, so an add that reports failure is tried again
    // on the next call.
    static bool installed = false;
    if (!installed)
        installed = Theme::addDisplayStyle(styleSheet());
}

// The options are copied once and handed to every RowView made later.
ContentView::ContentView(PanelStore& store, const TerminalHostOptions& terminalOptions)
    : store_(store), terminalOptions_(terminalOptions),
      rowsBox_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, kRowSpacing)) {
    add_css_class("wm-content");
    rowsBox_->add_css_class("wm-rows");
    rowsBox_->set_margin(kPadding);
    // START keeps the rows packed at the top when they are shorter than the visible area, rather
    // than stretched to fill it.
    rowsBox_->set_valign(Gtk::Align::START);
    auto* scroller = Gtk::make_managed<CmdNSScrollView>();
    scroller->set_child(*rowsBox_);
    scroller->set_vexpand(true);
    // The notice bar above the rows, shown only while there is a problem.
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    // The notice bar sits outside the scroller, so it stays in place while the rows scroll.
    column->append(*Gtk::make_managed<NoticeBar>(store_));
    column->append(*scroller);
    set_child(*column);
    // The overlay shows and hides itself with the store's `showHelp`.
    add_overlay(*Gtk::make_managed<HelpOverlay>(store_));
    // The connection is kept so the destructor can cut it; otherwise a later list change would
    // call reconcileRows on a destroyed view.
    connections_.push_back(store_.panels.subscribe(
        [this](const std::vector<PanelRef>& rows) { reconcileRows(rows); }));
}

ContentView::~ContentView() {
    // After this, no store change can reach reconcileRows and its use of rowsBox_.
    for (auto& connection : connections_)
        connection.disconnect();
    // The widgets below may be gone by now (GTK destroys a managed
    // container's children before its wrapper): the rows are let go of
    // without touching the box.
}

// Row views follow the row list by id: new rows get a view, removed rows lose
// theirs, the rest are moved into order without being rebuilt.
void ContentView::reconcileRows(const std::vector<PanelRef>& rows) {
    // First pass: drop views whose ids are no longer listed.
    std::set<Uuid> listed;
    for (const auto& row : rows)
        listed.insert(row->id);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (listed.count(it->first)) {
            ++it;
            continue;
        }
        // The view leaves the box before erase frees it, because rows_ owns the RowView through
        // unique_ptr, not the box.
        rowsBox_->remove(*it->second);
        it = rows_.erase(it);
    }
    Gtk::Widget* previous = nullptr;
    for (const auto& row : rows) {
        // operator[] adds an empty entry for an unseen id, which the next lines fill and append.
        auto& view = rows_[row->id];
        if (!view) {
            view = std::make_unique<RowView>(store_, row, terminalOptions_);
            rowsBox_->append(*view);
        }
        // Each view is placed right after the one before it. Example: the box shows A, B and the
        // list is B, A; B goes to the start, then A after B. If an id appears twice, as in A, B,
        // A, its one view ends at the later position: B, A.
        if (previous)
            rowsBox_->reorder_child_after(*view, *previous);
        else
            rowsBox_->reorder_child_at_start(*view);
        previous = view.get();
    }
}

} // namespace wm

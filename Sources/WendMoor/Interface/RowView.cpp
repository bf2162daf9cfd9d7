/*
 * Builds one row widget: a header over a CellsArea, which lays the cell views out side by side at
 * equal widths with 1-point dividers between them. The constructor subscribes to the panel's
 * title, notes flag and cells, and to the store's focused cell and row height. Each change to the
 * cells list runs in order: reuse or create views by id, re-subscribe to the terminals' running
 * flags, recolor the status dot, and redraw the focus rings. The destructor drops every
 * subscription before taking the cells out, and taking them out destroys them.
 */
#include "RowView.hpp"

#include "CellView.hpp"
#include "PanelStore.hpp"

#include <gdkmm/cursor.h>
#include <glibmm/main.h>
#include <gtkmm/image.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace wm {

namespace {

// With kRowBorder this sets the row's smallest height: 32 + 2 * 1 = 34.
constexpr int kHeaderHeight = 32;
constexpr int kRowBorder = 1;
constexpr int kButtonSize = 20;
constexpr int kIconSize = 12;
constexpr const char* kLockTooltip = "Master row — cannot be closed or controlled by the CLI";

} // namespace

// The cells side by side with 1-point dividers, sharing the width equally
// (RowView::cellWidth). Its height is set by the row. It owns its children,
// the (managed) cell views and dividers: one taken out is destroyed.
class CellsArea : public Gtk::Widget {
  public:
    // Clips children that allocate() widens to their own minimum beyond their share.
    CellsArea() { set_overflow(Gtk::Overflow::HIDDEN); }
    // Runs while GTK finalizes the widget (the row took its cells out
    // before): only the dividers are let go, nothing is laid out again.
    ~CellsArea() override {
        for (Gtk::Widget* divider : dividers_)
            if (divider->get_parent())
                divider->unparent();
    }

    void setHeight(int height) {
        // A negative height, from a row shorter than its header, becomes 0; queue_resize is needed
        // because measure_vfunc reports height_.
        height_ = std::max(height, 0);
        queue_resize();
    }

    // Places the given cells, in order; cells no longer listed are taken out,
    // which destroys them.
    void setCells(const std::vector<Gtk::Widget*>& cells) {
        // Cells dropped from the list are unparented before the dividers are resized, so only the
        // listed cells stay as children.
        std::set<Gtk::Widget*> keep(cells.begin(), cells.end());
        for (Gtk::Widget* cell : cells_)
            if (!keep.count(cell))
                cell->unparent();
        // One divider between each neighbouring pair: three cells need two dividers, and none or
        // one cell needs none.
        resizeDividers(cells.empty() ? 0 : cells.size() - 1);
        cells_ = cells;
        Gtk::Widget* previous = nullptr;
        // Children end up ordered cell 0, divider 0, cell 1, divider 1, ..., each placed right
        // after the previous one, so the child order matches the list.
        for (size_t i = 0; i < cells_.size(); ++i) {
            if (i > 0)
                previous = place(*dividers_[i - 1], previous);
            previous = place(*cells_[i], previous);
        }
        queue_resize();
    }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SizeRequestMode::CONSTANT_SIZE;
    }

    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override {
        // Asks for no width, so the row's width comes from its parent; the height is the one the
        // row set.
        minimum = natural = orientation == Gtk::Orientation::VERTICAL ? height_ : 0;
        minimumBaseline = naturalBaseline = -1;
    }

    void size_allocate_vfunc(int width, int height, int) override {
        // Each edge is rounded from the exact position. Example: width 302 and 3 cells give w =
        // 100; cells sit at 0–100, 101–201 and 202–302, with dividers at x 100 and 201.
        double w = RowView::cellWidth(width, cells_.size());
        for (size_t i = 0; i < cells_.size(); ++i) {
            double start = static_cast<double>(i) * (w + 1.0);
            if (i > 0)
                allocate(*dividers_[i - 1], static_cast<int>(std::lround(start - 1.0)), 1, height);
            int left = static_cast<int>(std::lround(start));
            int right = static_cast<int>(std::lround(start + w));
            allocate(*cells_[i], left, right - left, height);
        }
    }

  private:
    // Puts `child` right after `previous` (first when null); returns it.
    Gtk::Widget* place(Gtk::Widget& child, Gtk::Widget* previous) {
        // GTK refuses set_parent on a widget that already has a parent, so a kept cell is only
        // reordered.
        if (child.get_parent() != this)
            child.set_parent(*this);
        if (previous)
            child.insert_after(*this, *previous);
        else
            child.insert_at_start(*this);
        return &child;
    }

    void resizeDividers(size_t count) {
        // Dividers dropped from the end are unparented; new ones start without a parent and are
        // placed by setCells' loop.
        while (dividers_.size() > count) {
            dividers_.back()->unparent();
            dividers_.pop_back();
        }
        while (dividers_.size() < count) {
            auto* divider = Gtk::make_managed<Gtk::Box>();
            divider->add_css_class("wm-divider");
            dividers_.push_back(divider);
        }
    }

    // A child never gets less than its own minimum size (GTK refuses that).
    static void allocate(Gtk::Widget& child, int x, int width, int height) {
        int minWidth = 0, natural = 0, b1 = 0, b2 = 0;
        // The measured natural size is ignored; only the minimums can raise the allocation.
        child.measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natural, b1, b2);
        int minHeight = 0;
        child.measure(Gtk::Orientation::VERTICAL, -1, minHeight, natural, b1, b2);
        Gtk::Allocation allocation(x, 0, std::max(width, minWidth), std::max(height, minHeight));
        child.size_allocate(allocation, -1);
    }

    int height_ = 0;
    std::vector<Gtk::Widget*> cells_;
    std::vector<Gtk::Box*> dividers_; // placed by the next layout pass at the latest
};

double RowView::cellWidth(double total, size_t count) {
    // Example: 100 points over 1 cell gives 100; 0 points over 3 cells gives (0 - 2) / 3, which is
    // negative, so 0.
    if (count < 1)
        return 0;
    double n = static_cast<double>(count);
    double width = (total - (n - 1.0)) / n;
    return width >= 0 ? width : 0; // NaN fails the test too
}

bool RowView::hasRunningTerminal(const std::vector<CellRef>& cells) {
    return std::any_of(cells.begin(), cells.end(), [](const CellRef& cell) {
        return cell->type == CellType::terminal && cell->isRunning.get();
    });
}

RowView::RowView(PanelStore& store, PanelRef panel, const TerminalHostOptions& terminalOptions)
    : Gtk::Box(Gtk::Orientation::VERTICAL), store_(store), panel_(std::move(panel)),
      terminalOptions_(terminalOptions) {
    add_css_class("wm-row");
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    buildHeader();
    // Created after buildHeader, so the header is the box's first child and the cells sit below
    // it.
    cellsArea_ = Gtk::make_managed<CellsArea>();
    append(*cellsArea_);
    connections_.push_back(
        panel_->title.subscribe([this](const std::string& title) { title_->set_text(title); }));
    connections_.push_back(
        panel_->showNotes.subscribe([this](const bool& shown) { updateNotesToggle(shown); }));
    connections_.push_back(panel_->cells.subscribe([this](const std::vector<CellRef>& cells) {
        reconcileCells(cells);
        watchRunningFlags(cells);
        updateStatusDot(cells);
        // Views just created by reconcileCells need their ring state, so the current focus is read
        // from the store.
        updateFocusRing(store_.focusedCellID.get());
    }));
    connections_.push_back(store_.focusedCellID.subscribe(
        [this](const std::optional<Uuid>& focused) { updateFocusRing(focused); }));
    connections_.push_back(
        store_.rowHeight.subscribe([this](const double& height) { applyRowHeight(height); }));
}

// The cell views go with the cells area's children; each terminal's tmux
// client is ended before its view may go (see TerminalClientEnder).
RowView::~RowView() {
    // Disconnected first, so no callback reaches views that are about to be destroyed.
    for (auto& connection : connections_)
        connection.disconnect();
    for (auto& connection : runningConnections_)
        connection.disconnect();
    // The map is emptied before setCells({}) takes every cell out, so it never holds pointers to
    // destroyed views.
    cells_.clear();
    cellsArea_->setCells({});
}

void RowView::buildHeader() {
    header_ = Gtk::make_managed<Gtk::Box>();
    header_->add_css_class("wm-row-header");
    header_->set_spacing(8);
    header_->set_size_request(-1, kHeaderHeight);
    statusDot_ = Gtk::make_managed<Gtk::Box>();
    statusDot_->add_css_class("wm-dot");
    statusDot_->set_size_request(8, 8);
    statusDot_->set_valign(Gtk::Align::CENTER);
    title_ = Gtk::make_managed<Gtk::Label>();
    title_->add_css_class("wm-title");
    title_->set_hexpand(true);
    title_->set_xalign(0);
    header_->append(*statusDot_);
    header_->append(*title_);

    auto makeButton = [](Gtk::Button& button, const char* icon) {
        auto image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(icon);
        image->set_pixel_size(kIconSize);
        button.set_child(*image);
        button.add_css_class("wm-header-button");
        button.set_size_request(kButtonSize, kButtonSize);
        button.set_valign(Gtk::Align::CENTER);
        // A click on a header button leaves keyboard focus where it was.
        button.set_focus_on_click(false);
        button.set_cursor(Gdk::Cursor::create("default"));
    };
    notesToggle_ = Gtk::make_managed<Gtk::Button>();
    makeButton(*notesToggle_, "text-x-generic-symbolic");
    notesToggle_->set_tooltip_text("Notes");
    // The notes toggle's look follows from the showNotes subscription, not from the click itself.
    notesToggle_->signal_clicked().connect([this] { panel_->toggleNotes(); });
    header_->append(*notesToggle_);

    // A master row gets a lock icon in place of the close button, so it cannot be closed from its
    // header.
    if (panel_->isMaster) {
        auto lock = Gtk::make_managed<Gtk::Image>();
        lock->set_from_icon_name("changes-prevent-symbolic");
        lock->set_pixel_size(kIconSize);
        lock->set_size_request(kButtonSize, kButtonSize);
        lock->add_css_class("wm-lock");
        lock->set_tooltip_text(kLockTooltip);
        header_->append(*lock);
    } else {
        auto close = Gtk::make_managed<Gtk::Button>();
        makeButton(*close, "window-close-symbolic");
        close->set_tooltip_text("Close row");
        // Removing the row destroys this view: do it after the click's handler.
        close->signal_clicked().connect([this] {
            // The idle callback copies the store pointer and the id because it may run after this
            // row is gone.
            PanelStore* store = &store_;
            Uuid id = panel_->id;
            Glib::signal_idle().connect_once([store, id] { store->removePanel(id); });
        });
        header_->append(*close);
    }
    append(*header_);
}

void RowView::reconcileCells(const std::vector<CellRef>& cells) {
    std::set<Uuid> listed;
    for (const auto& cell : cells)
        listed.insert(cell->id);
    std::vector<Gtk::Widget*> order;
    for (const auto& cell : cells) {
        // operator[] adds an empty entry for a new id, which is filled at once; an existing id
        // keeps its view, so its terminal is not recreated.
        auto& view = cells_[cell->id];
        if (!view)
            view = Gtk::make_managed<CellView>(store_, cell, terminalOptions_);
        order.push_back(view);
    }
    // Views of cells no longer listed are destroyed as they are taken out.
    for (auto it = cells_.begin(); it != cells_.end();)
        it = listed.count(it->first) ? std::next(it) : cells_.erase(it);
    cellsArea_->setCells(order);
}

// The dot turns gray the moment the last running terminal of the row exits.
void RowView::watchRunningFlags(const std::vector<CellRef>& cells) {
    // Every cells change clears the old subscriptions, so a removed cell no longer reaches this
    // row and no cell is watched twice.
    for (auto& connection : runningConnections_)
        connection.disconnect();
    runningConnections_.clear();
    for (const auto& cell : cells) {
        if (cell->type != CellType::terminal)
            continue;
        // The cell's own flag is taken from the callback and the others from the panel. Example:
        // terminals A and B both running; B exits, A is still running, so the dot stays green;
        // when A then exits, both are false and the dot turns gray.
        Uuid id = cell->id;
        // Delivered before the flag is stored: take the new value from here.
        runningConnections_.push_back(cell->isRunning.subscribe([this, id](const bool& running) {
            bool any = running;
            for (const auto& other : panel_->cells.get())
                if (other->id != id && other->type == CellType::terminal && other->isRunning.get())
                    any = true;
            setStatusDot(any);
        }));
    }
}

void RowView::updateStatusDot(const std::vector<CellRef>& cells) {
    setStatusDot(hasRunningTerminal(cells));
}

void RowView::setStatusDot(bool running) {
    // The opposite class is removed before the new one is added, so the dot carries exactly one of
    // the two.
    statusDot_->remove_css_class(running ? "wm-dot-idle" : "wm-dot-running");
    statusDot_->add_css_class(running ? "wm-dot-running" : "wm-dot-idle");
}

void RowView::updateFocusRing(const std::optional<Uuid>& focused) {
    for (auto& [id, view] : cells_)
        view->setFocused(focused && *focused == id);
}

void RowView::updateNotesToggle(bool shown) {
    // The same swap of two classes as the status dot, so the toggle carries exactly one of them.
    notesToggle_->remove_css_class(shown ? "wm-notes-off" : "wm-notes-on");
    notesToggle_->add_css_class(shown ? "wm-notes-on" : "wm-notes-off");
}

void RowView::applyRowHeight(double height) {
    // Example: 300 gives a row of 300 and a cells area of 300 - 32 - 2 = 266. NaN or infinity
    // gives 0, so the row asks for 34 and the cells area's -34 is clamped to 0.
    int rowHeight = std::isfinite(height) ? static_cast<int>(std::lround(height)) : 0;
    set_size_request(-1, std::max(rowHeight, kHeaderHeight + 2 * kRowBorder));
    cellsArea_->setHeight(rowHeight - kHeaderHeight - 2 * kRowBorder);
}

} // namespace wm

#include "ViewFocus.hpp"

#include "CmdScrollView.hpp"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/viewport.h>
#include <gtkmm/widget.h>

#include <algorithm>

namespace wm {

namespace {

// How many frames a row that has no layout yet is waited for.
constexpr int kLayoutFrames = 5;

// The nearest ancestor (the view itself excluded) that is the scroll container.
CmdNSScrollView* enclosingScrollView(Gtk::Widget& view) {
    for (Gtk::Widget* widget = view.get_parent(); widget; widget = widget->get_parent()) {
        if (auto* scroller = dynamic_cast<CmdNSScrollView*>(widget))
            return scroller;
    }
    return nullptr;
}

// The box of rows: the child of the container's viewport.
Gtk::Widget* documentView(CmdNSScrollView& scroller) {
    auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller.get_child());
    return viewport ? viewport->get_child() : nullptr;
}

// The ancestor of the view (or the view) that sits directly in the document
// view; the topmost widget reached when the chain ends first.
Gtk::Widget& rowContainer(Gtk::Widget& view, Gtk::Widget& document) {
    Gtk::Widget* widget = &view;
    while (widget->get_parent() && widget->get_parent() != &document)
        widget = widget->get_parent();
    return *widget;
}

// Moves the adjustment the least distance that shows [top, top + height];
// a range taller than the page shows its top.
void scrollRangeToVisible(Gtk::Adjustment& adjustment, double top, double height) {
    double value = adjustment.get_value();
    double page = adjustment.get_page_size();
    double target = value;
    if (top < value || height > page)
        target = top;
    else if (top + height > value + page)
        target = top + height - page;
    double highest = std::max(adjustment.get_lower(), adjustment.get_upper() - page);
    adjustment.set_value(std::clamp(target, adjustment.get_lower(), highest));
}

// True when the view sits in a scroll container whose rows have no layout yet.
bool awaitsLayout(Gtk::Widget& view) {
    CmdNSScrollView* scroller = enclosingScrollView(view);
    Gtk::Widget* document = scroller ? documentView(*scroller) : nullptr;
    if (!document || !scroller->get_mapped())
        return false;
    return rowContainer(view, *document).get_height() == 0;
}

// Scrolls once the row has been laid out, trying for a few frames. The tick
// belongs to the scroll container and holds the view weakly.
void scrollAfterLayout(Gtk::Widget& view) {
    auto* scroller = enclosingScrollView(view);
    WeakWidgetRef weakView(view.gobj());
    int framesLeft = kLayoutFrames;
    scroller->add_tick_callback(
        [weakView, framesLeft](const Glib::RefPtr<Gdk::FrameClock>&) mutable {
            WidgetRef held = weakView.lock();
            if (!held)
                return false;
            Gtk::Widget& widget = *Glib::wrap(held.get());
            if (!awaitsLayout(widget) || --framesLeft == 0) {
                scrollRowToVisible(widget);
                return false;
            }
            return true;
        });
}

void focusNow(Gtk::Widget& widget) {
    if (GTK_IS_WINDOW(gtk_widget_get_root(widget.gobj())))
        widget.grab_focus();
    if (awaitsLayout(widget))
        scrollAfterLayout(widget);
    else
        scrollRowToVisible(widget);
}

} // namespace

/*
 * The focus change runs ahead of GTK's layout and drawing (redraw at
 * G_PRIORITY_HIGH_IDLE + 20, text layout just below it): a notes editor
 * laying out a long text would otherwise hold it back for seconds while keys
 * still reach the previous cell and the ring already shows the new one. The
 * idle holds the view weakly: a view gone by then is not focused.
 */
void focusViewLater(const WidgetRef& view) {
    if (!view)
        return;
    WeakWidgetRef weakView(view.get());
    Glib::signal_idle().connect_once(
        [weakView] {
            if (WidgetRef held = weakView.lock())
                focusNow(*Glib::wrap(held.get()));
        },
        Glib::PRIORITY_HIGH_IDLE);
}

bool scrollRowToVisible(Gtk::Widget& view) {
    CmdNSScrollView* scroller = enclosingScrollView(view);
    Gtk::Widget* document = scroller ? documentView(*scroller) : nullptr;
    if (!document)
        return false;
    Gtk::Widget& row = rowContainer(view, *document);
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(row.gobj(), document->gobj(), &bounds))
        return false;
    graphene_rect_normalize(&bounds);
    scrollRangeToVisible(*scroller->get_vadjustment(), bounds.origin.y - kRowScrollMargin,
                         bounds.size.height + kRowScrollMargin);
    return true;
}

} // namespace wm

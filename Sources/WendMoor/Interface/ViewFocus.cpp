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

bool inWindow(GtkWidget* view) {
    return GTK_IS_WINDOW(gtk_widget_get_root(view));
}

// A scroll waiting for the rows' layout: run after the layout phase of the
// coming frames (GTK's own layout handler runs before it), for a few frames
// at most while the row still has no height.
struct ScrollAfterLayout {
    WeakWidgetRef view;
    GdkFrameClock* clock = nullptr; // the handler goes with it
    gulong handler = 0;
    int framesLeft = kLayoutFrames;

    static void onLayout(GdkFrameClock*, gpointer data) {
        auto* self = static_cast<ScrollAfterLayout*>(data);
        // A view gone meanwhile needs no scroll.
        WidgetRef view = self->view.lock();
        if (view && awaitsLayout(*Glib::wrap(view.get())) && --self->framesLeft > 0) {
            gdk_frame_clock_request_phase(self->clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
            return;
        }
        // Disconnecting frees `self`; `view` is held for the scroll alone.
        g_signal_handler_disconnect(self->clock, self->handler);
        if (view && inWindow(view.get()))
            scrollRowToVisible(*Glib::wrap(view.get()));
    }
    static void release(gpointer data, GClosure*) { delete static_cast<ScrollAfterLayout*>(data); }
};

/*
 * The rows may be about to change (a row just added or removed moves the
 * others on the next layout), so the scroll waits for the next frame's layout
 * rather than reading positions that are out of date. The viewport's own
 * scroll to the focused widget happens at once meanwhile.
 */
void scrollAfterLayout(const WidgetRef& view) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(view.get());
    if (!clock) {
        scrollRowToVisible(*Glib::wrap(view.get()));
        return;
    }
    auto* watch = new ScrollAfterLayout{WeakWidgetRef(view.get()), clock};
    watch->handler = g_signal_connect_data(clock, "layout", G_CALLBACK(ScrollAfterLayout::onLayout),
                                           watch, ScrollAfterLayout::release, G_CONNECT_AFTER);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_LAYOUT);
}

void focusNow(const WidgetRef& view) {
    if (!inWindow(view.get()))
        return;
    Glib::wrap(view.get())->grab_focus();
    scrollAfterLayout(view);
}

} // namespace

/*
 * The keyboard moves with the command that moved the focus: a key typed right
 * after it, already waiting in the event queue, reaches the new cell and
 * never the old one. A view not yet in a window is tried once more on the
 * next turn of the main loop, held weakly: a view gone by then is not
 * focused.
 */
void focusView(WidgetRef view) {
    if (!view)
        return;
    if (inWindow(view.get())) {
        focusNow(view);
        return;
    }
    WeakWidgetRef weakView(view.get());
    Glib::signal_idle().connect_once(
        [weakView] {
            if (WidgetRef held = weakView.lock())
                focusNow(held);
        },
        Glib::PRIORITY_HIGH_IDLE);
}

bool focusViewKeepingScroll(Gtk::Widget& view) {
    if (!inWindow(view.gobj()))
        return false;
    CmdNSScrollView* scroller = enclosingScrollView(view);
    auto adjustment = scroller ? scroller->get_vadjustment() : Glib::RefPtr<Gtk::Adjustment>();
    const double value = adjustment ? adjustment->get_value() : 0;
    const bool focused = view.grab_focus();
    if (adjustment)
        adjustment->set_value(value);
    return focused;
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

// A strong reference to a widget's GObject. It keeps the widget alive even
// when its C++ wrapper is gone; the wrapper is looked up again on use.
//
// Widget ownership, for every view of the application:
// 1. A widget inside a GTK container is made with Gtk::make_managed and owned
//    by that container; removing it from its parent destroys it. Code never
//    deletes it nor keeps it in a unique_ptr; its builder may keep a plain
//    pointer only while it is sure the widget is still its child.
// 2. A top-level window (main window, settings, a dialog) is owned by exactly
//    one std::unique_ptr held by the object that opens it, reset from the main
//    loop (an idle) once the window is hidden or closed, never with delete nor
//    inside one of its own signal handlers; the owner drops it when GTK closes
//    it (close-request / hide), so it never keeps a destroyed window.
// 3. Whatever must outlive a widget's C++ wrapper, or reach a widget it does
//    not own, holds a WidgetRef or looks the view up by id in its registry.
// The one exception: the content view owns its row views (unique_ptr). A row
// view must take its cells out while the widget tree is still whole, so each
// terminal's tmux client is handed on to be ended before its terminal goes;
// GTK runs a managed widget's destructor only after its children are gone.
#pragma once

#include <gtk/gtk.h>

#include <utility>

namespace wm {

class WidgetRef {
  public:
    WidgetRef() = default;
    // Takes a reference (a floating one is sunk, so it becomes ours).
    explicit WidgetRef(GtkWidget* widget) : widget_(widget) {
        if (widget_)
            g_object_ref_sink(widget_);
    }
    WidgetRef(const WidgetRef& other) : widget_(other.widget_) {
        if (widget_)
            g_object_ref(widget_);
    }
    WidgetRef(WidgetRef&& other) noexcept : widget_(std::exchange(other.widget_, nullptr)) {}
    WidgetRef& operator=(WidgetRef other) noexcept {
        std::swap(widget_, other.widget_);
        return *this;
    }
    ~WidgetRef() {
        if (widget_)
            g_object_unref(widget_);
    }

    GtkWidget* get() const { return widget_; }
    explicit operator bool() const { return widget_ != nullptr; }

  private:
    GtkWidget* widget_ = nullptr;
};

} // namespace wm

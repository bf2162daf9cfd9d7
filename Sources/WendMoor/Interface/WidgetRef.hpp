// Strong and weak references to a widget's GObject.
//
// Widget ownership, for every view of the application:
// 1. A widget inside a GTK container is made with Gtk::make_managed and owned
//    by that container; removing it from its parent destroys it. Code never
//    deletes it nor keeps it in a unique_ptr; the view that built it may
//    keep a plain pointer to it only while it is sure the widget is still in
//    its own subtree (it goes with the view).
// 2. A top-level window (main window, settings, an alert) is owned by exactly
//    one std::unique_ptr held by the object that opens it, and its C++
//    wrapper and its GObject end together: nothing else holds a reference to
//    it, and the lifetime check (TopLevelWindow.hpp) stops the program when
//    anything does at the moment the window is destroyed. The owner resets
//    it from the main loop (an idle) once the window is hidden or closed,
//    never with delete nor inside one of its own signal handlers, and at
//    shutdown, in the order WendMoorApp::on_shutdown states.
// 3. Everything else reaches a widget weakly and checks it when it runs:
//    - timers, idles, tick callbacks, thread replies, other views and a
//      window's helpers hold a WeakWidgetRef (a GWeakRef), or are a slot
//      bound to the widget's own sigc::trackable (sigc::track_obj), which is
//      dropped with the widget;
//    - no Gtk::Widget* or Gtk::Window* is kept beyond the call that got it
//      (a handler of a widget's own signal or controller may name that
//      widget, or find it through the controller: it cannot outlive it);
//    - deferred work that touches a widget belongs to it and is cancelled
//      when it goes (a tracked slot, or a connection its owner disconnects);
//      a worker thread serving a view is owned by the view and joined when
//      it goes.
//    A strong reference (WidgetRef) is held only by an owner of the view: the
//    view registries, a terminal's host and the ender of its tmux client.
// The one exception: the content view owns its row views (unique_ptr). A row
// view must take its cells out while the widget tree is still whole, so each
// terminal's tmux client is handed on to be ended before its terminal goes;
// GTK runs a managed widget's destructor only after its children are gone.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace wm {

// A strong reference: it keeps the widget alive even when its C++ wrapper is
// gone; the wrapper is looked up again on use. Main thread only.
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

    // Takes over a reference the caller already owns.
    static WidgetRef adopt(GtkWidget* owned) {
        WidgetRef ref;
        ref.widget_ = owned;
        return ref;
    }

    GtkWidget* get() const { return widget_; }
    explicit operator bool() const { return widget_ != nullptr; }

  private:
    GtkWidget* widget_ = nullptr;
};

// A weak reference: empty once the widget's GObject is gone. Copies share
// one GWeakRef, so a copy never takes a reference: it may be made, kept and
// dropped on any thread. lock() only on the main thread (the strong
// reference it gives must be let go there).
class WeakWidgetRef {
  public:
    WeakWidgetRef() = default;
    explicit WeakWidgetRef(GtkWidget* widget)
        : ref_(new GWeakRef{}, [](GWeakRef* ref) {
              g_weak_ref_clear(ref);
              delete ref;
          }) {
        g_weak_ref_init(ref_.get(), widget);
    }

    // The widget, held for as long as the result lives; empty when gone.
    WidgetRef lock() const {
        if (!ref_)
            return WidgetRef();
        return WidgetRef::adopt(static_cast<GtkWidget*>(g_weak_ref_get(ref_.get())));
    }

  private:
    std::shared_ptr<GWeakRef> ref_;
};

} // namespace wm

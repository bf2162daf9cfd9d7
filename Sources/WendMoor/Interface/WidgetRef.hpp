// A strong reference to a widget's GObject. It keeps the widget alive even
// when its C++ wrapper is gone; the wrapper is looked up again on use.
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

#include "CmdScrollView.hpp"

#include "TerminalViewRegistry.hpp"
#include "TmuxManager.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/native.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/window.h>
#include <sigc++/adaptors/track_obj.h>
#include <vte/vte.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace wm {

namespace {

// One copy-mode line per 16 points of wheel travel.
constexpr double kLinesPerPoint = 0.0625;

} // namespace

double wheelDeltaToPoints(double gtkDeltaY, Gdk::ScrollUnit unit) {
    double steps = unit == Gdk::ScrollUnit::SURFACE ? gtkDeltaY : gtkDeltaY * kPointsPerWheelStep;
    return -steps;
}

TmuxScrollStep tmuxScrollStep(double points) {
    int lines = std::max(1, static_cast<int>(std::fabs(points) * kLinesPerPoint));
    return {lines, points > 0 ? "scroll-up" : "scroll-down"};
}

std::vector<std::string> tmuxScrollCommand(const std::string& session, TmuxScrollStep step) {
    // One tmux run per step: enter copy mode, then move the lines at once.
    const std::string pane = TmuxManager::paneTarget(session);
    return {"copy-mode",   "-t", pane, ";",  "send-keys",
            "-t",          pane, "-X", "-N", std::to_string(step.lines),
            step.direction};
}

CmdNSScrollView::CmdNSScrollView() {
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    set_kinetic_scrolling(false);
    add_css_class("wm-rows-scroller");
    disableOwnWheelScrolling();
}

// The wheel steps not yet run go with the view (see TmuxScrollQueue).
CmdNSScrollView::~CmdNSScrollView() {
    removeWheelMonitor();
}

// The container never moves its rows for a wheel event on its own: its
// built-in wheel controllers are taken away; Ctrl+wheel goes through the
// window's monitor instead.
void CmdNSScrollView::disableOwnWheelScrolling() {
    GtkWidget* widget = GTK_WIDGET(gobj());
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    std::vector<GtkEventController*> wheel;
    for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_SCROLL(controller))
            wheel.push_back(controller);
        else
            g_object_unref(controller);
    }
    g_object_unref(controllers);
    for (GtkEventController* controller : wheel) {
        gtk_widget_remove_controller(widget, controller);
        g_object_unref(controller);
    }
}

void CmdNSScrollView::root_vfunc() {
    Gtk::ScrolledWindow::root_vfunc();
    if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
        installWheelMonitor(*window);
}

void CmdNSScrollView::unroot_vfunc() {
    removeWheelMonitor();
    Gtk::ScrolledWindow::unroot_vfunc();
}

// The window the wheel is watched in: the one holding the controllers, so
// the view keeps no window of its own. Null when not watching.
GtkWidget* CmdNSScrollView::monitoredWindow() const {
    return wheelController_
               ? gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(wheelController_->gobj()))
               : nullptr;
}

bool CmdNSScrollView::wheelMonitorInstalled() const {
    return monitoredWindow() != nullptr;
}

// The handlers are bound to this view: they are dropped with it.
void CmdNSScrollView::installWheelMonitor(Gtk::Window& window) {
    if (monitoredWindow() == GTK_WIDGET(window.gobj()))
        return;
    removeWheelMonitor();

    wheelController_ = Gtk::EventControllerScroll::create();
    wheelController_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    wheelController_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    wheelController_->signal_scroll().connect(
        sigc::track_obj([this](double dx, double dy) { return onScroll(dx, dy); }, *this), false);

    // Scroll events carry no usable position on X11, so the pointer is
    // followed separately.
    motionController_ = Gtk::EventControllerMotion::create();
    motionController_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    auto follow =
        sigc::track_obj([this](double x, double y) { lastPointer_ = std::make_pair(x, y); }, *this);
    motionController_->signal_motion().connect(follow);
    motionController_->signal_enter().connect(follow);
    motionController_->signal_leave().connect(
        sigc::track_obj([this] { lastPointer_.reset(); }, *this));

    window.add_controller(wheelController_);
    window.add_controller(motionController_);
}

// The window may be going itself (it unroots its children while it is
// disposed): only its GObject is used, never a C++ wrapper of it.
void CmdNSScrollView::removeWheelMonitor() {
    if (GtkWidget* window = monitoredWindow()) {
        gtk_widget_remove_controller(window, GTK_EVENT_CONTROLLER(wheelController_->gobj()));
        gtk_widget_remove_controller(window, GTK_EVENT_CONTROLLER(motionController_->gobj()));
    }
    wheelController_.reset();
    motionController_.reset();
    lastPointer_.reset();
}

bool CmdNSScrollView::onScroll(double /*dx*/, double dy) {
    GtkWidget* window = monitoredWindow();
    if (!window)
        return false;
    auto event = wheelController_->get_current_event();
    if (!event || event->get_surface()->gobj() != gtk_native_get_surface(GTK_NATIVE(window)))
        return false;
    bool ctrl = (wheelController_->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) ==
                Gdk::ModifierType::CONTROL_MASK;
    double points = wheelDeltaToPoints(dy, wheelController_->get_unit());
    return handleWheel(points, ctrl, pointerInWindow());
}

// The event's own position when it has one, else the followed pointer.
std::optional<std::pair<double, double>> CmdNSScrollView::pointerInWindow() const {
    GtkWidget* window = monitoredWindow();
    auto event = window ? wheelController_->get_current_event() : nullptr;
    double x = NAN, y = NAN;
    if (event && event->get_position(x, y) && std::isfinite(x) && std::isfinite(y)) {
        double dx = 0, dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &dx, &dy);
        return std::make_pair(x - dx, y - dy);
    }
    return lastPointer_;
}

bool CmdNSScrollView::handleWheel(double points, bool ctrl,
                                  std::optional<std::pair<double, double>> pointer) {
    if (ctrl) {
        scrollRowsBy(points);
        return true;
    }
    if (!pointer)
        return false;
    auto* root = dynamic_cast<Gtk::Widget*>(get_root());
    Gtk::Widget* hit = root ? root->pick(pointer->first, pointer->second) : nullptr;
    if (overScrollbar(hit))
        return true; // the scrollbar is part of the container: no plain-wheel scrolling
    Gtk::Widget* terminal = terminalUnder(hit);
    if (!terminal)
        return false;
    if (points == 0)
        return true;
    auto session = TerminalViewRegistry::shared().tmuxSession(terminal);
    if (!session)
        return false; // the terminal scrolls its own scrollback
    tmuxSteps_.push(tmuxScrollCommand(*session, tmuxScrollStep(points)));
    return true;
}

void CmdNSScrollView::scrollRowsBy(double points) {
    auto adjustment = get_vadjustment();
    double largest = std::max(0.0, adjustment->get_upper() - adjustment->get_page_size());
    double target = std::max(0.0, adjustment->get_value() - points);
    adjustment->set_value(std::min(largest, target));
}

// Whether the picked widget is the vertical scrollbar or lies inside it.
bool CmdNSScrollView::overScrollbar(Gtk::Widget* hit) {
    Gtk::Widget* scrollbar = get_vscrollbar();
    return hit && scrollbar && (hit == scrollbar || hit->is_ancestor(*scrollbar));
}

// The terminal view at or above the picked widget, when it lies among the rows.
Gtk::Widget* CmdNSScrollView::terminalUnder(Gtk::Widget* hit) {
    Gtk::Widget* document = get_child();
    if (!document)
        return nullptr;
    for (Gtk::Widget* widget = hit; widget; widget = widget->get_parent()) {
        if (widget == document)
            return nullptr;
        if (VTE_IS_TERMINAL(widget->gobj()))
            return widget->is_ancestor(*document) ? widget : nullptr;
    }
    return nullptr;
}

} // namespace wm

#include "CmdScrollView.hpp"

#include "DetachedThread.hpp"
#include "TerminalViewRegistry.hpp"
#include "TmuxManager.hpp"

#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/native.h>
#include <gtkmm/scrollbar.h>
#include <gtkmm/window.h>
#include <vte/vte.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace wm {

namespace {

// One copy-mode line per 16 points of wheel travel.
constexpr double kLinesPerPoint = 0.0625;

/*
 * tmux commands of wheel steps, run by one worker thread at a time in the
 * order the events came (a later step never overtakes an earlier one). The
 * mutex guards the queue and the flag only; it is never held while tmux runs.
 * The worker ends when the queue is empty; the next step starts another.
 */
struct ScrollQueue {
    std::mutex mutex;
    std::deque<std::vector<std::string>> commands;
    bool draining = false;
};

// Never destroyed: a worker may still run while the process exits.
ScrollQueue& scrollQueue() {
    static auto* queue = new ScrollQueue;
    return *queue;
}

void drainScrollQueue() {
    ScrollQueue& queue = scrollQueue();
    for (;;) {
        std::vector<std::string> arguments;
        {
            std::lock_guard lock(queue.mutex);
            if (queue.commands.empty()) {
                queue.draining = false;
                return;
            }
            arguments = std::move(queue.commands.front());
            queue.commands.pop_front();
        }
        TmuxManager::run(arguments);
    }
}

} // namespace

double wheelDeltaToPoints(double gtkDeltaY, Gdk::ScrollUnit unit) {
    double steps = unit == Gdk::ScrollUnit::SURFACE ? gtkDeltaY : gtkDeltaY * kPointsPerWheelStep;
    return -steps;
}

TmuxScrollStep tmuxScrollStep(double points) {
    int lines = std::max(1, static_cast<int>(std::fabs(points) * kLinesPerPoint));
    return {lines, points > 0 ? "scroll-up" : "scroll-down"};
}

void scrollTmuxHistory(const std::string& session, TmuxScrollStep step) {
    // One tmux run per step: enter copy mode, then move the lines at once.
    const std::string pane = TmuxManager::paneTarget(session);
    std::vector<std::string> arguments{"copy-mode",   "-t", pane, ";",  "send-keys",
                                       "-t",          pane, "-X", "-N", std::to_string(step.lines),
                                       step.direction};
    ScrollQueue& queue = scrollQueue();
    {
        std::lock_guard lock(queue.mutex);
        queue.commands.push_back(std::move(arguments));
        if (queue.draining)
            return;
        queue.draining = true;
    }
    if (!startDetached(drainScrollQueue)) {
        // No thread to spare: the step is dropped, the next one tries again.
        std::lock_guard lock(queue.mutex);
        queue.commands.clear();
        queue.draining = false;
    }
}

CmdNSScrollView::CmdNSScrollView() : self_(std::make_shared<CmdNSScrollView*>(this)) {
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    set_has_frame(false);
    set_kinetic_scrolling(false);
    add_css_class("wm-rows-scroller");
    disableOwnWheelScrolling();
}

CmdNSScrollView::~CmdNSScrollView() {
    *self_ = nullptr;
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

void CmdNSScrollView::installWheelMonitor(Gtk::Window& window) {
    if (monitorWindow_ == &window)
        return;
    removeWheelMonitor();
    std::weak_ptr<CmdNSScrollView*> weak = self_;

    wheelController_ = Gtk::EventControllerScroll::create();
    wheelController_->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES);
    wheelController_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    wheelController_->signal_scroll().connect(
        [weak](double dx, double dy) {
            auto self = weak.lock();
            return self && *self && (*self)->onScroll(dx, dy);
        },
        false);

    // Scroll events carry no usable position on X11, so the pointer is
    // followed separately.
    motionController_ = Gtk::EventControllerMotion::create();
    motionController_->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    auto follow = [weak](double x, double y) {
        if (auto self = weak.lock(); self && *self)
            (*self)->lastPointer_ = std::make_pair(x, y);
    };
    motionController_->signal_motion().connect(follow);
    motionController_->signal_enter().connect(follow);
    motionController_->signal_leave().connect([weak] {
        if (auto self = weak.lock(); self && *self)
            (*self)->lastPointer_.reset();
    });

    window.add_controller(wheelController_);
    window.add_controller(motionController_);
    monitorWindow_ = &window;
    g_object_add_weak_pointer(G_OBJECT(window.gobj()),
                              reinterpret_cast<gpointer*>(&monitorWindow_));
}

void CmdNSScrollView::removeWheelMonitor() {
    if (monitorWindow_) {
        g_object_remove_weak_pointer(G_OBJECT(monitorWindow_->gobj()),
                                     reinterpret_cast<gpointer*>(&monitorWindow_));
        monitorWindow_->remove_controller(wheelController_);
        monitorWindow_->remove_controller(motionController_);
        monitorWindow_ = nullptr;
    }
    wheelController_.reset();
    motionController_.reset();
    lastPointer_.reset();
}

bool CmdNSScrollView::onScroll(double /*dx*/, double dy) {
    if (!monitorWindow_ || !wheelController_)
        return false;
    auto event = wheelController_->get_current_event();
    if (!event || event->get_surface() != monitorWindow_->get_surface())
        return false;
    bool ctrl = (wheelController_->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) ==
                Gdk::ModifierType::CONTROL_MASK;
    double points = wheelDeltaToPoints(dy, wheelController_->get_unit());
    return handleWheel(points, ctrl, pointerInWindow());
}

// The event's own position when it has one, else the followed pointer.
std::optional<std::pair<double, double>> CmdNSScrollView::pointerInWindow() const {
    auto event = wheelController_ ? wheelController_->get_current_event() : nullptr;
    double x = NAN, y = NAN;
    if (event && event->get_position(x, y) && std::isfinite(x) && std::isfinite(y)) {
        double dx = 0, dy = 0;
        monitorWindow_->get_surface_transform(dx, dy);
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
    scrollTmuxHistory(*session, tmuxScrollStep(points));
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

// The scroll container that holds every row. Focusing a cell scrolls its row
// into view inside it.
//
// Wheel rules, for every wheel event of the window it lives in:
//  - Ctrl held (other modifiers ignored): the rows scroll, wherever the
//    pointer is;
//  - over a terminal cell running in tmux: the pane scrolls through its copy
//    mode (tmux runs on the view's own worker thread, one step after the
//    other);
//  - over a terminal cell running a plain shell: the terminal scrolls its own
//    scrollback;
//  - anywhere else the event goes to the widget under the pointer (a notes
//    cell scrolls its text); the plain wheel never scrolls the rows.
#pragma once

#include "TmuxScrollQueue.hpp"

#include <gdkmm/enums.h>
#include <gtkmm/scrolledwindow.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class EventControllerMotion;
class EventControllerScroll;
class Window;
} // namespace Gtk

namespace wm {

// Scrolling distances in points (16 points make one text line). GTK reports
// wheel steps (one per notch; fractions from smooth wheels) or surface pixels
// (touchpads), positive toward the bottom; points are positive toward the top.
inline constexpr double kPointsPerWheelStep = 48.0;
double wheelDeltaToPoints(double gtkDeltaY, Gdk::ScrollUnit unit);

// One wheel event over a tmux terminal: how many copy-mode lines and which way.
struct TmuxScrollStep {
    int lines;
    const char* direction; // "scroll-up" or "scroll-down"
};
TmuxScrollStep tmuxScrollStep(double points);

// The one tmux command of a step: "copy-mode -t <pane>", then the step's
// "send-keys -X -N <lines> <direction>" for the same pane.
std::vector<std::string> tmuxScrollCommand(const std::string& session, TmuxScrollStep step);

class CmdNSScrollView : public Gtk::ScrolledWindow {
  public:
    CmdNSScrollView();
    ~CmdNSScrollView() override;

    // Watches the wheel of `window` (capture phase). Done by itself when the
    // view is placed in a window; calling it again does nothing. The watch
    // ends when the view leaves the window or is destroyed.
    void installWheelMonitor(Gtk::Window& window);
    bool wheelMonitorInstalled() const;

    // The wheel rule itself, for one event: `points` is the vertical delta in
    // points, `ctrl` whether Ctrl is held, (x, y) the pointer in the window's
    // coordinates (nullopt when unknown). True when the event is consumed.
    bool handleWheel(double points, bool ctrl, std::optional<std::pair<double, double>> pointer);

    // Ctrl+wheel: moves the rows by `points` (positive toward the top),
    // clamped to the content.
    void scrollRowsBy(double points);

  protected:
    void root_vfunc() override;
    void unroot_vfunc() override;

  private:
    void disableOwnWheelScrolling();
    GtkWidget* monitoredWindow() const;
    void removeWheelMonitor();
    bool onScroll(double dx, double dy);
    std::optional<std::pair<double, double>> pointerInWindow() const;
    // Both take the widget picked at the pointer (once per wheel event).
    bool overScrollbar(Gtk::Widget* hit);
    Gtk::Widget* terminalUnder(Gtk::Widget* hit);

    // Added to the window while the view is in it; the window holds them.
    Glib::RefPtr<Gtk::EventControllerScroll> wheelController_;
    Glib::RefPtr<Gtk::EventControllerMotion> motionController_;
    std::optional<std::pair<double, double>> lastPointer_;
    // Over a tmux terminal, the wheel's steps (tmux runs off the main thread).
    TmuxScrollQueue tmuxSteps_;
};

// The name the main window uses for the container.
using CmdScrollView = CmdNSScrollView;

} // namespace wm

// One line across the top of the main window that says what the person must
// know and cannot see anywhere else: that the workspace is not being saved,
// or that the command-line client cannot reach the window, each with its
// reason. Shown while the store reports a problem, hidden once it is
// resolved.
#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

namespace wm {

class PanelStore;

class NoticeBar : public Gtk::Box {
  public:
    explicit NoticeBar(PanelStore& store);
    ~NoticeBar() override;

    // The line for the two problems (either may be empty); empty when both
    // are.
    static std::string textFor(const std::string& saveProblem, const std::string& serverProblem);

    // What the bar says now (empty while hidden).
    std::string text() const;

  private:
    void show(const std::string& saveProblem, const std::string& serverProblem);

    Gtk::Label label_;
    std::string saveProblem_, serverProblem_;
    std::vector<sigc::connection> connections_;
};

} // namespace wm

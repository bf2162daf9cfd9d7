#include "NoticeBar.hpp"

#include "PanelStore.hpp"

#include <pangomm/layout.h>

#include <iostream>

namespace wm {

NoticeBar::NoticeBar(PanelStore& store) : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    add_css_class("wm-notice");
    label_.add_css_class("wm-notice-text");
    label_.set_xalign(0);
    label_.set_hexpand(true);
    label_.set_ellipsize(Pango::EllipsizeMode::END);
    label_.set_single_line_mode(true);
    append(label_);
    set_visible(false);
    // Each property hands over its value before storing it: the other one
    // is read from what this bar last heard, never from the store.
    connections_.push_back(store.saveProblem.subscribe(
        [this](const std::string& problem) { show(problem, serverProblem_); }));
    connections_.push_back(store.serverProblem.subscribe(
        [this](const std::string& problem) { show(saveProblem_, problem); }));
}

NoticeBar::~NoticeBar() {
    for (auto& connection : connections_)
        connection.disconnect();
}

std::string NoticeBar::textFor(const std::string& saveProblem, const std::string& serverProblem) {
    std::string text;
    if (!saveProblem.empty())
        text = "The workspace is not being saved: " + saveProblem;
    if (!serverProblem.empty())
        text += (text.empty() ? "" : "   \u00B7   ") +
                std::string("wend-moor cannot reach this window: ") + serverProblem;
    return text;
}

std::string NoticeBar::text() const {
    return get_visible() ? std::string(label_.get_text()) : std::string();
}

void NoticeBar::show(const std::string& saveProblem, const std::string& serverProblem) {
    saveProblem_ = saveProblem;
    serverProblem_ = serverProblem;
    std::string text = textFor(saveProblem, serverProblem);
    // Said on standard output too, for a start from a terminal.
    if (!text.empty() && text != label_.get_text().raw())
        std::cout << "[WendMoor] " << text << std::endl;
    label_.set_text(text);
    // The whole text, however narrow the window.
    label_.set_tooltip_text(text);
    set_visible(!text.empty());
}

} // namespace wm

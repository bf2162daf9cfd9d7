// GTK for window tests: initialised once per process (skipped without a
// display), the pending main-loop tasks run, and a window of tall rows inside
// the scroll container.
#pragma once

#include "CmdScrollView.hpp"
#include "TestSupport.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace wm::test {

class GtkTest : public ::testing::Test {
  protected:
    void SetUp() override { WM_REQUIRE_DISPLAY(gtkAvailable()); }
};

// Runs every pending main-loop task (several rounds, so tasks queued by
// tasks run too).
inline void pumpPending() {
    for (int round = 0; round < 5; ++round) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
}

constexpr int kRowCount = 30;
constexpr int kRowHeight = 150;

// A small window whose scroll container holds many tall rows; row i is a box
// the test can fill.
struct RowsWindow {
    Gtk::Window window;
    Gtk::Box outer{Gtk::Orientation::VERTICAL};
    CmdNSScrollView scroller;
    Gtk::Box document{Gtk::Orientation::VERTICAL};
    std::vector<Gtk::Box*> rows;

    RowsWindow() {
        window.set_default_size(400, 300);
        scroller.set_vexpand(true);
        for (int i = 0; i < kRowCount; ++i)
            addRow();
        scroller.set_child(document);
        outer.append(scroller);
        window.set_child(outer);
    }
    ~RowsWindow() { window.hide(); }

    Gtk::Box& addRow() {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        row->set_size_request(-1, kRowHeight);
        row->append(*Gtk::make_managed<Gtk::Button>("row"));
        document.append(*row);
        rows.push_back(row);
        return *row;
    }

    // Shows the window and waits until the rows are laid out.
    bool showAndLayOut() {
        window.present();
        auto adjustment = scroller.get_vadjustment();
        return runUntil([&] {
            return adjustment->get_page_size() > 0 &&
                   adjustment->get_upper() >= kRowCount * kRowHeight;
        });
    }

    double scrollValue() const { return scroller.get_vadjustment()->get_value(); }
    double pageSize() const { return scroller.get_vadjustment()->get_page_size(); }

    // The row's top and height in the document's coordinates.
    std::pair<double, double> rowSpan(Gtk::Widget& row) {
        graphene_rect_t bounds{};
        if (!gtk_widget_compute_bounds(row.gobj(), GTK_WIDGET(document.gobj()), &bounds))
            return {0, 0};
        return {bounds.origin.y, bounds.size.height};
    }

    // The row's top lies at least the margin below the visible top and its
    // bottom is visible.
    bool rowShownWithMargin(Gtk::Widget& row) {
        auto [top, height] = rowSpan(row);
        return height > 0 && top - scrollValue() >= 12 - 0.5 &&
               top + height <= scrollValue() + pageSize() + 0.5;
    }
};

} // namespace wm::test

// The scroll container that holds every row. Focusing a cell scrolls its row
// into view inside it.
#pragma once

#include <gtkmm/scrolledwindow.h>

namespace wm {

class CmdNSScrollView : public Gtk::ScrolledWindow {
public:
    CmdNSScrollView();
};

} // namespace wm

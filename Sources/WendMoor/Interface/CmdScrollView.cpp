#include "CmdScrollView.hpp"

namespace wm {

CmdNSScrollView::CmdNSScrollView() {
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
}

} // namespace wm

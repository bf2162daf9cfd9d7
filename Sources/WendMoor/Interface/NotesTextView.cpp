#include "NotesTextView.hpp"

namespace wm {

NotesTextView::NotesTextView() = default;

} // namespace wm

#include "CellView.hpp"

#include "FontFollower.hpp"
#include "MarkdownNotesView.hpp"
#include "PanelStore.hpp"
#include "TerminalWrapper.hpp"

namespace wm {

CellView::CellView(PanelStore& store, CellRef cell, const TerminalHostOptions& terminalOptions)
    : store_(store), cell_(std::move(cell)) {
    add_css_class("wm-cell");
    set_overflow(Gtk::Overflow::HIDDEN);
    if (cell_->type == CellType::terminal)
        hostTerminal(terminalOptions);
    else
        hostNotes();
    ring_ = Gtk::make_managed<Gtk::Box>();
    ring_->add_css_class("wm-focus-ring");
    ring_->set_can_target(false);
    ring_->set_can_focus(false);
    ring_->set_visible(false);
    add_overlay(*ring_);
}

CellView::~CellView() {
    font_.reset();
    // The terminal's view is held by its host, not by this cell: take it out
    // (unless GTK, destroying this overlay, has done so already), then tear
    // the host down, which ends the tmux client before the view may go.
    if (gobj())
        unset_child();
    terminal_.reset();
}

void CellView::setFocused(bool focused) {
    ring_->set_visible(focused);
}

void CellView::hostTerminal(const TerminalHostOptions& options) {
    terminal_ = std::make_unique<TerminalWrapper>(cell_, store_.fontName.get(),
                                                  store_.fontSize.get(), options);
    std::weak_ptr<CellModel> weak = cell_;
    terminal_->onExit = [weak](int) {
        if (auto cell = weak.lock())
            cell->isRunning.set(false);
    };
    terminal_->onDirectoryChange = [weak](const std::string& directory) {
        if (auto cell = weak.lock())
            cell->cwd.set(directory);
    };
    set_child(terminal_->widget());
    followFont();
}

void CellView::hostNotes() {
    set_child(*Gtk::make_managed<MarkdownNotesView>(store_, cell_));
}

// Every terminal follows the store's font; the wrapper was made with the
// current one.
void CellView::followFont() {
    font_ = std::make_unique<FontFollower>(store_, [this](const std::string& name, double size) {
        if (terminal_)
            terminal_->setFont(name, size);
    });
}

} // namespace wm

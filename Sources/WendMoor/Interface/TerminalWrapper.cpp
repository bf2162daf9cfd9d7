#include "TerminalWrapper.hpp"

#include "TerminalCellHost.hpp"

namespace wm {

TerminalWrapper::TerminalWrapper(CellRef cell, const std::string& fontName, double fontSize)
    : host_(TerminalCellHost::create(cell->id, cell->cwd.get(), fontName, fontSize)) {
    // The callbacks are read when they fire, so they may be set after this.
    host_->onExit = [this](int code) {
        if (onExit)
            onExit(code);
    };
    host_->onDirectoryChange = [this](const std::string& path) {
        if (onDirectoryChange)
            onDirectoryChange(path);
    };
}

TerminalWrapper::~TerminalWrapper() { host_->tearDown(); }

Gtk::Widget& TerminalWrapper::widget() { return host_->widget(); }

void TerminalWrapper::setFont(const std::string& fontName, double fontSize) {
    host_->setFont(fontName, fontSize);
}

TerminalCellHost& TerminalWrapper::host() { return *host_; }

} // namespace wm

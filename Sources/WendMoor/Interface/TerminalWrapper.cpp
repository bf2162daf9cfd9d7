#include "TerminalWrapper.hpp"

#include "TerminalCellHost.hpp"

namespace wm {

struct TerminalWrapper::Impl {
    std::shared_ptr<TerminalCellHost> host;
};

TerminalWrapper::TerminalWrapper(CellRef cell, const std::string& fontName, double fontSize)
    : impl_(std::make_unique<Impl>()) {
    impl_->host = TerminalCellHost::create(cell->id, cell->cwd.get(), fontName, fontSize);
    // The callbacks are read when they fire, so they may be set after this.
    impl_->host->onExit = [this](int code) {
        if (onExit)
            onExit(code);
    };
    impl_->host->onDirectoryChange = [this](const std::string& path) {
        if (onDirectoryChange)
            onDirectoryChange(path);
    };
}

TerminalWrapper::~TerminalWrapper() { impl_->host->tearDown(); }

Gtk::Widget& TerminalWrapper::widget() { return impl_->host->widget(); }

void TerminalWrapper::setFont(const std::string& fontName, double fontSize) {
    impl_->host->setFont(fontName, fontSize);
}

TerminalCellHost& TerminalWrapper::host() { return *impl_->host; }

} // namespace wm

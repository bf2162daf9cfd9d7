#include "TerminalWrapper.hpp"

#include "TerminalCellHost.hpp"

namespace wm {

TerminalWrapper::TerminalWrapper(CellRef cell, const std::string& fontName, double fontSize,
                                 const TerminalHostOptions& options)
    : cell_(std::move(cell)),
      host_(TerminalCellHost::create(cell_->id, cell_->cwd.get(), fontName, fontSize, options)) {
    // Requests to the cell wait for its session until the child has shown
    // itself, or has ended.
    cell_->startingSession = true;
    host_->onStarted = [this] { cell_->startingSession = false; };
    host_->onRestarting = [this] { cell_->startingSession = true; };
    // The callbacks are read when they fire, so they may be set after this.
    host_->onExit = [this](int code) {
        cell_->startingSession = false;
        if (onExit)
            onExit(code);
    };
    host_->onDirectoryChange = [this](const std::string& path) {
        if (onDirectoryChange)
            onDirectoryChange(path);
    };
    // Told before the new value is stored; `cwd` is final by then.
    folderWatch_ = cell_->awaitingFolder.subscribe([this](bool awaiting) {
        if (awaiting)
            host_->holdStart();
        else
            host_->startIn(cell_->cwd.get());
    });
}

TerminalWrapper::~TerminalWrapper() {
    folderWatch_.disconnect();
    cell_->startingSession = false;
    host_->tearDown(cell_->closed ? TerminalClientEnder::Session::kill
                                  : TerminalClientEnder::Session::keep);
}

Gtk::Widget& TerminalWrapper::widget() {
    return host_->widget();
}

void TerminalWrapper::setFont(const std::string& fontName, double fontSize) {
    host_->setFont(fontName, fontSize);
}

TerminalCellHost& TerminalWrapper::host() {
    return *host_;
}

} // namespace wm

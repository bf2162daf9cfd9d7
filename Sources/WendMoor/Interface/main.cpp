// The windowed application `wendmoor`.
#include "AllocatorSettings.hpp"
#include "AppOptions.hpp"
#include "InstanceLock.hpp"
#include "QuitSignals.hpp"
#include "TerminalClientEnder.hpp"
#include "WendMoorApp.hpp"

#include <StandardStreams.hpp>

#include <chrono>
#include <iostream>

namespace {

// How long the end of the process waits for the terminals' tmux clients. It
// covers a stalled server (requests to tmux given up after 5 s, then both
// signals); with the store's bounded end before it, a quit takes at most
// about 12 s, and well under a second with tmux healthy.
constexpr std::chrono::seconds kClientExitWait{9};

} // namespace

int main(int argc, char* argv[]) {
    wm::AllocatorSettings::apply();
    wm::QuitSignals::install();
    wm::openNullOnClosedStandardStreams();
    // One running application per home folder. A second launch ends here,
    // before it touches the first one's tmux sessions, socket or state file.
    auto lock = wm::InstanceLock::acquire();
    if (lock.state() == wm::InstanceLock::State::heldByOther) {
        std::cerr << lock.runningMessage() << std::endl;
        return 1;
    }
    std::vector<std::string> warnings;
    auto options = wm::AppOptions::fromEnvironment(warnings);
    for (const auto& warning : warnings)
        std::cout << "[WendMoor] " << warning << std::endl;
    if (lock.state() == wm::InstanceLock::State::unavailable) {
        // Another instance may be running: its new sessions are not ours to end.
        std::cout << "[WendMoor] cannot make sure no other WendMoor runs here (" << lock.error()
                  << "); sessions of cells no longer in the workspace are left running"
                  << std::endl;
        options.store.cleanUpOrphans = false;
    }
    int status = wm::WendMoorApp::create(options)->run(argc, argv);
    wm::QuitSignals::remove();
    // The window and its terminals are gone; their tmux clients may still be
    // on their way out, and each must exit before its terminal is closed,
    // which the end of this process does.
    wm::TerminalClientEnder::awaitAll(kClientExitWait);
    return status;
}

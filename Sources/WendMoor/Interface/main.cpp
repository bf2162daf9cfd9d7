// The windowed application `wendmoor`.
#include "TerminalClientEnder.hpp"
#include "WendMoorApp.hpp"

#include <StandardStreams.hpp>

#include <chrono>

namespace {

// How long the end of the process waits for the terminals' tmux clients. It
// covers a stalled server (requests to tmux given up after 5 s, then both
// signals); with the store's bounded end before it, a quit takes at most
// about 12 s, and well under a second with tmux healthy.
constexpr std::chrono::seconds kClientExitWait{9};

} // namespace

int main(int argc, char* argv[]) {
    wm::openNullOnClosedStandardStreams();
    int status = wm::WendMoorApp::create()->run(argc, argv);
    // The window and its terminals are gone; their tmux clients may still be
    // on their way out, and each must exit before its terminal is closed,
    // which the end of this process does.
    wm::TerminalClientEnder::awaitAll(kClientExitWait);
    return status;
}

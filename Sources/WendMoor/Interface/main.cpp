// The windowed application `wendmoor`.
#include "AllocatorSettings.hpp"
#include "TerminalClientEnder.hpp"
#include "WendMoorApp.hpp"

#include <StandardStreams.hpp>

#include <chrono>

int main(int argc, char* argv[]) {
    wm::AllocatorSettings::apply();
    wm::openNullOnClosedStandardStreams();
    int status = wm::WendMoorApp::create()->run(argc, argv);
    // The window and its terminals are gone; their tmux clients may still be
    // on their way out, and each must exit before its terminal is closed,
    // which the end of this process does.
    wm::TerminalClientEnder::awaitAll(std::chrono::seconds(30));
    return status;
}

// The windowed application `wendmoor`.
#include "WendMoorApp.hpp"

#include <StandardStreams.hpp>

int main(int argc, char* argv[]) {
    wm::openNullOnClosedStandardStreams();
    return wm::WendMoorApp::create()->run(argc, argv);
}

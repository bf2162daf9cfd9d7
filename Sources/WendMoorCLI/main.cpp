/*
 * Calls openNullOnClosedStandardStreams first; clientMain's return value becomes the exit status.
 */
#include "ClientMain.hpp"
#include "StandardStreams.hpp"

int main(int argc, char** argv) {
    wm::openNullOnClosedStandardStreams();
    return wm::clientMain(argc, argv);
}

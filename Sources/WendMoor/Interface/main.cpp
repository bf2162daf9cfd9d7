// The windowed application `wendmoor`.
#include "WendMoorApp.hpp"

int main(int argc, char* argv[]) {
    return wm::WendMoorApp::create()->run(argc, argv);
}

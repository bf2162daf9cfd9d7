#include "ClientMain.hpp"

int main(int argc, char** argv) { return wm::clientMain(argc, argv); }

#include "ClientMain.hpp"

#include <cstdio>

namespace wm {
int clientMain(int, char**) {
    std::puts("wend-moor " WENDMOOR_VERSION);
    return 0;
}
} // namespace wm

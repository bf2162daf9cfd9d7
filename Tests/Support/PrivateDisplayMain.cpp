// The main of window test binaries whose tests may ask for a private display.
#include "PrivateDisplay.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!testing::GTEST_FLAG(list_tests))
        wm::test::startPrivateDisplayIfAsked();
    int status = RUN_ALL_TESTS();
    wm::test::stopPrivateDisplay();
    return status;
}

// Opens the display once for every window test; without one the tests skip.
// With WM_TEST_OWN_DISPLAY set (the tests that move the pointer and type),
// the process first starts an X server of its own, so windows of tests
// running in parallel can never sit under the pointer.
#include "InterfaceTestSupport.hpp"
#include "PrivateDisplay.hpp"
#include "WindowTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    setenv("GTK_A11Y", "none", 0);
    setenv("GSK_RENDERER", "cairo", 0);
    setenv("GDK_BACKEND", "x11", 0);
    setenv("GSETTINGS_BACKEND", "memory", 0);
    bool listing = testing::GTEST_FLAG(list_tests);
    if (!listing)
        wm::test::startPrivateDisplayIfAsked();
    if (!listing && std::getenv("DISPLAY") && wm::test::gtkAvailable())
        wm::test::setHasDisplay(true);
    int status = RUN_ALL_TESTS();
    wm::test::stopPrivateDisplay();
    return status;
}

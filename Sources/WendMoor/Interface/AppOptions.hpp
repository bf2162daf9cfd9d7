// The application's settings for one run, filled in main before anything
// starts and handed to the application, which hands them on.
#pragma once

#include "PanelStore.hpp"

#include <string>
#include <vector>

namespace wm {

struct AppOptions {
    // The store's quiet periods and limits.
    PanelStoreOptions store;

    // The production settings, changed by what the environment gives:
    // WENDMOOR_AUTOSAVE_MS, the autosave's quiet period in milliseconds
    // (1 to 600000; tests shorten it). Each variable read is removed from the
    // environment, so the shells of the cells do not inherit it. What cannot
    // be used is said in `warnings` and left at its default.
    static AppOptions fromEnvironment(std::vector<std::string>& warnings);
};

} // namespace wm

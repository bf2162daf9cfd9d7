// SIGTERM, SIGINT and SIGHUP quit the application through its main loop, so
// the final save and the rest of the shut-down run. They are caught from the
// first line of main(): one that comes while the application is still
// starting is handled as soon as its main loop runs, and ends it then.
#pragma once

namespace wm::QuitSignals {

// Catches the three signals; each asks the running application to quit.
// The first line of main(), before anything that can take time.
void install();

// Gives the three signals back their default action, once the application
// has ended.
void remove();

} // namespace wm::QuitSignals

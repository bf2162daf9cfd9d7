// The standard descriptors of both programs.
#pragma once

namespace wm {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no socket or file opened later takes its number (a reply written to
// standard output would otherwise go into that socket). Call first in main.
void openNullOnClosedStandardStreams();

} // namespace wm

// Whether the program can open a window at all, asked before anything is
// built: without an X server the window toolkit aborts the program.
#pragma once

namespace tulvane {

// True when a window can be asked for: the DISPLAY environment variable is set,
// not empty, and, for a local display (":N", ":N.S", "unix:N"), its X server
// accepts a connection on its socket. (Without one the window toolkit aborts
// the program.) Displays over the network are taken as they are.
bool displayAvailable();

}  // namespace tulvane

// The program as main() runs it, on an application object the caller made: the message pump
// of the session layer, the main window, the event loop.  Kept out of main() so that a test
// runs the whole program in its own process, its seams faked.
#pragma once

class QApplication;

namespace vel {

// Runs Velbrook until its main window has closed.  The exit status: 0, or 1 when the window
// could not set itself up (a table that cannot be opened or created).
int RunVelbrook(QApplication& app, bool minimized);

}  // namespace vel

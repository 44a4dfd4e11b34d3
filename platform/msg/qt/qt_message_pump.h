// Runs the message windows of the user-interface thread on the Qt event loop, and
// installs the program's yield hook (platform/core/yield.h).
//
// Call InstallQtMessagePump once on the user-interface thread after the QCoreApplication
// exists.  From then on every message sent or posted to that thread's windows is handled
// by the Qt event loop, and PumpOneMessage handles pending events once and answers -1003
// once the application is quitting (the quit request stays for the real loop to see).
// It also lets serial-port waits keep answering sent messages (port_wait.h).  The yield
// hook is the user-interface thread's own: long work on any other thread pumps nothing, so
// Qt's events are never handled off that thread.  Remove it on the same thread.
#pragma once

namespace vel {

void InstallQtMessagePump();
// Undoes it (before the application object goes away).
void RemoveQtMessagePump();
// True once a quit of the application was requested.
bool QtQuitRequested();

}  // namespace vel

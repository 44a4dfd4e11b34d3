// Lets a thread that waits for a serial port's notification in flight (suspending
// dispatching, closing the port) keep answering messages sent to its windows, since that
// notification may be sending to it.  InstallQtMessagePump calls it; worker programs and
// tests call it once.
#pragma once

namespace vel {

void AnswerMessagesWhilePortsWait();

}  // namespace vel

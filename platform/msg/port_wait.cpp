/*
 * Registers ProcessSentMessages as the port wait hook, which leaves posted messages queued.
 */
#include "platform/msg/port_wait.h"

#include "platform/comm/posix_serial_port.h"
#include "platform/msg/message.h"

namespace vel {

void AnswerMessagesWhilePortsWait() {
  SetPortWaitHook([] { ProcessSentMessages(); });
}

}  // namespace vel

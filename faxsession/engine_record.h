// The common head of the engine records.  The sender record TFaxSender and the receiver record
// TFaxReceiver begin with these two fields, in this order; every engine operation takes the
// engine record as its first argument and reaches the session and the modem half through it.
#pragma once

namespace vel {

struct TFaxSession;
struct TFaxModemState;  // the modem half, faxsession/modem.h

struct TFaxEngine {
  TFaxSession* Session = nullptr;
  TFaxModemState* Modem = nullptr;
};

}  // namespace vel

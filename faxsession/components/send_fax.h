// TVelCustomSendFax and TVelSendFax: the component through which the program sends faxes.
//
// It owns one sender record (TFaxSender) for its whole life, maps its properties onto it and
// answers the engine's next-job requests (FireFaxNext): with an OnFaxNext handler, every
// request asks the handler, which ends the run by leaving the number empty; without one, the
// first request of each BeginTransmit hands out PhoneNumber, FaxFile and CoverFile and the
// next one ends the run.  A run that gets no job at all, or a job whose number holds no dial
// character, fails with -8081 ("No fax number to dial"): nothing sent is never success.
//
// Property writers change the record under the session's lock; inside an event the queries
// read the event's snapshot (abstract_fax.h).  User-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "faxsession/components/abstract_fax.h"

namespace vel {

struct TFaxSender;

// Next-job event: the handler fills in the number (empty: no further job), the fax file and
// the cover file (each at most 255 characters).
using TFaxNextEvent =
    std::function<void(QObject* CP, std::string& APhoneNumber, std::string& AFaxFile, std::string& ACoverFile)>;

// The tick count of a dial wait given in seconds, and back.  Waits that do not fit the
// 16-bit count the session keeps are clamped to its largest (read back as 3599 s).
std::uint32_t DialSecondsToTicks(std::uint32_t seconds) noexcept;
std::uint16_t DialTicksToSeconds(std::uint32_t ticks) noexcept;

class TVelCustomSendFax : public TVelAbstractFax, public TVelFaxLogPhoneSource {
 public:
  explicit TVelCustomSendFax(QObject* owner = nullptr, SerialPort* port = nullptr);
  ~TVelCustomSendFax() override;

  // ValidatePort, then the session (returns after the prepare step and the first step; the
  // session goes on on the port's dispatch thread and ends with the finish event).
  void BeginTransmit();

  // The next job (see the header comment).
  void FireFaxNext(QObject* CP, std::string& Number, std::string& FaxFile, std::string& CoverFile) override;
  TFaxNextEvent OnFaxNext;

  // The number the history log writes for the fax being sent.
  std::string LoggedPhoneNumber() const override { return PhoneNumber_; }

  // ---- properties ----
  bool BlindDial() const;
  void SetBlindDial(bool on);
  bool DetectBusy() const;
  void SetDetectBusy(bool on);
  bool ToneDial() const;
  void SetToneDial(bool on);
  std::string DialPrefix() const;
  void SetDialPrefix(std::string_view value);  // the first 40 characters
  std::uint16_t DialWait() const;               // seconds
  void SetDialWait(std::uint16_t seconds);
  std::uint16_t DialAttempts() const;  // 0: no limit
  void SetDialAttempts(std::uint16_t value);
  std::uint16_t DialRetryWait() const;  // seconds, at most 3599
  void SetDialRetryWait(std::uint16_t seconds);
  std::uint16_t MaxSendCount() const;
  void SetMaxSendCount(std::uint16_t value);
  std::uint16_t BufferMinimum() const;
  void SetBufferMinimum(std::uint16_t value);
  std::string HeaderLine() const;
  void SetHeaderLine(std::string_view value);
  const std::string& CoverFile() const noexcept { return CoverFile_; }
  void SetCoverFile(std::string_view value);
  const std::string& PhoneNumber() const noexcept { return PhoneNumber_; }
  void SetPhoneNumber(std::string_view value);
  bool SafeMode() const;
  void SetSafeMode(bool on);
  // The attempt being made (1 before the first dial, 2 during the first redial).
  std::uint16_t DialAttempt() const;
  std::string HeaderSender() const;
  void SetHeaderSender(std::string_view value);
  std::string HeaderRecipient() const;
  void SetHeaderRecipient(std::string_view value);
  std::string HeaderTitle() const;
  void SetHeaderTitle(std::string_view value);

  TFaxSender* Sender() const noexcept { return Sender_; }

 private:
  TFaxSender* Sender_ = nullptr;
  bool OneJobGiven_ = false;
  std::string CoverFile_;
  std::string PhoneNumber_;
};

// The published component.
class TVelSendFax : public TVelCustomSendFax {
 public:
  using TVelCustomSendFax::TVelCustomSendFax;
};

}  // namespace vel

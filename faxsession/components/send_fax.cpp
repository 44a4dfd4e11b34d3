/*
 * Puts a fax sender record behind a component, attached to the base class as kind 1, and supplies
 * the faxes to send. BeginTransmit starts a session, and FireFaxNext answers each request for a
 * job, either from the OnFaxNext handler or once from the component's own number, fax file and
 * cover file. The dialing, buffer and header properties live in the record, so their setters have
 * no effect without one, while number and cover file are kept in the component. Waits are given in
 * seconds but stored as ticks, with a conversion each way.
 */
#include "faxsession/components/send_fax.h"

#include <algorithm>

#include "faxsession/sender.h"
#include "platform/core/text.h"

namespace vel {
namespace {

constexpr std::size_t kFileChars = 255;
constexpr std::size_t kPrefixChars = 40;
// The largest count the 16-bit DialRetryWait field can hold.
constexpr std::uint32_t kMaxDialTicks = 0xFFFF;
// The last whole second whose ticks fit that field: 3599 s makes 65525 ticks, 3600 s already
// 65543.
constexpr std::uint16_t kMaxDialSeconds = 3599;

}  // namespace

// About 18.2 ticks a second, rounded down: 60 s gives 100500 / 92 = 1092 ticks. The product fits
// 32 bits up to 2564159 s, far above what the 16-bit setters pass.
std::uint32_t DialSecondsToTicks(std::uint32_t seconds) noexcept { return seconds * 1675u / 92u; }
// Adding 9 ticks, about half a second, makes up for the rounding down in DialSecondsToTicks, so
// whole seconds survive the round trip. 1092 ticks give 1101 * 92 / 1675 = 60; without the 9 the
// result would be 59.
std::uint16_t DialTicksToSeconds(std::uint32_t ticks) noexcept {
  return static_cast<std::uint16_t>((ticks + 9u) * 92u / 1675u);
}

// The window must exist before the record, which is given its handle, and the record before the
// setters, which skip a null Sender_. The wait defaults pass through the tick conversion, so 60 s
// is stored as 1092.
TVelCustomSendFax::TVelCustomSendFax(QObject* owner, SerialPort* port) : TVelAbstractFax(owner, port) {
  RegisterFaxWindowClass();
  CreateNotifyWindow();
  Check(CreateFaxSender(Sender_, "", 0, MessageWindowHandle()));
  AttachEngine(Sender_, 1, &PrepareSender, &SenderStateMachine);
  SetAbortNoConnect(false);
  SetExitOnError(false);
  SetSoftwareFlow(false);
  SetBlindDial(false);
  SetDetectBusy(true);
  SetToneDial(true);
  SetDialWait(60);
  SetDialAttempts(3);
  SetDialRetryWait(60);
  SetMaxSendCount(50);
  SetBufferMinimum(1000);
  SetSafeMode(true);
}

TVelCustomSendFax::~TVelCustomSendFax() {
  // The session has to end before the record is given up. The freeing callback works on its own
  // copy of the pointer, so clearing Sender_ below does not affect it.
  EndSessionBeforeFree();
  FreeRecordWhenIdle([r = Sender_]() mutable { FreeFaxSender(r); });
  Sender_ = nullptr;
}

void TVelCustomSendFax::BeginTransmit() {
  ValidatePort();
  // Lets the job held in the properties be handed out again in this session; without the reset a
  // second BeginTransmit without a handler would get only empty strings.
  OneJobGiven_ = false;
  if (Kind() == 1) LaunchSession();
}

// With a handler, each call asks it for a job. Without one, the first call of a session returns
// the properties and later calls return three empty strings, so the same fax is not offered twice.
void TVelCustomSendFax::FireFaxNext(QObject* CP, std::string& Number, std::string& FaxFile, std::string& CoverFile) {
  if (OnFaxNext) {
    // Cleared first, so a handler that sets nothing returns empty strings and not the previous
    // job.
    Number.clear();
    FaxFile.clear();
    CoverFile.clear();
    OnFaxNext(CP, Number, FaxFile, CoverFile);
    Number = std::string(CutTo(Number, kFileChars));
    FaxFile = std::string(CutTo(FaxFile, kFileChars));
    CoverFile = std::string(CutTo(CoverFile, kFileChars));
    // The answer is stored in the properties, so they describe the job just handed out. An empty
    // answer overwrites them too.
    PhoneNumber_ = Number;
    SetFaxFile(FaxFile);
    CoverFile_ = CoverFile;
  } else if (OneJobGiven_) {
    Number.clear();
    FaxFile.clear();
    CoverFile.clear();
  } else {
    OneJobGiven_ = true;
    Number = PhoneNumber_;
    // Qualified because the parameter FaxFile hides the member function of the same name.
    FaxFile = TVelCustomAbstractFax::FaxFile();
    CoverFile = CoverFile_;
  }
}

// ---- properties -----------------------------------------------------------------------------

bool TVelCustomSendFax::BlindDial() const {
  LiveAccess a(*this);
  return Sender_ && Sender_->Modem->BlindDial != 0;
}
void TVelCustomSendFax::SetBlindDial(bool on) {
  LiveAccess a(*this);
  // Set through ApplyBlindDial, as DetectBusy is through ApplyDetectBusy; ToneDial is written
  // straight into the modem record.
  if (Sender_) ApplyBlindDial(Sender_, on);
}
bool TVelCustomSendFax::DetectBusy() const {
  LiveAccess a(*this);
  return Sender_ && Sender_->Modem->DetectBusy != 0;
}
void TVelCustomSendFax::SetDetectBusy(bool on) {
  LiveAccess a(*this);
  if (Sender_) ApplyDetectBusy(Sender_, on);
}
bool TVelCustomSendFax::ToneDial() const {
  LiveAccess a(*this);
  return Sender_ && Sender_->Modem->ToneDial != 0;
}
void TVelCustomSendFax::SetToneDial(bool on) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Modem->ToneDial = on ? 1 : 0;
}
std::string TVelCustomSendFax::DialPrefix() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->Modem->DialPrefix.str() : std::string();
}
void TVelCustomSendFax::SetDialPrefix(std::string_view value) {
  LiveAccess a(*this);
  // The prefix is cut at 40 characters, the other texts at 255.
  if (Sender_) Sender_->Modem->DialPrefix = CutTo(value, kPrefixChars);
}
std::uint16_t TVelCustomSendFax::DialWait() const {
  LiveAccess a(*this);
  return Sender_ ? DialTicksToSeconds(Sender_->Modem->DialWait) : 0;
}
void TVelCustomSendFax::SetDialWait(std::uint16_t seconds) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Modem->DialWait = DialSecondsToTicks(seconds);
}
std::uint16_t TVelCustomSendFax::DialAttempts() const {
  // When there is an event notice, its value is returned and the live record is not consulted, so
  // a handler sees the figure that belongs to its event.
  if (const TFaxNotice* n = EventNotice()) return n->DialAttempts;
  LiveAccess a(*this);
  return Sender_ ? Sender_->Session->DialAttempts : 0;
}
void TVelCustomSendFax::SetDialAttempts(std::uint16_t value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Session->DialAttempts = value;
}
// A stored 65535 converts to 65544 * 92 / 1675 = 3600 s, which the limit brings down to 3599.
std::uint16_t TVelCustomSendFax::DialRetryWait() const {
  LiveAccess a(*this);
  // The longest count reads as the longest wait that fits it.
  return Sender_ ? std::min<std::uint16_t>(DialTicksToSeconds(Sender_->Session->DialRetryWait), kMaxDialSeconds) : 0;
}
// The minimum is taken on the 32-bit tick count, before the cast to 16 bits; casting first would
// already have lost the high bits.
void TVelCustomSendFax::SetDialRetryWait(std::uint16_t seconds) {
  LiveAccess a(*this);
  // 3600 s and more would wrap the 16-bit count (3600 s became 7 ticks): the longest wait.
  if (Sender_)
    Sender_->Session->DialRetryWait = static_cast<std::uint16_t>(std::min(DialSecondsToTicks(seconds), kMaxDialTicks));
}
std::uint16_t TVelCustomSendFax::MaxSendCount() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->MaxSendCount : 0;
}
void TVelCustomSendFax::SetMaxSendCount(std::uint16_t value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->MaxSendCount = value;
}
std::uint16_t TVelCustomSendFax::BufferMinimum() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->BufferMinimum : 0;
}
void TVelCustomSendFax::SetBufferMinimum(std::uint16_t value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->BufferMinimum = value;
}
std::string TVelCustomSendFax::HeaderLine() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->HeaderLine.str() : std::string();
}
void TVelCustomSendFax::SetHeaderLine(std::string_view value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->HeaderLine = CutTo(value, kFileChars);
}
// Cover file and phone number need no LiveAccess, as they are members of the component. Without a
// handler, a change made after the session's job was handed out has no effect until the next
// BeginTransmit.
void TVelCustomSendFax::SetCoverFile(std::string_view value) { CoverFile_ = std::string(CutTo(value, kFileChars)); }
void TVelCustomSendFax::SetPhoneNumber(std::string_view value) { PhoneNumber_ = std::string(CutTo(value, kFileChars)); }
bool TVelCustomSendFax::SafeMode() const { return Sender_ && Sender_->SafeMode; }
void TVelCustomSendFax::SetSafeMode(bool on) {
  if (Sender_) Sender_->SafeMode = on;
}
// Counts from 1: with two attempts made, the current one is the third. Without a record the answer
// is also 1.
std::uint16_t TVelCustomSendFax::DialAttempt() const {
  if (const TFaxNotice* n = EventNotice()) return static_cast<std::uint16_t>(n->DialAttemptsMade + 1);
  LiveAccess a(*this);
  return Sender_ ? static_cast<std::uint16_t>(Sender_->Session->DialAttemptsMade + 1) : 1;
}
std::string TVelCustomSendFax::HeaderSender() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->Session->HeaderSender.str() : std::string();
}
// Sender, recipient and title are kept in the session part of the record, while HeaderLine is kept
// in the sender record itself.
void TVelCustomSendFax::SetHeaderSender(std::string_view value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Session->HeaderSender = CutTo(value, kFileChars);
}
std::string TVelCustomSendFax::HeaderRecipient() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->Session->HeaderRecipient.str() : std::string();
}
void TVelCustomSendFax::SetHeaderRecipient(std::string_view value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Session->HeaderRecipient = CutTo(value, kFileChars);
}
std::string TVelCustomSendFax::HeaderTitle() const {
  LiveAccess a(*this);
  return Sender_ ? Sender_->Session->HeaderTitle.str() : std::string();
}
void TVelCustomSendFax::SetHeaderTitle(std::string_view value) {
  LiveAccess a(*this);
  if (Sender_) Sender_->Session->HeaderTitle = CutTo(value, kFileChars);
}

}  // namespace vel

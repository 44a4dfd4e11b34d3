/*
 * Puts a fax receiver record behind a component: the constructor creates the record, attaches it
 * to the base class with its prepare and state machine functions, and sets the defaults through
 * the component's own setters. BeginReceive starts a session, during which FireFaxAccept and
 * FireFaxName answer whether a call is taken and what its file is called. The properties have no
 * copy here; they read and write the record under a LiveAccess and fall back to zero, false or
 * empty text when there is no record.
 */
#include "faxsession/components/receive_fax.h"

#include <fcntl.h>
#include <unistd.h>

#include "faxsession/filenames.h"
#include "faxsession/receiver.h"
#include "platform/core/text.h"

namespace vel {
namespace {

constexpr std::size_t kNameChars = 255;

// The fixed name, when nothing of that name exists yet: created empty and exclusively, as the
// counter names are, so that the receiver fills it and never another call's file.
std::string TakeFixedName() {
  // O_CREAT with O_EXCL tests for the name and takes it in one step, so two callers cannot both
  // get it. An existing file, or even a dangling symbolic link, makes the open fail.
  const int fd = ::open(kFixedReceiveName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  // Any failure, not just an existing file, gives the empty name.
  if (fd < 0) return {};
  ::close(fd);
  return kFixedReceiveName;
}

}  // namespace

// The order matters: the record is given the handle of the notify window, so the window comes
// first, and the setters do nothing while Receiver_ is null, so they come after the record.
TVelCustomReceiveFax::TVelCustomReceiveFax(QObject* owner, SerialPort* port) : TVelAbstractFax(owner, port) {
  RegisterFaxWindowClass();
  CreateNotifyWindow();
  Check(CreateFaxReceiver(Receiver_, "", 0, MessageWindowHandle()));
  AttachEngine(Receiver_, 2, &PrepareReceiver, &ReceiverStateMachine);
  SetAbortNoConnect(false);
  SetExitOnError(false);
  SetSoftwareFlow(false);
  SetInitBaud(0);
  SetNormalBaud(0);
  SetFaxClass(fcDetect);
  SetAnswerOnRing(1);
  SetFaxAndData(false);
  SetOneFax(false);
  SetConstantStatus(false);
  ReceiveNaming = rnFaxCounter;
  SetDestinationDir("");
  SetFaxFileExt("APF");
}

TVelCustomReceiveFax::~TVelCustomReceiveFax() {
  EndSessionBeforeFree();
  // The callback holds its own copy of the pointer, so it does not depend on Receiver_, which is
  // cleared right after.
  FreeRecordWhenIdle([r = Receiver_]() mutable { FreeFaxReceiver(r); });
  Receiver_ = nullptr;
}

void TVelCustomReceiveFax::BeginReceive() {
  ValidatePort();
  // 2 is the kind given to AttachEngine in the constructor; with any other kind no session starts.
  if (Kind() == 2) LaunchSession();
}

// A handler that leaves Accept alone keeps the value the caller passed in.
void TVelCustomReceiveFax::FireFaxAccept(QObject* CP, bool& Accept) {
  if (OnFaxAccept)
    OnFaxAccept(CP, Accept);
  else
    Accept = true;
}

// A handler sees the caller's Name and may leave it as it is. Without one, Name is always
// replaced, and becomes empty when no file could be made.
void TVelCustomReceiveFax::FireFaxName(QObject* CP, std::string& Name) {
  if (OnFaxName) {
    OnFaxName(CP, Name);
  } else {
    std::string made;
    switch (ReceiveNaming) {
      case rnFaxCounter:
        MakeFaxCounterName(Engine(), made);
        break;
      case rnDateCounter:
        MakeDateCounterName(Engine(), made);
        break;
      default:
        made = TakeFixedName();
        break;
    }
    Name = made;
  }
  Name = std::string(CutTo(Name, kNameChars));
}

// ---- properties -----------------------------------------------------------------------------

std::uint16_t TVelCustomReceiveFax::AnswerOnRing() const {
  LiveAccess a(*this);
  // Only the low 16 bits are returned: a stored 65537 would read as 1.
  return Receiver_ ? static_cast<std::uint16_t>(Receiver_->Modem->AnswerOnRing & 0xFFFF) : 0;
}
void TVelCustomReceiveFax::SetAnswerOnRing(std::uint16_t rings) {
  LiveAccess a(*this);
  if (Receiver_) Receiver_->Modem->AnswerOnRing = rings;
}
bool TVelCustomReceiveFax::FaxAndData() const {
  LiveAccess a(*this);
  // The modem record holds this flag as the character '1' or '0', unlike OneFax and
  // ConstantStatus, which are numbers. Testing for nonzero would read '0' as on.
  return Receiver_ && Receiver_->Modem->FaxAndData == '1';
}
void TVelCustomReceiveFax::SetFaxAndData(bool on) {
  LiveAccess a(*this);
  if (Receiver_) Receiver_->Modem->FaxAndData = on ? '1' : '0';
}
bool TVelCustomReceiveFax::OneFax() const {
  LiveAccess a(*this);
  return Receiver_ && Receiver_->OneFax != 0;
}
void TVelCustomReceiveFax::SetOneFax(bool on) {
  LiveAccess a(*this);
  if (Receiver_) Receiver_->OneFax = on ? 1 : 0;
}
bool TVelCustomReceiveFax::ConstantStatus() const {
  LiveAccess a(*this);
  return Receiver_ && Receiver_->ConstantStatus != 0;
}
void TVelCustomReceiveFax::SetConstantStatus(bool on) {
  LiveAccess a(*this);
  if (Receiver_) Receiver_->ConstantStatus = on ? 1 : 0;
}
std::string TVelCustomReceiveFax::DestinationDir() const {
  LiveAccess a(*this);
  // The text is copied out while the LiveAccess still exists, so the caller holds no reference
  // into the record.
  return Receiver_ ? Receiver_->Session->DestinationDir.str() : std::string();
}
void TVelCustomReceiveFax::SetDestinationDir(std::string_view dir) {
  LiveAccess a(*this);
  if (Receiver_) Receiver_->Session->DestinationDir = CutTo(dir, kNameChars);
}

}  // namespace vel

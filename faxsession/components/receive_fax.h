// TVelCustomReceiveFax and TVelReceiveFax: the component through which the program receives
// faxes.  It owns one receiver record (TFaxReceiver) for its whole life and answers the
// receiver's two requests: whether a call is accepted (OnFaxAccept; without a handler every
// call is) and the name of the call's file (OnFaxName; without a handler by ReceiveNaming).
//
// Names without a handler: rnFaxCounter "FAXnnnn.<ext>" and rnDateCounter "MMDDnnnn.<ext>" in
// DestinationDir (the first free counter, created empty and exclusively, filenames.h); any
// other value "noname.apf" in the current folder, taken only when nothing of that name exists
// (created exclusively the same way), so that a new call never writes over the last fax: when
// it exists the call gets no name (-6010) and the old file stays.
//
// User-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "faxsession/components/abstract_fax.h"

namespace vel {

struct TFaxReceiver;

enum TReceiveNaming : std::uint8_t { rnFixedName = 0, rnFaxCounter = 1, rnDateCounter = 2 };

// The fixed name of received files.
inline constexpr const char* kFixedReceiveName = "noname.apf";

using TFaxAcceptEvent = std::function<void(QObject* CP, bool& Accept)>;
using TFaxNameEvent = std::function<void(QObject* CP, std::string& Name)>;

class TVelCustomReceiveFax : public TVelAbstractFax {
 public:
  explicit TVelCustomReceiveFax(QObject* owner = nullptr, SerialPort* port = nullptr);
  ~TVelCustomReceiveFax() override;

  // ValidatePort, then the session (returns after the prepare step and the first step; the
  // session goes on until OneFax, ExitOnError or AbortSession ends it).
  void BeginReceive();

  void FireFaxAccept(QObject* CP, bool& Accept) override;
  void FireFaxName(QObject* CP, std::string& Name) override;

  // How a file is named without an OnFaxName handler; any value above 2 acts as rnFixedName.
  std::uint8_t ReceiveNaming = rnFaxCounter;
  TFaxAcceptEvent OnFaxAccept;
  TFaxNameEvent OnFaxName;

  // ---- properties ----
  // The RING results counted before the answer; 0 answers the first ring, as 1 does.
  std::uint16_t AnswerOnRing() const;
  void SetAnswerOnRing(std::uint16_t rings);
  bool FaxAndData() const;
  void SetFaxAndData(bool on);
  bool OneFax() const;
  void SetOneFax(bool on);
  bool ConstantStatus() const;
  void SetConstantStatus(bool on);
  std::string DestinationDir() const;
  void SetDestinationDir(std::string_view dir);

  TFaxReceiver* Receiver() const noexcept { return Receiver_; }

 private:
  TFaxReceiver* Receiver_ = nullptr;
};

// The published component.
class TVelReceiveFax : public TVelCustomReceiveFax {
 public:
  using TVelCustomReceiveFax::TVelCustomReceiveFax;
};

}  // namespace vel

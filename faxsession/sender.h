// The fax sender: its engine record (TFaxSender), the routines that put page data on the
// line and read the APF and cover files, and the state machine that carries a send session
// from the class set-up through dialling, negotiation and the pages to the hang-up.
//
// Files: sender_record.cpp (record, page output, file reading), sender_machine.cpp (prepare
// step, driver, response reader, the states every class shares), sender_class1.cpp and
// sender_class2.cpp (the class dialogues).  sender_internal.h holds what they share.
//
// Output.  Every byte of page data goes out through the sender's output queue: it is put on
// the port only into room measured for it (after DLE doubling), so a put never finds the
// output buffer full; a put that still fails ends the job.  Page data is paced by the port's
// status triggers, never by polling: an event that cannot add data arms the trigger of the
// condition it waits for (bytes waiting at or below BufferMinimum, or room for what is
// queued).
//
// Threads: as every engine record (session.h): the prepare step and the first call on the
// user-interface thread, the rest on the port's dispatch thread, every entry under the
// session's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "faxformat/converter.h"
#include "faxsession/engine_record.h"
#include "faxsession/modem.h"
#include "faxsession/engine_errors.h"
#include "faxsession/session.h"
#include "platform/core/io_result.h"
#include "platform/core/text.h"

namespace vel {

// The sender's state after the session finished.
inline constexpr std::uint8_t kSenderFinished = 47;

// Page data not yet put on the port (already DLE doubled where it needs to be).
struct TSenderOutput {
  std::vector<std::uint8_t> Bytes;
  std::size_t Next = 0;  // first byte not yet put
  std::size_t Pending() const noexcept { return Bytes.size() - Next; }
  void Clear() noexcept {
    Bytes.clear();
    Next = 0;
  }
};

struct TFaxSender : TFaxEngine {
  TFaxSender() = default;
  TFaxSender(const TFaxSender&) = delete;
  TFaxSender& operator=(const TFaxSender&) = delete;

  bool SafeMode = true;              // the component's property; the engine never reads it
  std::uint16_t MaxSendCount = 50;   // most 4096-byte blocks per output event
  std::uint16_t BufferMinimum = 1000;
  std::int32_t PageRetries = 0;      // Class 2/2.0 page repeats in the current fax
  std::int32_t PageRetryLimit = 2;
  ConverterEnginePtr TextEngine;     // renders the header line and a text cover
  std::uint8_t State = 0;            // 1 .. 46, 47 finished
  FixedString<255> HeaderLine;
  IoFile CoverText;                  // the text cover while it is sent
  bool CoverTextOpen = false;
  bool JobGiven = false;             // the session was given a job (a run that got none failed)

  // Working fields of the state machine.
  TSenderOutput Output;              // queued page data
  std::string CoverLine;             // the text cover line being sent (tags expanded)
  int CoverRow = 0;                  // its next glyph row, 0: read the next line
  std::string CoverReadBuffer;       // bytes of the cover file read but not yet taken
  bool CoverEnded = false;           // the cover file gave its last byte
  bool PageVerdict = false;          // Class 2/2.0: the modem's page status accepted the page
  bool PageRefused = false;          // Class 2.0: the AT+FPS? answer asked for the page again
  std::uint8_t AskedPageStatus = 0;  // Class 2.0: the AT+FPS? answer (its first digit)
  int PutError = 0;                  // a command of the step could not be put
};

// ---- record -----------------------------------------------------------------------------

// Creates the record: StationID's first 20 characters, the port handle (0 until the
// component's port check stores the real one) and the owner window.  0, -8, or the error
// of NewTextReader; `sender` is null after a failure.
int CreateFaxSender(TFaxSender*& sender, std::string_view stationID, std::uint16_t port, TFaxWindow window);
// Frees everything the record owns; pointer := null; nothing when it is null.
int FreeFaxSender(TFaxSender*& sender);

// Store the dialling option and choose the built-in init string from both options.
void ApplyBlindDial(TFaxSender* sender, bool on);
void ApplyDetectBusy(TFaxSender* sender, bool on);
// The built-in init string for the two options.
std::string_view BuiltInInitFor(bool blindDial, bool detectBusy) noexcept;

// ---- page output ------------------------------------------------------------------------

// Count blank scan lines (00 80 B2 59 01 00, then MinLineBytes - 5 zero bytes when
// MinLineBytes is above 6) into the output queue.
void SendBlankLines(TFaxSender* sender, int count);
// Len bytes with DLE doubling into the output queue.
void SendStuffed(TFaxSender* sender, const std::uint8_t* data, std::size_t len);
// One coded line with DLE doubling, zero padded to MinLineBytes; BytesDone grows by the
// line's own length (MinLineBytes at least).
void SendStuffedLine(TFaxSender* sender, const std::uint8_t* data, std::size_t len);
// Bytes as they are into the output queue.
void SendRaw(TFaxSender* sender, const std::uint8_t* data, std::size_t len);
// Puts queued bytes into the room the output buffer has now.  0, or the put's error.
int PumpSenderOutput(TFaxSender* sender);

// ---- files ------------------------------------------------------------------------------

// Opens an APF file for sending (default extension FaxFileExt) and reads its file header:
// 0, the I/O result, or -8001; no file is left open after a failure.
int OpenSendAPF(TFaxSender* sender, std::string_view fileName);
// Moves to the page after the one accepted (from the cover to the fax file's first page):
// 0, an I/O result, or the result of OpenSendAPF or SeekAPFPage.
int NextSendPage(TFaxSender* sender);
// Opens the cover file at the start of the cover page (APF or text): 0 or the failure.
int OpenCoverFile(TFaxSender* sender);
// Reads the header of page `page` of APFFile: seek, page header, LineRecords, and (with
// `resolution`) PageResolution with the -8082 report.  0 or the failure.
int ReadSendPageHeader(TFaxSender* sender, int page, bool resolution);
// True when the cover file names an APF file: its extension is FaxFileExt, in any case.
bool CoverIsAPFName(std::string_view coverFile, std::string_view faxFileExt);

// ---- session ----------------------------------------------------------------------------

// The prepare step of a send session (LaunchFaxSession).
void PrepareSender(TFaxEngine* engine);
// The state machine: a dispatcher procedure handler (data, timer and status notifications,
// 0 for the first call, FXM_ABORT).
void SenderStateMachine(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace vel

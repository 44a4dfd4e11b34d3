// Settings of one run of the Class 2 / Class 2.0 modem emulator, and their command line.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/class2modem/page_codec.h"

namespace c2m {

// What the line gives after a dial command.
enum class DialOutcome { Connect, Busy, NoCarrier, NoAnswer, NoDialtone, Voice };

// A scripted hang-up of the far end.
struct HangupPoint {
  enum Phase { None, Answer, Setup, Page, PostPage } phase = None;
  int page = 1;    // for Page and PostPage: the page number (1-based)
  int code = -1;   // hang-up code to report (Class 2 decimal numbering); -1: the phase's own
};

struct Config {
  // Line and identity
  std::string linkPath;                  // symlink to the pty slave (optional)
  std::string reportPath;                // machine-readable report (JSON)
  std::string logPath;                   // transcript of every byte exchanged
  std::string savePagesDir;              // decoded received pages as PBM files
  std::vector<std::string> classes{"0", "1", "2", "2.0"};
  std::string remoteId = "REMOTE FAX";
  std::array<int, 8> remoteCaps{1, 5, 0, 2, 0, 0, 0, 0};  // far end's DIS as vr,br,wd,ln,df,ec,bf,st

  // Calls
  std::vector<DialOutcome> dialResults;  // one per dial attempt; the last repeats; empty: connect
  int incomingCalls = 0;                 // incoming calls to offer
  int calls = -1;                        // exit after this many calls ended (-1: derived; 0: never)
  std::vector<Bitmap> pages;             // pages the far end sends on incoming calls
  std::set<int> eomAfter;                // incoming: pages after which a new document begins
  bool forceFine = false;                // incoming PBM pages are fine resolution

  // Scripted variations
  std::map<int, int> badPages;           // page -> times the far end refuses it
  HangupPoint hangup;
  bool answerFails = false;              // ATA ends in NO CARRIER
  bool blankAfterColon = false;          // "+FDCS: 0,3,..."
  bool extraBlankLines = false;          // an empty line ahead of every report
  bool quoteIds = true;                  // station IDs in double quotes
  int xonAfterConnect = -1;              // -1: Class 2 only; 0 never; 1 both classes
  bool fpsLines20 = false;               // Class 2.0 sender: "+FPS:" line before the result
  int toleratedBadRows = 0;              // a sent page with more bad rows is refused

  // Bit order of page data on the serial line in Class 2 (with +FBOR=0): the common modems
  // take the sender's data least significant bit first and deliver received data most
  // significant bit first.  Class 2.0 with +FBO=0 is least significant bit first both ways.
  bool c2SendMsbFirst = false;
  bool c2RecvMsbFirst = true;

  // Timing (milliseconds) and flow control
  int connectDelayMs = 150;
  int exchangeDelayMs = 40;              // each simulated T.30 exchange
  int ringIntervalMs = 1000;
  int ringDelayMs = 300;                 // quiet time after the last command before a call rings
  int maxRings = 10;
  bool cring = false;                    // "+CRING: FAX" instead of "RING"
  int dc2TimeoutMs = 5000;
  int idleExitMs = 500;
  int timeoutS = 600;
  int lineRate = 0;                      // simulated line in bytes per second, 0 unlimited
  // The modem's transmit buffer; beyond it data is lost.  On a pseudo-terminal whatever the DTE
  // wrote before XOFF reached it is still in flight (the kernel holds up to 64 KiB), so the
  // buffer must hold that much above the XOFF level.
  int bufferSize = 131072;
  int xoffLevel = 4096;
  int xonLevel = 1024;
  int floDefault = 1;                    // Class 2.0 +FLO at reset
  std::array<int, 4> fnrDefault{0, 0, 0, 0};
};

// Parses the command line.  Returns false with a message for bad usage.
bool ParseCommandLine(int argc, char** argv, Config& cfg, std::string& error);

// The usage text.
std::string UsageText();

}  // namespace c2m

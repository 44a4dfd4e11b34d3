// Settings of one faxline run: which far end, the call events, the impairments, the report.
//
// Every setting is an option "--name value" on the command line, or a line "name value" of a
// script file (--script FILE); both go through the same table, so a script is just the
// command line written down one option per line.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace faxline {

// What sits at the other end of the line from the port modem.
enum class FarEnd {
  Answer,  // a T.30 terminal that answers the port's call and receives into a TIFF
  Call,    // a T.30 terminal that calls the port and sends a TIFF
  Modem,   // a second Class 1 modem on a second pseudo-terminal
};

// What a dialling modem gets from the line.
enum class DialResult { Answer, Busy, NoAnswer, NoDialTone };

// Which way audio travels: towards the port modem, towards the far end, or both.
enum class Direction { ToPort, ToFar, Both };

struct Mute {
  Direction direction = Direction::Both;
  double start = 0;   // seconds after the call was connected
  double length = 0;  // seconds
};

// Where the line is cut.
struct HangupAt {
  enum class Kind { Never, PhaseB, PhaseD, Page, Time };
  Kind kind = Kind::Never;
  int page = 0;        // Page: cut during this page (1 = first)
  double seconds = 0;  // Time: seconds after connect; PhaseB/PhaseD/Page: delay after the event
};

// Bits of T.30's supported-modem and supported-resolution masks, kept here so that the option
// parser does not need the spandsp headers.
inline constexpr int kModemV27ter = 0x01;
inline constexpr int kModemV29 = 0x02;
inline constexpr int kModemV17 = 0x04;
inline constexpr int kResStandard = 0x01;
inline constexpr int kResFine = 0x02;
inline constexpr int kResSuperfine = 0x04;

struct Options {
  std::string port;   // link to the port modem's pseudo-terminal (required)
  std::string port2;  // link to the second modem's pseudo-terminal (far end "modem")
  FarEnd far = FarEnd::Answer;
  std::string rxTiff;  // where the answering terminal writes what it receives
  std::string txTiff;  // what the calling terminal sends
  std::string ident = "FAXLINE";  // far terminal's station ID (CSI or TSI)
  std::string header;             // far terminal's page header text; none when empty
  std::string report;             // key=value report written at the end
  std::string log;                // protocol log (spandsp and line events)

  DialResult dialResult = DialResult::Answer;
  int rings = 1;           // rings before the far end answers
  int maxRings = 8;        // rings before a dialling modem gets NO ANSWER
  double callDelay = 1.0;  // far end "call": seconds after the port was opened

  double delayMs = 30;  // one-way delay of the line, as on a real call; 0 to 1000 ms
  double lossDb = 0;  // attenuation of the signal, before the noise is added
  Direction lossDirection = Direction::Both;
  std::optional<double> noiseDbm0;  // white noise level on the line
  Direction noiseDirection = Direction::Both;
  int noiseSeed = 1234;
  std::vector<Mute> mutes;
  HangupAt hangup;

  int modems = kModemV27ter | kModemV29 | kModemV17;
  int resolutions = kResStandard | kResFine | kResSuperfine;
  std::vector<std::uint8_t> nsf;  // NSF the far terminal sends; none when empty
  bool ecm = false;

  bool xonXoff = false;  // besides CTS, the modems send XOFF/XON in the data towards the program

  double timeout = 300;  // whole run, seconds
  double linger = 5;     // after the call: seconds to wait for the programs to close their ports
};

// Applies one option (name without dashes). Returns an error text, empty on success.
std::string ApplyOption(const std::string& name, const std::string& value, Options& options);

// Reads a script: one "name value" per line, '#' starts a comment. Errors name the line.
std::string ApplyScript(std::istream& in, Options& options);

// Parses the command line (argv[0] is skipped). "--script FILE" reads the file in place.
// Checks the combination at the end. Returns an error text, empty on success.
std::string ParseCommandLine(int argc, const char* const* argv, Options& options);

// Checks that the settings fit together (a port, the files the far end needs ...).
std::string CheckOptions(const Options& options);

// The usage text printed by --help.
const char* UsageText();

}  // namespace faxline

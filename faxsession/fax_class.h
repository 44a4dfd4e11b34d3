// Fax class detection (which of Class 1, 2 and 2.0 a modem offers, and the class of a session
// when the component leaves the choice open), the Class 2 and Class 2.0 command and report
// names, and the query of the modem's Class 1 modulations.
//
// The class list a modem gives for AT+FCLASS=? is read as tokens: parentheses and blanks are
// removed, commas split, ranges such as 0-2 expanded; "1" or "1.0" is Class 1, "2" Class 2,
// "2.0" Class 2.0.  So "0,2,2.0,2.1" offers Class 2 and 2.0, not Class 1.
#pragma once

#include <string>
#include <string_view>

#include "faxsession/session.h"

namespace vel {

struct TFaxEngine;
struct TFaxModemState;

// The classes of a class list.
struct TFaxClassList {
  bool Class1 = false;
  bool Class2 = false;
  bool Class2_0 = false;
  friend bool operator==(const TFaxClassList&, const TFaxClassList&) = default;
};
// Parses the value of an AT+FCLASS=? answer (after its prefix was stripped, or with it:
// text up to a colon is ignored).
TFaxClassList ParseFaxClassList(std::string_view answer);

// "AT+F" + suffix and "+F" + suffix, cut to 13 characters.
std::string MakeClass2Command(std::string_view suffix);
std::string MakeClass2Report(std::string_view suffix);
// Fills every Class2Names slot and HangupKeyword with the Class 2.0 names (class20) or the
// Class 2 names.
void SetClass2Names(TFaxModemState& state, bool class20);
void SetClass2Names(TFaxEngine* engine, bool class20);
// The local-ID command: the local-ID name, "=", and the session's StationID in double quotes
// (printable characters only, no quote inside).
std::string Class2LocalIDCommand(TFaxEngine* engine);

// Asks the modem which classes it offers (AT+FCLASS=?), with dispatching suspended and window
// messages handled while it waits.  With reset the modem is first reset (DTR drop) and given
// the built-in init string (two attempts, each after a DTR drop).  True when the modem
// answered the class query; the three flags are false otherwise.
bool QueryFaxClasses(TFaxEngine* engine, bool& class1, bool& class2, bool& class20, bool reset);

// The session's class: for fcDetect QueryFaxClasses with reset, then Class 2.0 before 2
// before 1, fcUnknown when the modem offers none or does not answer; any other class as
// given (the prepare steps turn fcUnknown into fcDetect first).  Stored in the session's
// FaxClass and returned.
TFaxClass ChooseFaxClass(TFaxEngine* engine, TFaxClass faxClass);

// Selects Class 1 (AT+FCLASS=1) and reads the modulations of AT+FTM=? (sending) or
// AT+FRM=? into LocalModulations: 2400 and 4800 always, 7200 .. 14400 as listed;
// ModulationIndex := the highest.  A modem that rejects AT+FCLASS=1 leaves them as they were.
void QueryClass1Modulations(TFaxEngine* engine, bool sending);
// The modulations of one answer line of AT+FTM=? / AT+FRM=? (only a list, a line with a
// comma, counts): sets LocalModulations 3 .. 6 and ModulationIndex; false for other lines.
bool ApplyClass1ModulationList(TFaxModemState& state, std::string_view line);

}  // namespace vel

// The error codes the fax engines report, one name each (texts: platform/core/string_table.cpp).
#pragma once

namespace vel {

inline constexpr int kErrDeviceWrite = -160;         // "Device write error"
inline constexpr int kErrFatalTimeout = -6006;       // "Fatal time out"
inline constexpr int kErrNoFileName = -6010;         // "No filename specified in protocol receive"
inline constexpr int kErrFileRejected = -6011;       // "File was rejected"
inline constexpr int kErrIncompatible = -8070;       // "Fax incompatible with remote fax"
inline constexpr int kErrBadModemResponse = -8071;   // "Bad response from modem"
inline constexpr int kErrTrainingFailed = -8072;     // "Modems failed to train"
inline constexpr int kErrModemInit = -8073;          // "Error while initializing modem"
inline constexpr int kErrBusy = -8074;               // "Called fax number was busy"
inline constexpr int kErrVoice = -8075;              // "Called fax number answered with voice"
inline constexpr int kErrDataCall = -8076;           // "Incoming data call"
inline constexpr int kErrNoDialTone = -8077;         // "No dial tone"
inline constexpr int kErrNoConnect = -8078;          // "Failed to connect to remote fax"
inline constexpr int kErrMidSession = -8079;         // "Fax failed in mid-session"
inline constexpr int kErrPageEnd = -8080;            // "Fax failed at page end"
inline constexpr int kErrNoFaxNumber = -8081;        // "No fax number to dial"
inline constexpr int kErrMixedResolution = -8082;    // "Multiple resolutions per session not supported"

}  // namespace vel

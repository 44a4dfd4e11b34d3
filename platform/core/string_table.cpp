/*
 * Turns an entry number into a fixed English text for an error or a session status. The texts sit
 * in one constant array built at compile time, so a lookup needs no set-up, takes no lock and
 * allocates nothing. A compile-time check proves that the entry numbers strictly ascend, and the
 * lookup relies on that order for its binary search. A number without an entry yields nullptr,
 * which leaves the choice of a fallback text to the caller.
 */
#include "platform/core/string_table.h"

#include <algorithm>
#include <iterator>

namespace vel {
namespace {
// One row of the table. The text points to a string literal, so copying a row copies just the
// number and a pointer.
struct Entry {
  int id;
  const char* text;
};

// Sorted by entry number (checked at compile time below).
//
// Error texts live at 11000 + (|code| div 1000) * 100 + |code| mod 1000, or 11800 + |code| for
// |code| 100..199; status texts at 13000 + status.  Codes without an entry here (-1003, -8003,
// -8052 ...) get the generic text of ErrorText.
constexpr Entry kEntries[] = {
    // File I/O results (the engine reports them unchanged, positive or negated).
    {11002, "File not found"},                                  // 2
    {11003, "Path not found"},                                  // 3
    {11004, "Too many open files"},                             // 4
    {11005, "File access denied"},                              // 5
    {11008, "Insufficient memory"},                             // -8
    {11102, "Bad argument passed to function"},                 // -1002
    {11105, "ComPort component not assigned"},                  // -1005
    {11109, "Component not compatible with WinSock"},           // -1009
    {11306, "Output buffer too small for block"},               // -3006
    {11605, "Cancel requested"},                                // -6005
    {11606, "Fatal time out"},                                  // -6006
    {11610, "No filename specified in protocol receive"},       // -6010
    {11611, "File was rejected"},                               // -6011
    {11801, "File is not an APF file"},                         // -8001
    {11802, "Unsupported graphics file format"},                // -8002
    {11850, "no image loaded into viewer"},                     // -8050
    {11851, "no block of image marked"},                        // -8051
    {11860, "The printer could not print the job"},             // -8060
    {11870, "Fax incompatible with remote fax"},                // -8070
    {11871, "Bad response from modem"},                         // -8071
    {11872, "Modems failed to train"},                          // -8072
    {11873, "Error while initializing modem"},                  // -8073
    {11874, "Called fax number was busy"},                      // -8074
    {11875, "Called fax number answered with voice"},           // -8075
    {11876, "Incoming data call"},                              // -8076
    {11877, "No dial tone"},                                    // -8077
    {11878, "Failed to connect to remote fax"},                 // -8078
    {11879, "Fax failed in mid-session"},                       // -8079
    {11880, "Fax failed at page end"},                          // -8080
    {11881, "No fax number to dial"},                           // -8081
    {11882, "Multiple resolutions per session not supported"},  // -8082
    {11900, "Disk read error"},                                 // 100: read past end, short read
    {11901, "Disk write error"},                                // 101: disk full, short write
    {11903, "File not open"},                                   // 103
    {11960, "Device write error"},                              // -160

    // Session status texts.
    {13001, "Initializing modem for fax processing"},
    {13002, "Dialing"},
    {13003, "Busy, waiting until redial..."},
    {13004, "Sending page data"},
    {13005, "Sending EOP"},
    {13006, "Error sending page"},
    {13007, "Page accepted by remote"},
    {13020, "Waiting for incoming call"},
    {13021, "No connect on this call"},
    {13022, "Answering incoming call"},
    {13023, "Incoming call validated as fax"},
    {13024, "Getting page data"},
    {13025, "Getting end-of-page signal"},
    {13026, "Getting end-of-document status"},
    {13027, "Getting hangup command"},
    {13028, "Got Class 2 FHNG code"},
    {13040, "Getting connection params"},
    {13041, "Got called-station ID"},
    {13042, "User abort"},
};

// Compares each entry with the one before it, which is why the index starts at 1. The test is >=
// rather than >, so a repeated number fails as well as a misplaced one: 11004 followed by 11004
// gives false, just as 11005 followed by 11004 does.
constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kEntries); ++i)
    if (kEntries[i - 1].id >= kEntries[i].id) return false;
  return true;
}
// A new entry put in the wrong place stops the build here. Without this check the binary search
// could miss entries that are present, and nothing would show it at run time.
static_assert(IsSorted(), "string table entries must be sorted and unique");
}  // namespace

// The result points to a literal with static lifetime: it stays valid for the whole run, and the
// caller must not free it.
const char* FindStringTableEntry(int id) noexcept {
  // Finds the first entry whose number is not below the one asked for, which need not be an exact
  // match.
  auto it = std::lower_bound(std::begin(kEntries), std::end(kEntries), id,
                             [](const Entry& e, int v) { return e.id < v; });
  // The end test must come first: 13043 lies past the last entry, and the iterator then has
  // nothing to read. The number test rejects a neighbour: 11902 has no entry, so the search stops
  // at 11903 and the result is nullptr.
  return (it != std::end(kEntries) && it->id == id) ? it->text : nullptr;
}

}  // namespace vel

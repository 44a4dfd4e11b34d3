/*
 * Looks texts up in the string table by entry number and compares them with the expected wording.
 * Error codes are first turned into entry numbers by ErrorTextEntry, while status texts are
 * addressed by their entries directly. Numbers without a text must give a null pointer.
 */
#include "platform/core/string_table.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/core/errors.h"

namespace vel {
namespace {

// Texts as the program's messages quote them, by the code that carries them.
TEST(StringTable, ErrorTextsByCode) {
  struct Case { int code; const char* text; };
  const Case cases[] = {
      {-2, "File not found"},
      {-8, "Insufficient memory"},
      {-160, "Device write error"},
      {-1002, "Bad argument passed to function"},
      {-1005, "ComPort component not assigned"},
      {-1009, "Component not compatible with WinSock"},
      {-3006, "Output buffer too small for block"},
      {-6005, "Cancel requested"},
      {-6006, "Fatal time out"},
      {-6010, "No filename specified in protocol receive"},
      {-6011, "File was rejected"},
      {-8001, "File is not an APF file"},
      {-8002, "Unsupported graphics file format"},
      {-8050, "no image loaded into viewer"},
      {-8051, "no block of image marked"},
      {-8070, "Fax incompatible with remote fax"},
      {-8071, "Bad response from modem"},
      {-8072, "Modems failed to train"},
      {-8073, "Error while initializing modem"},
      {-8074, "Called fax number was busy"},
      {-8075, "Called fax number answered with voice"},
      {-8076, "Incoming data call"},
      {-8077, "No dial tone"},
      {-8078, "Failed to connect to remote fax"},
      {-8079, "Fax failed in mid-session"},
      {-8080, "Fax failed at page end"},
      {-8081, "No fax number to dial"},
      {-8082, "Multiple resolutions per session not supported"},
  };
  // ErrorTextEntry maps -8001 to 11801 and -160 to 11960, for example, so a wrong text here can
  // come from the mapping as well as from the table.
  for (const auto& c : cases) {
    const char* t = FindStringTableEntry(ErrorTextEntry(c.code));
    // A null must end the test here, because the string comparison could only report a confusing
    // mismatch. The cases after it are then not checked.
    ASSERT_NE(t, nullptr) << c.code;
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(t, c.text) << c.code;
  }
}

// An entry is 13000 plus the status code, so status 28 has its text at 13028. The entries form
// three separate runs: 13001 to 13007, 13020 to 13028 and 13040 to 13042.
TEST(StringTable, StatusTextsByEntry) {
  struct Case { int id; const char* text; };
  const Case cases[] = {
      {13001, "Initializing modem for fax processing"}, {13002, "Dialing"},
      {13003, "Busy, waiting until redial..."},         {13004, "Sending page data"},
      {13005, "Sending EOP"},                           {13006, "Error sending page"},
      {13007, "Page accepted by remote"},               {13020, "Waiting for incoming call"},
      {13021, "No connect on this call"},               {13022, "Answering incoming call"},
      {13023, "Incoming call validated as fax"},        {13024, "Getting page data"},
      {13025, "Getting end-of-page signal"},            {13026, "Getting end-of-document status"},
      {13027, "Getting hangup command"},                {13028, "Got Class 2 FHNG code"},
      {13040, "Getting connection params"},             {13041, "Got called-station ID"},
      {13042, "User abort"},
  };
  for (const auto& c : cases) {
    const char* t = FindStringTableEntry(c.id);
    ASSERT_NE(t, nullptr) << c.id;
    EXPECT_STREQ(t, c.text) << c.id;
  }
}

TEST(StringTable, MissingEntries) {
  // Several of these sit right beside used entries: 13000 is just before the first status text,
  // 13008 just after the first run and 13043 just after the last. 11852 is the entry that error
  // code -8052 maps to.
  for (int id : {0, -1, 10999, 11000, 11852, 12000, 13000, 13008, 13043, 99999})
    EXPECT_EQ(FindStringTableEntry(id), nullptr) << id;
  // The font code is documented as having no text.
  EXPECT_EQ(FindStringTableEntry(ErrorTextEntry(-8052)), nullptr);
}

}  // namespace
}  // namespace vel

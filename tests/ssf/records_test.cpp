// Signer and recipient records and lists, as a host builds, prints and
// releases them.
#include <velmora/ssf.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A null pointer stays null, which makeRecord relies on for an absent profile or password.
const SAP_B8* bytes(const char* text) { return reinterpret_cast<const SAP_B8*>(text); }

// The id goes in with its full size, so a zero byte inside it survives; profile and password are
// measured with strlen and end at their first zero. The caller owns the record and must delete it
// or insert it in a list.
SigRcpSsfInformation* makeRecord(const std::string& id, const char* profile = nullptr, const char* password = nullptr,
                                 SAPRETURN result = 0) {
  SigRcpSsfInformation* record = nullptr;
  const SAPRETURN made = SsfNEWSigRcpSsfInfo(
      bytes(id.data()), static_cast<SsfOctetlen>(id.size()), nullptr, 0, bytes(profile),
      profile ? static_cast<SsfOctetlen>(std::strlen(profile)) : 0, bytes(password),
      password ? static_cast<SsfOctetlen>(std::strlen(password)) : 0, result, &record);
  // ASSERT_EQ returns without a value and cannot be used in a function that returns one, so a
  // failure is only reported here and callers may get null.
  EXPECT_EQ(made, 0);
  return record;
}

std::string printed(SigRcpSsfInformation* record) {
  SAP_B8* text = nullptr;
  SsfOctetlen length = -1;
  EXPECT_EQ(SsfPRISigRcpSsfInfo(record, &text, &length), 0);
  // The length leaves out the terminator: for a text of 93 bytes, text[93] is the zero.
  EXPECT_EQ(text[length], 0) << "the text carries one terminating zero byte";
  // The text is copied before SsfDELSsfOctetstring releases the buffer.
  std::string result(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  SsfDELSsfOctetstring(&text, &length);
  return result;
}

TEST(Records, LengthChecks) {
  struct Case {
    SsfOctetlen id, reserved, profile, password;
    SAPRETURN expected;
  };
  // Only the id has to be at least 1 byte long; the other three may be 0, and a negative length is
  // refused for each of the four. Every refused row has a single bad length, so 52 can be put down
  // to that one.
  const Case cases[] = {
      {3, 0, 0, 0, 0},  {0, 1, 1, 1, 52}, {-1, 0, 0, 0, 52},
      {3, -1, 0, 0, 52}, {3, 0, -1, 0, 52}, {3, 0, 0, -1, 52},
  };
  const char* text = "abc";
  for (const Case& c : cases) {
    // A non-null start value, never dereferenced, shows that a refused call sets the pointer to
    // null itself.
    SigRcpSsfInformation* record = reinterpret_cast<SigRcpSsfInformation*>(0x1);
    EXPECT_EQ(SsfNEWSigRcpSsfInfo(bytes(text), c.id, bytes(text), c.reserved, bytes(text), c.profile, bytes(text),
                                  c.password, 0, &record),
              c.expected)
        << c.id << " " << c.reserved << " " << c.profile << " " << c.password;
    if (c.expected != 0) {
      EXPECT_EQ(record, nullptr);
    }
    if (record != nullptr) SsfDELSigRcpSsfInfo(&record);
  }
}

TEST(Records, CopiesAndEmptyStrings) {
  // An array and not a pointer to a literal, because the test writes to it after the record is
  // made.
  char id[] = "CN=Signer";
  SigRcpSsfInformation* record = makeRecord(id, nullptr, "1234", 7);
  id[0] = 'X';  // the record holds its own copy
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record->strSigRcpId), size_t(record->strSigRcpIdL)), "CN=Signer");
  // An absent string is held as null with length 0, not as an empty buffer.
  EXPECT_EQ(record->strSigRcpReserved, nullptr);
  EXPECT_EQ(record->strSigRcpReservedL, 0);
  EXPECT_EQ(record->strSigRcpProfile, nullptr);
  EXPECT_EQ(record->strSigRcpProfileL, 0);
  EXPECT_EQ(record->strSigRcpPasswordL, 4);
  EXPECT_EQ(record->sigRcpResult, 7);

  EXPECT_EQ(SsfDELSigRcpSsfInfo(&record), 0);
  // Deleting clears the caller's pointer, so a second delete meets null and returns 53 instead of
  // freeing the record twice.
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(SsfDELSigRcpSsfInfo(&record), 53);
}

TEST(Records, PrintedRecord) {
  SigRcpSsfInformation* record = makeRecord("abc");
  const std::string text = printed(record);
  // 93 = 40 for the heading line, 20 for the id line and 33 for the result with its blank lines.
  // Absent reserved and profile fields add no line.
  EXPECT_EQ(text.size(), 93u);
  EXPECT_EQ(text,
            "Signer/Recipient Security Information :\n"
            "Id        : abc (3)\n"
            "\n\nSigner/Recipient Result : OK\n\n\n");
  record->sigRcpResult = 5;
  EXPECT_NE(printed(record).find("Signer/Recipient Result : UNKNOWN RESULT ???\n"), std::string::npos);
  SsfDELSigRcpSsfInfo(&record);
}

TEST(Records, ResultNames) {
  // Codes 21 to 28 have names; -1 and 29, with no name of their own, get the fallback text.
  const std::pair<SAPRETURN, const char*> cases[] = {
      {21, "INVALID_NAMESPACE"}, {22, "UNKNOWN"},       {23, "UNKNOWN_PROFILE"}, {24, "INVALID_PROFILE"},
      {25, "INVALID_PASSWORD"},  {26, "NOCERTIFICATE"}, {27, "NOT_OK"},          {28, "UNDEFINED"},
      {-1, "UNKNOWN RESULT ???"}, {29, "UNKNOWN RESULT ???"},
  };
  for (const auto& [result, name] : cases) {
    SigRcpSsfInformation* record = makeRecord("x", nullptr, nullptr, result);
    // The colon before and the newlines after pin the whole name; a bare "UNKNOWN" would also be
    // found in "UNKNOWN_PROFILE" and in the fallback text.
    EXPECT_NE(printed(record).find(std::string(": ") + name + "\n\n\n"), std::string::npos) << result;
    SsfDELSigRcpSsfInfo(&record);
  }
}

TEST(Records, ProfileAndReservedArePrintedPasswordNever) {
  SigRcpSsfInformation* record = nullptr;
  // Called directly, since makeRecord passes no reserved field.
  ASSERT_EQ(SsfNEWSigRcpSsfInfo(bytes("id"), 2, bytes("rsv"), 3, bytes("MY"), 2, bytes("s3cr3t-pin"), 10, 0, &record),
            0);
  const std::string text = printed(record);
  EXPECT_NE(text.find("Reserved  : rsv (3)\n"), std::string::npos);
  EXPECT_NE(text.find("Profile   : MY (2)\n"), std::string::npos);
  // Searching for the first part alone also catches a password printed cut short.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
  SsfDELSigRcpSsfInfo(&record);
}

TEST(Records, IdWithZeroBytePrintsUpToIt) {
  // The explicit size of 5 keeps the zero byte and what follows; without it the string would end
  // at "ab".
  SigRcpSsfInformation* record = makeRecord(std::string("ab\0cd", 5));
  EXPECT_NE(printed(record).find("Id        : ab (5)\n"), std::string::npos);
  SsfDELSigRcpSsfInfo(&record);
}

TEST(Lists, InsertKeepsOrderAndPrints) {
  SigRcpSsfInformationListStruct* list = nullptr;
  // A missing list gives 54, a missing record 53.
  EXPECT_EQ(SsfPRISigRcpSsfInfoList(list, nullptr, nullptr), 54);
  EXPECT_EQ(SsfDELSigRcpSsfInfoList(&list), 54);
  EXPECT_EQ(SsfINSSigRcpSsfInfo(nullptr, &list), 53);

  // Inserting into a null list creates its first node. The list takes the record over: no other
  // pointer to it is kept here, and deleting the list releases it.
  ASSERT_EQ(SsfINSSigRcpSsfInfo(makeRecord("abc"), &list), 0);
  SAP_B8* text = nullptr;
  SsfOctetlen length = 0;
  ASSERT_EQ(SsfPRISigRcpSsfInfoList(list, &text, &length), 0);
  // 188 = 46 for the list heading, 49 for the numbered banner and 93 for the record as it prints
  // alone.
  EXPECT_EQ(length, 188);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), size_t(length)),
            "SIGNER/RECIPIENT SECURITY INFORMATION LIST :\n\n"
            "=============\nSigner/Recipient : 1\n=============\n"
            "Signer/Recipient Security Information :\n"
            "Id        : abc (3)\n"
            "\n\nSigner/Recipient Result : OK\n\n\n");
  EXPECT_EQ(text[length], 0);
  SsfDELSsfOctetstring(&text, &length);

  ASSERT_EQ(SsfINSSigRcpSsfInfo(makeRecord("second"), &list), 0);
  // The head is still the first record, so a new one is appended at the end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(list->info->strSigRcpId), 3), "abc");
  ASSERT_NE(list->next, nullptr);
  EXPECT_EQ(list->next->info->strSigRcpIdL, 6);
  EXPECT_EQ(list->next->next, nullptr);

  EXPECT_EQ(SsfDELSigRcpSsfInfoList(&list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST(Lists, NodeWithoutRecordIsNotPrinted) {
  SigRcpSsfInformationListStruct* list = nullptr;
  ASSERT_EQ(SsfINSSigRcpSsfInfo(makeRecord("abc"), &list), 0);
  // Once taken off its node, the record is out of the list's reach, so this pointer is needed to
  // delete it at the end.
  SigRcpSsfInformation* detached = list->info;
  list->info = nullptr;
  SAP_B8* text = nullptr;
  SsfOctetlen length = 0;
  EXPECT_EQ(SsfPRISigRcpSsfInfoList(list, &text, &length), 53);
  // The list heading could already be printed, yet a failure hands out no partial text.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(SsfDELSigRcpSsfInfoList(&list), 0);  // a node without a record is passed over
  SsfDELSigRcpSsfInfo(&detached);
}

}  // namespace

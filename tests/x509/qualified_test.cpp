// The qualified-certificate values: the OGRN, OGRNIP, SNILS and INN name
// attributes and the signing-tool extensions, read from certificates that
// OpenSSL made at test time, written back byte for byte, copied and freed;
// their limits and failures; and OpenSSL reading what we write.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CodecTestSupport.h"
#include "X509TestSupport.h"
#include "Gost-Qualified-Certificate.h"

using namespace asn1data;
using namespace asn1test;
using namespace x509test;

namespace {

// A certificate made by the fixture script, read by OpenSSL.
class Certificate {
 public:
  // The parser moves the pointer it is given, so it gets a copy of the start address. The X509
  // keeps its own data, and der may end with the constructor. A failed parse leaves null for ok()
  // to report.
  explicit Certificate(const std::string& name) {
    Bytes der = readFixture(name);
    const unsigned char* p = der.data();
    cert_ = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  }
  // X509_free accepts null, so a certificate that failed to parse needs no check.
  ~Certificate() { X509_free(cert_); }
  // A copied object would free the same X509 a second time.
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  bool ok() const { return cert_ != nullptr; }

  // The complete encoding of the subject's attribute value of that NID.
  Bytes attributeValue(int nid) const {
    X509_NAME* name = X509_get_subject_name(cert_);
    // The -1 starts the search before the first entry. An absent attribute gives an empty result,
    // which the caller has to test for.
    int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0) return {};
    // The entry and its string belong to the certificate, so neither is freed here.
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    const uint8_t* data = ASN1_STRING_get0_data(s);
    // OpenSSL keeps the type and the contents apart, so the element is put together again. For
    // these strings the type number is the universal tag, as with NumericString: 18, or 0x12.
    return tlv(static_cast<uint8_t>(ASN1_STRING_type(s)), Bytes(data, data + ASN1_STRING_length(s)));
  }

  // The contents of the extension's OCTET STRING.
  Bytes extensionValue(const char* oid) const {
    // The 1 makes OpenSSL accept only the dotted form and not a name.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    int index = X509_get_ext_by_OBJ(cert_, obj, -1);
    // Freed before the index is tested, so that the early return does not leak it.
    ASN1_OBJECT_free(obj);
    if (index < 0) return {};
    ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert_, index));
    const uint8_t* data = ASN1_STRING_get0_data(value);
    // Only the contents are copied. The OCTET STRING's own tag and length are left out, because
    // the decoder under test starts at the extension value itself.
    return Bytes(data, data + ASN1_STRING_length(value));
  }

 private:
  X509* cert_ = nullptr;
};

// Each parameterised test runs once for every certificate listed here.
const char* const kFullCertificates[] = {"full_extensions_rsa.der", "full_extensions_gost2012_256.der"};

}  // namespace

// -- real data ---------------------------------------------------------------

class QualifiedCertificateTest : public ::testing::TestWithParam<const char*> {};

TEST_P(QualifiedCertificateTest, RegistrationNumbersRoundTrip) {
  Certificate cert(GetParam());
  ASSERT_TRUE(cert.ok());
  struct Case {
    int nid;
    uint32_t alternative;
    const char* text;
  };
  // OpenSSL writes OGRN, SNILS and INN as NumericString; OGRNIP it leaves to UTF8String.
  const Case cases[] = {{NID_OGRN, 2, "1027700132195"},
                        {NID_SNILS, 2, "12345678901"},
                        {NID_INN, 2, "007712345678"},
                        {NID_OGRNIP, 1, "304500116000157"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes input = cert.attributeValue(c.nid);
    ASSERT_FALSE(input.empty());
    // A named session keeps the decoding context alive while the texts of value are read below.
    // The one-shot decodeValue is used where only the status or the selector matters.
    DecodeSession session(input);
    // One type serves all four attributes in this loop, which works because their alternatives are
    // the same.
    ASN1T_OGRN value;
    ASSERT_EQ(session.decode<ASN1C_OGRN>(value).status, 0);
    ASSERT_EQ(value.alternative, c.alternative);
    // The texts share a union, so the selector decides which member may be read.
    EXPECT_STREQ(c.alternative == 1 ? value.u.utf8String : value.u.numericString, c.text);
    // Comparing whole encodings also proves that the original string type was kept: the same
    // digits under another tag would differ in the first octet.
    EXPECT_EQ(encodeValue<ASN1C_OGRN>(value).bytes, input);

    // A deep copy outlives the decoding context and encodes alike.
    Heap heap;
    // The copy lives in a heap of its own and has to be freed with that heap's context, not the
    // session's.
    ASN1T_OGRN copy;
    asn1Copy_OGRN(heap.ctxt(), &value, &copy);
    EXPECT_EQ(encodeValue<ASN1C_OGRN>(copy).bytes, input);
    asn1Free_OGRN(heap.ctxt(), &copy);
  }
  // The four types are one shape: each decodes its own attribute.
  ASN1T_INN inn;
  ASSERT_EQ(decodeValue<ASN1C_INN>(cert.attributeValue(NID_INN), inn).status, 0);
  ASN1T_SNILS snils;
  ASSERT_EQ(decodeValue<ASN1C_SNILS>(cert.attributeValue(NID_SNILS), snils).status, 0);
  ASN1T_OGRNIP ogrnip;
  ASSERT_EQ(decodeValue<ASN1C_OGRNIP>(cert.attributeValue(NID_OGRNIP), ogrnip).status, 0);
}

TEST_P(QualifiedCertificateTest, SigningToolExtensionsRoundTrip) {
  Certificate cert(GetParam());
  ASSERT_TRUE(cert.ok());

  Bytes subjectTool = cert.extensionValue("1.2.643.100.111");
  // This type has no struct: the decoded value is the text pointer itself.
  const char* text = nullptr;
  DecodeSession subjectSession(subjectTool);
  ASSERT_EQ(subjectSession.decode<ASN1C_SubjectSignTool>(text).status, 0);
  EXPECT_STREQ(text, "Signing tool of the subject");
  EXPECT_EQ(encodeValue<ASN1C_SubjectSignTool>(text).bytes, subjectTool);

  Bytes issuerTool = cert.extensionValue("1.2.643.100.112");
  ASN1T_IssuerSignTool tool;
  DecodeSession issuerSession(issuerTool);
  ASSERT_EQ(issuerSession.decode<ASN1C_IssuerSignTool>(tool).status, 0);
  // The four fields carry no tags of their own and are told apart by order alone, so four
  // different texts are needed to reveal a swap.
  EXPECT_STREQ(tool.signTool, "Signing tool");
  EXPECT_STREQ(tool.cATool, "Certification authority tool");
  EXPECT_STREQ(tool.signToolCert, "Conclusion number one");
  EXPECT_STREQ(tool.cAToolCert, "Conclusion number two");
  EXPECT_EQ(encodeValue<ASN1C_IssuerSignTool>(tool).bytes, issuerTool);

  // newCopy gives a value of its own with the control object's context.
  ASN1C_IssuerSignTool control(tool);
  ASN1T_IssuerSignTool* copy = control.newCopy();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(encodeValue<ASN1C_IssuerSignTool>(*copy).bytes, issuerTool);
  // The caller owns the struct that newCopy returns. It is deleted while control, whose context
  // the copy uses, still exists.
  delete copy;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, QualifiedCertificateTest, ::testing::ValuesIn(kFullCertificates));

// OpenSSL reads what we write.
TEST(QualifiedOpenSsl, ReadsOurIssuerSignToolAndRegistrationNumber) {
  ASN1T_IssuerSignTool tool;
  tool.signTool = "Tool";
  tool.cATool = "CA tool";
  tool.signToolCert = "No. 1";
  tool.cAToolCert = "No. 2";
  Outcome written = encodeValue<ASN1C_IssuerSignTool>(tool);
  ASSERT_EQ(written.status, 0);
  // d2i moves this pointer past what it has read, so a separate variable is used and the vector is
  // left alone.
  const unsigned char* p = written.bytes.data();
  ISSUER_SIGN_TOOL* read = d2i_ISSUER_SIGN_TOOL(nullptr, &p, static_cast<long>(written.bytes.size()));
  ASSERT_NE(read, nullptr);
  auto text = [](ASN1_UTF8STRING* s) {
    // The length is passed explicitly, because OpenSSL does not promise a terminating null after
    // the data.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
  };
  EXPECT_EQ(text(read->signTool), "Tool");
  EXPECT_EQ(text(read->cATool), "CA tool");
  EXPECT_EQ(text(read->signToolCert), "No. 1");
  EXPECT_EQ(text(read->cAToolCert), "No. 2");
  ISSUER_SIGN_TOOL_free(read);

  ASN1T_OGRN ogrn;
  ogrn.alternative = 2;
  ogrn.u.numericString = "1027700132195";
  written = encodeValue<ASN1C_OGRN>(ogrn);
  ASSERT_EQ(written.status, 0);
  // The pointer must be taken afresh: assigning to written has replaced the octets that it pointed
  // into.
  p = written.bytes.data();
  // ASN1_TYPE takes an element of any type, so the check below shows which tag was really written.
  ASN1_TYPE* any = d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(written.bytes.size()));
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(any), V_ASN1_NUMERICSTRING);
  ASN1_TYPE_free(any);
}

// -- limits -------------------------------------------------------------------

TEST(QualifiedLimits, EveryAlternativeAcceptsUpTo32768Characters) {
  struct Case {
    uint32_t alternative;
    uint8_t tag;
    const char* parameter;
  };
  // Each row ties a selector to its universal tag and to the field name that the error must
  // report.
  const Case cases[] = {{1, 0x0C, "pvalue->u.utf8String"},    {2, 0x12, "pvalue->u.numericString"},
                        {3, 0x13, "pvalue->u.printableString"}, {4, 0x14, "pvalue->u.teletexString"},
                        {5, 0x16, "pvalue->u.ia5String"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    // The digit 7 is allowed in all five string types, NumericString included, so only the length
    // can cause a refusal.
    std::string longest(32768, '7');
    std::string tooLong(32769, '7');
    ASN1T_SNILS value;
    value.alternative = c.alternative;
    value.u.utf8String = longest.c_str();  // every text alternative shares the pointer
    Outcome fine = encodeValue<ASN1C_SNILS>(value);
    ASSERT_EQ(fine.status, 0);
    // The pointer is the same for every alternative, so the first octet shows that the selector
    // alone picks the tag.
    EXPECT_EQ(fine.bytes[0], c.tag);

    value.u.utf8String = tooLong.c_str();
    Outcome refused = encodeValue<ASN1C_SNILS>(value);
    EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
    EXPECT_EQ(refused.text, c.parameter);
    // The error carries the length that was found, not the limit.
    EXPECT_EQ(refused.number, "32769");

    // The decoder tests the same bound after reading.
    ASN1T_SNILS decoded;
    // The selector needs a known value beforehand, or the last check could not tell an untouched
    // field from a written one.
    decoded.alternative = 0;
    Outcome read = decodeValue<ASN1C_SNILS>(tlv(c.tag, Bytes(tooLong.begin(), tooLong.end())), decoded);
    EXPECT_EQ(read.status, ASN1RT_CONSTRAINT);
    EXPECT_EQ(read.text, c.parameter);
    EXPECT_EQ(decoded.alternative, 0u);  // the selector is set only after success
  }
}

TEST(QualifiedLimits, Utf8IsMeasuredInCharactersAndEmptyTextsAreAccepted) {
  std::string twoOctetCharacters;
  // D0 AF is a single character in two octets. The text has 65536 octets but 32768 characters,
  // exactly the limit, so counting octets would refuse it.
  for (int i = 0; i < 32768; ++i) twoOctetCharacters += "\xD0\xAF";
  ASN1T_INN value;
  value.alternative = 1;
  value.u.utf8String = twoOctetCharacters.c_str();
  EXPECT_EQ(encodeValue<ASN1C_INN>(value).status, 0);

  ASN1T_INN empty;
  // A PrintableString of length 0. It must select alternative 3 and give an empty text, not a null
  // pointer.
  DecodeSession session(hex("13 00"));
  ASSERT_EQ(session.decode<ASN1C_INN>(empty).status, 0);
  EXPECT_EQ(empty.alternative, 3u);
  EXPECT_STREQ(empty.u.printableString, "");
}

TEST(QualifiedLimits, WideStringsRoundTripAndAreBoundedByCharacterCount) {
  // BMPString "ИНН" and UniversalString "7".
  const Bytes bmp = hex("1E 06 04 18 04 1D 04 1D");
  // UniversalString uses four octets a character, so length 04 is one character, 0x37. BMPString
  // uses two, so length 06 above is three.
  const Bytes universal = hex("1C 04 00 00 00 37");
  for (const Bytes& input : {bmp, universal}) {
    ASN1T_OGRNIP value;
    DecodeSession session(input);
    ASSERT_EQ(session.decode<ASN1C_OGRNIP>(value).status, 0);
    EXPECT_EQ(encodeValue<ASN1C_OGRNIP>(value).bytes, input);
    Heap heap;
    ASN1T_OGRNIP copy;
    // These strings are a count and a pointer to wide characters, so the copy needs the characters
    // as well as the count.
    asn1Copy_OGRNIP(heap.ctxt(), &value, &copy);
    EXPECT_EQ(encodeValue<ASN1C_OGRNIP>(copy).bytes, input);
  }

  std::vector<uint16_t> characters(32769, 0x0410);
  ASN1T_OGRNIP tooLong;
  tooLong.alternative = 7;
  // The count is in characters, one above the limit, and must agree with the size of the array
  // behind data. The error names this nchars field and not the string as a whole.
  tooLong.u.bmpString.nchars = 32769;
  tooLong.u.bmpString.data = characters.data();
  Outcome refused = encodeValue<ASN1C_OGRNIP>(tooLong);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(refused.text, "pvalue->u.bmpString.nchars");
  EXPECT_EQ(refused.number, "32769");
}

TEST(QualifiedLimits, SubjectSignToolHasNoBound) {
  // Well above the 32768 that bounds the name attributes, so a limit applied here by mistake would
  // show.
  std::string longText(40000, 'x');
  const char* text = longText.c_str();
  EXPECT_EQ(encodeValue<ASN1C_SubjectSignTool>(text).status, 0);
  const char* empty = "";
  // An empty text is still an element, with its tag and a zero length.
  EXPECT_EQ(encodeValue<ASN1C_SubjectSignTool>(empty).bytes, hex("0C 00"));
}

// -- failures -----------------------------------------------------------------

TEST(QualifiedFailures, ChoiceRejectsOtherTagsAndSelectors) {
  ASN1T_SNILS value;
  value.alternative = 0;
  // A constructed UTF8String, an OCTET STRING, a primitive SEQUENCE.
  for (const Bytes& input : {hex("2C 03 0C 01 41"), hex("04 01 41"), hex("10 00")}) {
    EXPECT_EQ(decodeValue<ASN1C_SNILS>(input, value).status, ASN1RT_NO_ALTERNATIVE);
    // The same value is used for all three inputs, so the selector has to survive each failure.
    EXPECT_EQ(value.alternative, 0u);
  }
  // 0 lies just below the first text alternative and 8 just above bmpString, which is 7. The
  // encoder must refuse both before it touches the union, which has no valid member here.
  for (uint32_t alternative : {0u, 8u}) {
    value.alternative = alternative;
    EXPECT_EQ(encodeValue<ASN1C_SNILS>(value).status, ASN1RT_NO_ALTERNATIVE);
  }
}

TEST(QualifiedFailures, IssuerSignToolNeedsExactlyFourTexts) {
  const Bytes a = hex("0C 01 41");
  struct Case {
    Bytes input;
    int status;
  };
  // Three texts end too early, five leave one over, and the last case has an IA5String, tag 16, in
  // the second place where a UTF8String is due. Each fault has its own status.
  const Case cases[] = {
      {tlv(0x30, concat({a, a, a})), ASN1RT_MISSING_ELEMENT},
      {tlv(0x30, concat({a, a, a, a, a})), ASN1RT_EXTRA_ELEMENT},
      {tlv(0x30, concat({a, hex("16 01 41"), a, a})), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // A fresh value for each case, so that nothing from an earlier failure is carried over.
    ASN1T_IssuerSignTool value;
    EXPECT_EQ(decodeValue<ASN1C_IssuerSignTool>(c.input, value).status, c.status);
  }
}

TEST(QualifiedFailures, IndefiniteLengthConsumesItsEndOfContents) {
  const Bytes a = hex("0C 01 41");
  // 30 80 opens a SEQUENCE of indefinite length, and 00 00 closes it: 2 + 12 + 2 = 16 octets.
  Bytes input = concat({hex("30 80"), a, a, a, a, hex("00 00")});
  ASN1T_IssuerSignTool value;
  DecodeSession session(input);
  ASSERT_EQ(session.decode<ASN1C_IssuerSignTool>(value).status, 0);
  // Stopping at 14 would leave the two closing octets to be taken for the start of the next
  // element.
  EXPECT_EQ(session.consumed(), input.size());
  EXPECT_STREQ(value.cAToolCert, "A");

  // Without its end-of-contents the element is cut short.
  Bytes truncated = concat({hex("30 80"), a, a, a, a});
  ASN1T_IssuerSignTool other;
  // Only the failure is required here. The particular status is left open.
  EXPECT_NE(decodeValue<ASN1C_IssuerSignTool>(truncated, other).status, 0);
}

TEST(QualifiedFailures, FreeReleasesOnceAndForgets) {
  Heap heap;
  ASN1T_IssuerSignTool source;
  source.signTool = "a";
  source.cATool = "b";
  source.signToolCert = "c";
  source.cAToolCert = "d";
  ASN1T_IssuerSignTool copy;
  asn1Copy_IssuerSignTool(heap.ctxt(), &source, &copy);
  EXPECT_STREQ(copy.cATool, "b");
  // The free also clears the pointers, and this is what makes the repeated call below harmless.
  asn1Free_IssuerSignTool(heap.ctxt(), &copy);
  EXPECT_EQ(copy.signTool, nullptr);
  asn1Free_IssuerSignTool(heap.ctxt(), &copy);  // a second free does nothing
  // A caller's literal texts are not the heap's: freeing them does nothing.
  asn1Free_IssuerSignTool(heap.ctxt(), &source);
}

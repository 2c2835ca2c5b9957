// Identifiers, texts and times between the wrappers' forms and the run-time's,
// and the traits of the primitive types, certificates and CRLs.
#include <gtest/gtest.h>

#include <openssl/objects.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/CMPInfo.h"
#include "norvane/asn1/Extension.h"
#include "norvane/asn1/GeneralName.h"
#include "norvane/asn1/TypesTraits.h"
#include "norvane/asn1/Util.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::LocaleScope;
using pkitest::thrownBy;

namespace {

// A context for values the traits build.
class Heap {
 public:
  // What the traits allocate through this context belongs to owner_, so pointers they hand out are
  // good only while the Heap lives. Each test therefore declares its Heap before the values that
  // point into it.
  ASN1CTXT* ctxt() { return owner_.getCtxtPtr(); }

 private:
  ASN1BERDecodeBuffer owner_;
};

// Copies the text into a std::string before the temporary returned by toOID is destroyed at the
// end of the statement.
std::string dotted(const ASN1OBJID& oid) { return toOID(oid).c_str(); }

TEST(ObjectIdentifiers, ParseDottedText) {
  struct Case {
    const char* text;
    const char* parsed;  // null: refused
  };
  // Blanks may surround an arc or a dot but not split an arc, so "1.2 3" fails. 4294967295 is
  // accepted in the middle and refused at the end. 18446744073709551617 is 2^64 + 1 and would come
  // out as 1 if the arithmetic were allowed to overflow.
  const Case cases[] = {
      {"1.2.643.2.2", "1.2.643.2.2"},
      {"7", "7"},
      {" 1 . 2 .\t3 ", "1.2.3"},
      {"1.4294967295.5", "1.4294967295.5"},
      {"1.4294967294", "1.4294967294"},
      {"", nullptr},
      {".", nullptr},
      {".1.2", nullptr},
      {"1.2.", nullptr},
      {"1..2", nullptr},
      {"1.2a", nullptr},
      {"1.a2", nullptr},
      {"1.2 3", nullptr},
      {"1.4294967295", nullptr},    // all ones as the last arc
      {"1.4294967296.1", nullptr},  // no wrap
      {"1.18446744073709551617", nullptr},
      {"+1.2", nullptr},  // digits only
      {"1.-2", nullptr},
      {"1.2\xD0\x90", nullptr},
  };
  for (const Case& c : cases) {
    ASN1OBJID oid{};
    // str2oid reports a refusal by returning 1 and does not throw; toASN1OBJID, checked further
    // down, turns the same refusal into an exception.
    const int result = str2oid(c.text, &oid);
    EXPECT_EQ(result, c.parsed != nullptr ? 0 : 1) << '"' << c.text << '"';
    // EXPECT_EQ does not stop the test, so the result is checked again before oid is read.
    if (c.parsed != nullptr && result == 0) {
      EXPECT_EQ(dotted(oid), c.parsed);
    }
  }

  // Probes the limit on the number of arcs: "1" plus 127 times ".1" gives 128 arcs, which still
  // fit, and one more is refused.
  std::string arcs = "1";
  for (int i = 1; i < 128; ++i) arcs += ".1";
  ASN1OBJID oid{};
  EXPECT_EQ(str2oid(arcs.c_str(), &oid), 0);
  EXPECT_EQ(oid.count, 128u);
  EXPECT_EQ(str2oid((arcs + ".1").c_str(), &oid), 1);

  EXPECT_EQ(thrownBy([] { toASN1OBJID("1..2"); }), pkitest::kInvalidArg);
  EXPECT_EQ(dotted(toASN1OBJID("2.5.4.3")), "2.5.4.3");
}

TEST(ObjectIdentifiers, WriteDottedText) {
  CBlob text;
  const ASN1OBJID arcs{3, {1, 0, 10}};
  EXPECT_TRUE(oid2str(text, &arcs));
  EXPECT_STREQ(reinterpret_cast<const char*>(text.pbData()), "1.0.10");
  // Six characters of "1.0.10" plus the terminating zero.
  EXPECT_EQ(text.cbData(), 7u);

  const ASN1OBJID none{0, {}};
  // Reuses the blob that holds "1.0.10". An identifier without arcs writes an empty text over it
  // but leaves the size at 7, so a reader must go by the terminator and not by cbData.
  oid2str(text, &none);
  EXPECT_STREQ(reinterpret_cast<const char*>(text.pbData()), "");
  EXPECT_EQ(text.cbData(), 7u);  // never shrunk
}

TEST(ObjectIdentifiers, EncodeAsOpenSslDoes) {
  // The first two arcs share one encoded number: 2.999 becomes 2 * 40 + 999 = 1079, which needs
  // two bytes (88 37). 4294967294 is the largest last arc the parser accepts.
  for (const char* text : {"1.2.643.2.2", "2.5.4.3", "1.2.840.113549.1.9.16.2.47", "2.999.4294967294"}) {
    // The 1 makes OpenSSL take dotted numbers only, with no lookup of names.
    pkitest::Owned<ASN1_OBJECT> object(OBJ_txt2obj(text, 1));
    ASSERT_NE(object, nullptr);
    const CBlob encoded = asn1Encode<ASN1TObjId_traits, const char*>(text);
    EXPECT_EQ(hex(encoded), hex(pkitest::der(object.get(), i2d_ASN1_OBJECT))) << text;
    CStringProxy decoded(nullptr);
    asn1Decode<ASN1TObjId_traits>(encoded, decoded);
    EXPECT_STREQ(decoded.c_str(), text);
  }
  // The two refusals come from different stages: "1.2.x" fails as text, while "3.1" is well-formed
  // text that the encoder refuses because the first arc may only be 0, 1 or 2.
  EXPECT_EQ(thrownBy([] { asn1Encode<ASN1TObjId_traits, const char*>("1.2.x"); }), pkitest::kInvalidArg);
  EXPECT_EQ(thrownBy([] { asn1Encode<ASN1TObjId_traits, const char*>("3.1"); }), pkitest::kAsn1Error);
  CStringProxy decoded("kept");
  // Tag 04 is an OCTET STRING where 06 is expected. The failed decode must leave the caller's
  // earlier text in place.
  EXPECT_EQ(thrownBy([&] { asn1Decode<ASN1TObjId_traits>(blob("04 01 05"), decoded); }), pkitest::kAsn1Error);
  EXPECT_STREQ(decoded.c_str(), "kept");
}

TEST(Texts, NarrowAndWideInTheProcessCodeSet) {
  EXPECT_EQ(tostring(-17), "-17");
  EXPECT_EQ(towstring(0), L"0");
  const unsigned short sixteen[] = {0x41, 0x42, 0};
  EXPECT_EQ(tostring(sixteen), "AB");
  {
    // The conversions follow the process locale, so the expected bytes are UTF-8 only inside this
    // block.
    LocaleScope utf8("C.UTF-8");
    EXPECT_EQ(tostring(L"Ёлка €"), "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xE2\x82\xAC");
    EXPECT_EQ(towstring("\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"), L"Ёлка");
    // A text whose narrow form is longer than its character count.
    const std::wstring long_(1000, L'Ж');
    // Each letter takes two bytes in UTF-8, so 1000 characters give 2000 bytes; a buffer sized by
    // the character count would be too small.
    EXPECT_EQ(tostring(long_.c_str()).size(), 2000u);
    // D0 opens a two-byte sequence that never ends. The conversion throws instead of returning a
    // shortened text.
    EXPECT_EQ(thrownBy([] { towstring("\xD0"); }), HRESULT(0x80070459u));
  }
  LocaleScope plain("C");
  EXPECT_EQ(tostring(L"plain"), "plain");
  // The "C" locale has no Cyrillic letters, and the conversion throws rather than putting
  // substitutes in their place.
  EXPECT_EQ(thrownBy([] { tostring(L"Ёлка"); }), HRESULT(0x80070459u));
}

TEST(Texts, Utf8Strings) {
  Heap heap;
  const char* utf8 = nullptr;
  ASN1UTF8String_traits::set(heap.ctxt(), utf8, L"Ж\U0001F600a");
  // The literal is split because a hex escape takes in every hex digit that follows: "\x80a" would
  // be read as one escape. The bytes are two for the first letter, four for U+1F600 and one for
  // the "a".
  EXPECT_STREQ(utf8,
               "\xD0\x96\xF0\x9F\x98\x80"
               "a");
  CWStringProxy wide(nullptr);
  ASN1UTF8String_traits::get(utf8, wide);
  EXPECT_STREQ(wide.c_str(), L"Ж\U0001F600a");

  // A negative wchar_t is no code point. Bad input to set is the caller's error, kInvalidArg,
  // while bad bytes given to get count as faulty encoded data, kAsn1Error.
  const wchar_t negative[] = {L'a', static_cast<wchar_t>(-5), 0};
  EXPECT_EQ(thrownBy([&] { ASN1UTF8String_traits::set(heap.ctxt(), utf8, negative); }), pkitest::kInvalidArg);
  // A continuation byte with no lead, a lead byte with nothing after it, and two bytes of a
  // three-byte sequence.
  for (const char* bad : {"\x80", "a\xC3", "\xE2\x82"}) {
    EXPECT_EQ(thrownBy([&] { ASN1UTF8String_traits::get(bad, wide); }), pkitest::kAsn1Error);
  }
  const char* copy = nullptr;
  ASN1UTF8String_traits::copy(heap.ctxt(), "\xD0\x96", copy);
  EXPECT_STREQ(copy, "\xD0\x96");

  ASN1IA5String_traits::set(heap.ctxt(), copy, "user@example.org");
  CStringProxy ia5(nullptr);
  ASN1IA5String_traits::get(copy, ia5);
  EXPECT_STREQ(ia5.c_str(), "user@example.org");
}

TEST(Times, GeneralizedTimeInWholeSeconds) {
  Heap heap;
  struct Case {
    CDateTime date;
    const char* text;
  };
  // Half a second or more rounds up, and the carry runs through every field: 23:59:59.500 on 31
  // December becomes midnight of 1 January 2025. 499 ms and 999 us still round down. The February
  // case must carry into the 29th, as 2024 is a leap year.
  const Case cases[] = {
      {CDateTime(2024, 12, 31, 23, 59, 59, 500, 0), "20250101000000Z"},
      {CDateTime(2024, 12, 31, 23, 59, 59, 499, 999), "20241231235959Z"},
      {CDateTime(2024, 2, 28, 23, 59, 59, 999, 0), "20240229000000Z"},
      {CDateTime(2026, 5, 13, 12, 0, 0, 0, 0), "20260513120000Z"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DateToASN1GeneralizedTime(heap.ctxt(), c.date, true), c.text);
    const CBlob encoded = asn1Encode<ASN1GeneralizedTime_traits, CDateTime>(c.date);
    // Skips the tag and length bytes, 18 and 0F; the length is 15, fourteen digits and the Z.
    EXPECT_EQ(pkitest::text(encoded).substr(2), c.text);
    EXPECT_EQ(hex(encoded).substr(0, 5), "18 0F");
    CDateTime decoded(0L, 0u);
    asn1Decode<ASN1GeneralizedTime_traits>(encoded, decoded);
    EXPECT_STREQ(decoded.getGeneralizedTime().c_str(), c.text);
  }
  // With false as the last argument the fraction is kept: 500 ms and 7 us are written as .500007.
  EXPECT_STREQ(DateToASN1GeneralizedTime(heap.ctxt(), CDateTime(2024, 1, 1, 0, 0, 0, 500, 7), false),
               "20240101000000.500007Z");
  const char* copy = nullptr;
  // Copying rounds as well, so .7 moves the time on to the next second.
  ASN1GeneralizedTime_traits::copy(heap.ctxt(), "20240101000000.7Z", copy);
  EXPECT_STREQ(copy, "20240101000001Z");

  CDateTime kept(0L, 0u);
  // Tag 17 is UTCTime, not GeneralizedTime, and its length promises 13 bytes where two follow. The
  // date passed in must keep its value.
  EXPECT_EQ(thrownBy([&] { asn1Decode<ASN1GeneralizedTime_traits>(blob("17 0D 32 34"), kept); }), pkitest::kAsn1Error);
  EXPECT_EQ(kept.getTime(), 0);
  // A copy names the same instant, in UTC.
  ASN1GeneralizedTime_traits::copy(heap.ctxt(), "20240305100809.5+0300", copy);
  // 10:08:09.5 at +0300 is 07:08:09.5 in UTC, and the half second then rounds up to 10.
  EXPECT_STREQ(copy, "20240305070810Z");
}

// Every wrapper that reads a GeneralizedTime reads a text as the instant it
// names, in UTC, whatever form of differential BER gives it, and refuses the
// same texts alike.
TEST(Times, EveryReaderOfAGeneralizedTimeTakesTheInstantItNames) {
  using asn1test::Bytes;
  using asn1test::seq;
  using asn1test::text;
  // Names an issuer and a serial number for the revocation announcement, which cannot be decoded
  // without them.
  const Bytes certId = seq({text(0x82, "ca.example"), asn1test::tlv(0x02, {0x01})});
  const struct {
    const char* name;
    // Each reader wraps the bare text in the encoding its class expects and returns the date, so
    // that one loop can put the same texts to all of them.
    std::function<CDateTime(const std::string&)> read;
  } readers[] = {
      {"traits",
       [](const std::string& t) {
         CDateTime date(0L, 0u);
         ASN1GeneralizedTime_traits::get(t.c_str(), date);
         return date;
       }},
      {"invalidity date",
       [](const std::string& t) { return CExtInvalidityDate(blob(text(0x18, t))).get_invalidityDate(); }},
      {"time choice",
       [](const std::string& t) {
         CTimeChoice choice;
         choice.decode(blob(text(0x18, t)));
         return *choice.get_time();
       }},
      {"private key usage period",
       [](const std::string& t) {
         // The same text goes into both bounds, under tags 80 and 81, and the two must agree
         // before one is returned for both.
         const CExtPrivateKeyUsagePeriod period(blob(seq({text(0x80, t), text(0x81, t)})));
         EXPECT_EQ(*period.get_notBefore(), *period.get_notAfter());
         return *period.get_notBefore();
       }},
      {"revocation announcement",
       [&certId](const std::string& t) {
         // Only the first of the two times carries the text under test. The second is fixed and
         // valid, so a refusal can come only from the first.
         CRevAnnContent announcement;
         announcement.decode(
             blob(seq({asn1test::tlv(0x02, {0x03}), certId, text(0x18, t), text(0x18, "20250101000000Z")})));
         return announcement.get_willBeRevokedAt();
       }},
  };

  const CDateTime at(2060, 1, 2, 3, 4, 5, 0, 0);
  // The offset is subtracted to reach UTC: 03:04:05+03 is 00:04:05, and +0330 falls back to
  // 23:34:05 of the day before. Missing minutes or seconds count as zero, a comma serves as well
  // as a point, and digits past the microsecond are cut: .0000019 gives 1 us.
  const struct {
    const char* text;
    CDateTime instant;
  } read[] = {
      {"20600102030405Z", at},
      {"20600102030405", at},  // no zone: taken as UTC
      {"20600102030405+0000", at},
      {"20600102030405-00", at},
      {"20600102030405+03", CDateTime(2060, 1, 2, 0, 4, 5, 0, 0)},
      {"20600102030405-03", CDateTime(2060, 1, 2, 6, 4, 5, 0, 0)},
      {"20600102030405+0330", CDateTime(2060, 1, 1, 23, 34, 5, 0, 0)},
      {"20600102030405-0130", CDateTime(2060, 1, 2, 4, 34, 5, 0, 0)},
      {"20600102030405.5+0000", CDateTime(2060, 1, 2, 3, 4, 5, 500, 0)},
      {"20600102030405,25-01", CDateTime(2060, 1, 2, 4, 4, 5, 250, 0)},
      {"20600102030405.0000019Z", CDateTime(2060, 1, 2, 3, 4, 5, 0, 1)},
      {"206001020304+0000", CDateTime(2060, 1, 2, 3, 4, 0, 0, 0)},
      {"2060010203+01", CDateTime(2060, 1, 2, 2, 0, 0, 0, 0)},
      {"20600101000000+01", CDateTime(2059, 12, 31, 23, 0, 0, 0, 0)},
  };
  // Offsets need two or four digits, with hours below 24 and minutes below 60. A point needs
  // digits after it and full seconds before it, and Z excludes an offset.
  const char* refused[] = {
      "20600102030405+3",  "20600102030405+030", "20600102030405+2400", "20600102030405+0060",
      "20600102030405.Z",  "20600102030405Z+01", "2060010203040",       "206001020304.5Z",
      "2060-01-02 03:04Z", "",
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    for (const auto& c : read) {
      CDateTime instant(0L, 0u);
      // Zero means that nothing was thrown. After a throw the instant stays at 1970, so the
      // comparison below fails too.
      EXPECT_EQ(thrownBy([&] { instant = reader.read(c.text); }), 0) << c.text;
      EXPECT_STREQ(instant.getGeneralizedTime().c_str(), c.instant.getGeneralizedTime().c_str()) << c.text;
    }
    for (const char* t : refused) EXPECT_EQ(thrownBy([&] { reader.read(t); }), pkitest::kAsn1Error) << t;
  }
}

TEST(Bytes, OctetBitAndOpenTypes) {
  Heap heap;
  ASN1TDynOctStr octets{};
  ASN1TDynOctStr_traits::set(heap.ctxt(), octets, CBlob());
  EXPECT_EQ(octets.numocts, 0u);
  // An empty value still gets a data pointer that is not null, with a count of zero.
  EXPECT_NE(octets.data, nullptr);
  ASN1TDynOctStr_traits::set(heap.ctxt(), octets, blob("01 02 03"));
  ASN1TDynOctStr octetsCopy{};
  ASN1TDynOctStr_traits::copy(heap.ctxt(), octets, octetsCopy);
  CBlob out;
  ASN1TDynOctStr_traits::get(octetsCopy, out);
  EXPECT_EQ(hex(out), "01 02 03");

  ASN1TDynBitStr bits{};
  ASN1TDynBitStr_traits::set(heap.ctxt(), bits, blob("A5 80"));
  // A blob has no count of unused bits, so set takes every bit of its two bytes.
  EXPECT_EQ(bits.numbits, 16u);
  // Nine bits reach into a second byte, so get must round up and return both bytes; dividing 9 by
  // 8 would lose the last one.
  bits.numbits = 9;
  ASN1TDynBitStr_traits::get(bits, out);
  EXPECT_EQ(hex(out), "A5 80");
  bits.numbits = 0;
  ASN1TDynBitStr_traits::get(bits, out);
  // The blob still held two bytes from the call before, so get must empty it and not just skip the
  // copy.
  EXPECT_EQ(out.cbData(), 0u);

  Asn1TObject open{};
  Asn1TObject_traits::set(heap.ctxt(), open, blob("05 00"));
  // An open type is carried as its encoded bytes, here a NULL, with no decoded object beside them.
  EXPECT_EQ(open.decoded, nullptr);
  Asn1TObject openCopy{};
  Asn1TObject_traits::copy(heap.ctxt(), open, openCopy);
  Asn1TObject_traits::get(openCopy, out);
  EXPECT_EQ(hex(out), "05 00");

  ASN1BERDecodeBuffer capped;
  // A limit of one byte makes the next allocation fail, which has to surface as the out-of-memory
  // error and not as a null pointer in the value.
  rtMemHeapSetLimit(capped.getCtxtPtr(), 1);
  EXPECT_EQ(thrownBy([&] { ASN1TOpenType_traits::set(capped.getCtxtPtr(), open.encoded, blob("05 00")); }),
            pkitest::kAsn1NoMemory);
}

TEST(Certificates, CarriedAsTheirEncoding) {
  // The object returned by makeCertificate lives until the end of this statement, long enough for
  // der to encode it.
  const CBlob certificate = pkitest::der(
      pkitest::makeCertificate("/C=RU/O=Org/CN=Test", {{"basicConstraints", "critical,CA:TRUE"},
                                                       {"keyUsage", "keyCertSign,cRLSign"},
                                                       {"subjectAltName", "DNS:test.example,email:a@b.example"}})
          .get(),
      i2d_X509);
  Heap heap;
  asn1data::ASN1T_Certificate value;
  // The encoding is decoded, copied and encoded again. The result must match byte for byte,
  // because a signature covers the exact bytes.
  ASN1T_Certificate_traits::set(heap.ctxt(), value, certificate);
  asn1data::ASN1T_Certificate copy;
  ASN1T_Certificate_traits::copy(heap.ctxt(), value, copy);
  CBlob encoded;
  ASN1T_Certificate_traits::get(copy, encoded);
  EXPECT_EQ(hex(encoded), hex(certificate));

  const CBlob crl = pkitest::der(pkitest::makeCrl("/CN=CA", {3, 0x7FFFFFFF, 12345678}).get(), i2d_X509_CRL);
  asn1data::ASN1T_CertificateList list;
  ASN1T_CertificateList_traits::set(heap.ctxt(), list, crl);
  ASN1T_CertificateList_traits::get(list, encoded);
  EXPECT_EQ(hex(encoded), hex(crl));

  // A copy that runs out of heap reports it.
  ASN1BERDecodeBuffer capped;
  rtMemHeapSetLimit(capped.getCtxtPtr(), 1);
  asn1data::ASN1T_Certificate unfinished;
  EXPECT_EQ(thrownBy([&] { ASN1T_Certificate_traits::set(capped.getCtxtPtr(), unfinished, certificate); }),
            pkitest::kAsn1NoMemory);

  // One byte short, the outer length promises more than the blob holds.
  CBlob truncated(certificate.pbData(), certificate.cbData() - 1);
  EXPECT_EQ(thrownBy([&] { ASN1T_Certificate_traits::set(heap.ctxt(), value, truncated); }), pkitest::kAsn1Error);
  // A certificate is well-formed DER but does not have the structure of a CRL, so it must be
  // refused by the list's traits.
  EXPECT_EQ(thrownBy([&] { ASN1T_CertificateList_traits::set(heap.ctxt(), list, certificate); }), pkitest::kAsn1Error);
}

}  // namespace

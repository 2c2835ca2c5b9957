// Extensions, extension lists and the typed CRL-entry and key-usage-period
// values, held against the extensions of certificates that OpenSSL makes and
// of a CRL that `openssl ca` wrote after revoking certificates every way it
// can (the CRL fixture).
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/Extension.h"
#include "norvane/asn1/Name.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::element;
using pkitest::hex;
using pkitest::kAsn1Error;
using pkitest::kInvalidArg;
using pkitest::Owned;
using pkitest::thrownBy;

namespace {

constexpr char kCRLReason[] = "2.5.29.21";
constexpr char kHoldInstructionCode[] = "2.5.29.23";
constexpr char kInvalidityDate[] = "2.5.29.24";
// This is a value that a hold instruction extension carries, not an extension identifier like the
// constants around it.
constexpr char kHoldInstructionReject[] = "1.2.840.10040.2.3";
constexpr char kBasicConstraints[] = "2.5.29.19";
constexpr char kArchiveCutoff[] = "1.3.6.1.5.5.7.48.1.6";

// Builds an extension from hex text without checking it. Malformed values and identifiers get
// through here and are refused only by encode(), which the failure cases below depend on.
CExtension extension(const char* oid, const char* value, bool critical = false) {
  return CExtension(CExtValue(oid, blob(value)), critical);
}

// Uses push_back and not insert(), because insert() replaces an entry with the same identifier and
// the list tests need one that stands twice.
CExtensions listOf(std::initializer_list<CExtension> extensions) {
  CExtensions list;
  for (const CExtension& e : extensions) list.push_back(e);
  return list;
}

// Reduces a list to its identifiers in list order, repeats included, so one comparison checks
// order, count and duplicates together.
std::vector<std::string> oidsOf(const CExtensions& list) {
  std::vector<std::string> oids;
  for (const CExtension& e : list) oids.emplace_back(e.get_extnID());
  return oids;
}

// The CRL of the fixture script; the test skips when OpenSSL made none.
class CrlFixture : public ::testing::Test {
 protected:
  // An empty blob is taken to mean that the file was not made. GTEST_SKIP in SetUp() also keeps
  // the test body from running, so the body may index into crl_ without checking it again.
  void SetUp() override {
    crl_ = pkitest::fileBlob(std::string(PKI_FIXTURE_DIR) + "/crl.der");
    if (crl_.cbData() == 0) GTEST_SKIP() << "no CRL fixture (no openssl command)";
  }
  CBlob crl_;
};

// The plain form holds 5 bytes of identifier and 5 of OCTET STRING, hence length 0A. The flag adds
// 01 01 FF, three bytes, hence 0D. DER leaves out a field that equals its default, so a false flag
// must not be written.
TEST(Extensions, EncodedWithTheCriticalFlagOnlyWhenSet) {
  const CExtension plain = extension("1.2.3.4", "04 01 AA");
  EXPECT_EQ(hex(plain.encode()), "30 0A 06 03 2A 03 04 04 03 04 01 AA");
  const CExtension critical = extension("1.2.3.4", "04 01 AA", true);
  EXPECT_EQ(hex(critical.encode()), "30 0D 06 03 2A 03 04 01 01 FF 04 03 04 01 AA");
  EXPECT_NE(plain, critical);
  for (const CExtension* e : {&plain, &critical}) {
    CExtension read;
    read.decode(e->encode());
    EXPECT_EQ(read, *e);
  }
  // Value bytes of an identifier the set does not know are not looked at.
  CExtension read;
  // FF FF FF is not a complete ASN.1 element, so this passes only because the value of an unknown
  // identifier stays opaque, both when written and when read.
  read.decode(extension("1.2.3.4", "FF FF FF").encode());
  EXPECT_EQ(hex(read.get_extnValue()), "FF FF FF");
}

TEST(Extensions, KnownIdentifiersAreCheckedAgainstTheirType) {
  // A BOOLEAN TRUE written as 01 (BER, common in real certificates) stands
  // for the same value as FF: the received bytes are written again.
  const CExtension ber = extension(kBasicConstraints, "30 03 01 01 01", true);
  // Only the extension's own critical flag is written as FF. The inner 01 01 01 lies inside the
  // OCTET STRING and is carried over byte for byte.
  EXPECT_EQ(hex(ber.encode()), "30 0F 06 03 55 1D 13 01 01 FF 04 05 30 03 01 01 01");
  CExtension read;
  read.decode(ber.encode());
  EXPECT_EQ(read, ber);
  // The set holds the OCSP extensions too.
  const CExtension cutoff(CExtValue(kArchiveCutoff, CExtInvalidityDate(CDateTime(0L, 0u)).get_value()), false);
  read.decode(cutoff.encode());
  EXPECT_EQ(read, cutoff);

  struct Case {
    const char* what;
    CExtension extension;
    HRESULT hr;
  };
  // Bad value bytes give kAsn1Error, while a missing or unreadable identifier gives kInvalidArg.
  // In the second row 0A 01 0B is ENUMERATED 11, one above the highest reason. In the third, 30 03
  // announces three content bytes and only two follow.
  const Case cases[] = {
      {"a reason that is no ENUMERATED", extension(kCRLReason, "02 01 01"), kAsn1Error},
      {"a reason above 10", extension(kCRLReason, "0A 01 0B"), kAsn1Error},
      {"a truncated value", extension(kBasicConstraints, "30 03 01 01"), kAsn1Error},
      {"an OCSP archive cutoff that is no time", extension(kArchiveCutoff, "02 01 00"), kAsn1Error},
      {"no identifier", CExtension(), kInvalidArg},
      {"an identifier that is no dotted text", extension("basicConstraints", "30 00"), kInvalidArg},
  };
  // Building the table must not throw, since the bad extensions are constructed there. The refusal
  // is expected from encode() alone.
  for (const Case& c : cases) {
    EXPECT_EQ(thrownBy([&] { c.extension.encode(); }), c.hr) << c.what;
  }
  // The same refusal when such an extension is read.
  EXPECT_EQ(thrownBy([&] { read.decode(blob("30 0A 06 03 55 1D 15 04 03 02 01 01")); }), kAsn1Error);
  EXPECT_EQ(read, cutoff);
}

TEST(Extensions, KeyedListKeepsItsOrder) {
  CExtensions list;
  // On an empty list, find() and erase() report a missing key by returning end(), without
  // throwing.
  EXPECT_EQ(list.find("1.2.3"), list.end());
  EXPECT_EQ(list.erase("1.2.3"), list.end());
  // Extensions is defined with at least one element, so an empty list is refused both when written
  // and when read.
  EXPECT_EQ(thrownBy([&] { list.encode(); }), kAsn1Error);
  EXPECT_EQ(thrownBy([&] { list.decode(blob("30 00")); }), kAsn1Error);

  // A decoded list keeps an identifier that stands twice, in order.
  list.decode(listOf({extension("1.2.3", "05 00"), extension("1.2.4", "05 00"), extension("1.2.3", "04 00")}).encode());
  EXPECT_EQ(oidsOf(list), (std::vector<std::string>{"1.2.3", "1.2.4", "1.2.3"}));
  // insert() works by key: it overwrites the first entry with that identifier in place and adds
  // none. The front becomes critical with the new value, while the second 1.2.3 at the back keeps
  // 04 00.
  list.insert(extension("1.2.3", "01 01 00", true));
  EXPECT_EQ(oidsOf(list), (std::vector<std::string>{"1.2.3", "1.2.4", "1.2.3"}));
  EXPECT_TRUE(list.front().get_critical());
  EXPECT_EQ(hex(list.back().get_extnValue()), "04 00");
  // An identifier the list does not hold yet is appended at the end.
  list.insert(extension("1.2.5", "05 00"));
  EXPECT_EQ(oidsOf(list), (std::vector<std::string>{"1.2.3", "1.2.4", "1.2.3", "1.2.5"}));
  // The argument refers to an element of the list itself, so insert() has to cope with a source
  // that is also its target. The size stays 4 because the key is already there.
  list.insert(list.front());
  EXPECT_EQ(list.size(), 4u);
  // The key passed in belongs to the element being erased, so it must not be read after that
  // element is gone. Only the first 1.2.3 goes, and the returned iterator points at its successor,
  // 1.2.4. The next find() then reaches the remaining 1.2.3 with value 04 00.
  EXPECT_EQ(list.erase(list.front().get_extnID())->get_extnID(), std::string("1.2.4"));  // its own key
  EXPECT_EQ(hex(list.find("1.2.3")->get_extnValue()), "04 00");
  // Identifiers are compared as they are written.
  EXPECT_EQ(list.find("1.2.03"), list.end());

  // Equality takes order into account. Moving the front entry to the back leaves the same three
  // extensions, and yet the lists differ.
  CExtensions reordered = list;
  EXPECT_EQ(reordered, list);
  reordered.push_back(reordered.front());
  reordered.pop_front();
  EXPECT_NE(reordered, list);

  // Decoding replaces what the list held.
  list.decode(listOf({extension("1.2.6", "05 00")}).encode());
  EXPECT_EQ(oidsOf(list), std::vector<std::string>{"1.2.6"});
}

TEST(Extensions, ListsOfAnOpenSslCertificateRoundTrip) {
  // The extensions are expected back in the order they are given here. nsComment stands for an
  // identifier the set does not know, which must survive the round trip as opaque bytes.
  const Owned<X509> certificate =
      pkitest::makeCertificate("/CN=Extensions", {{"basicConstraints", "critical,CA:true,pathlen:1"},
                                                  {"keyUsage", "critical,keyCertSign,cRLSign"},
                                                  {"subjectKeyIdentifier", "hash"},
                                                  {"extendedKeyUsage", "serverAuth,1.2.643.2.2.34.6"},
                                                  {"subjectAltName", "DNS:a.example,IP:10.0.0.1"},
                                                  {"crlDistributionPoints", "URI:http://ca.example/ca.crl"},
                                                  {"nsComment", "unknown to the extension set"}});
  const CBlob der = pkitest::der(certificate.get(), i2d_X509);
  // The path goes to the first child of the certificate (the part that is signed), then to its
  // last child (the [3] wrapper), then to the SEQUENCE inside, which is the form CExtensions
  // reads.
  const CBlob theirs = element(der, {0, -1, 0});  // the [3] extensions
  CExtensions read;
  read.decode(theirs);
  EXPECT_EQ(oidsOf(read), (std::vector<std::string>{kBasicConstraints, "2.5.29.15", "2.5.29.14", "2.5.29.37",
                                                    "2.5.29.17", "2.5.29.31", "2.16.840.1.113730.1.13"}));
  EXPECT_TRUE(read.find(kBasicConstraints)->get_critical());
  EXPECT_FALSE(read.find("2.5.29.37")->get_critical());
  EXPECT_EQ(hex(read.encode()), hex(theirs));

  // One by one, as OpenSSL writes each.
  for (int i = 0; i < X509_get_ext_count(certificate.get()); ++i) {
    const CBlob one = pkitest::der(X509_get_ext(certificate.get(), i), i2d_X509_EXTENSION);
    CExtension e;
    e.decode(one);
    // The extension is put together again from its three parts, not encoded from e, because a
    // decoded object may simply write back the bytes it read. Equality here shows that a fresh
    // encoding matches OpenSSL's.
    EXPECT_EQ(hex(CExtension(CExtValue(e.get_extnID(), e.get_extnValue()), e.get_critical()).encode()), hex(one));
  }
}

TEST(TypedExtensions, CrlReason) {
  // The constructor encodes at once: reason 7 becomes ENUMERATED 0A 01 07, and get_value() needs
  // no call to encode() first.
  const CExtCRLReason unassigned(crUnassigned);
  EXPECT_STREQ(unassigned.get_oid(), kCRLReason);
  EXPECT_EQ(hex(unassigned.get_value()), "0A 01 07");
  EXPECT_EQ(CExtCRLReason(blob("0A 01 07")).get_reason(), crUnassigned);
  EXPECT_EQ(thrownBy([] { CExtCRLReason(static_cast<CrlReason>(11)); }), kAsn1Error);
  EXPECT_EQ(thrownBy([] { CExtCRLReason(blob("0A 01 0B")); }), kAsn1Error);

  // A default object has a reason but no bytes. Its value stays empty until encode() or
  // put_reason() fills it, so an unset reason can be told from an explicit 0A 01 00.
  CExtCRLReason reason;
  EXPECT_EQ(reason.get_reason(), crUnspecified);
  EXPECT_EQ(reason.get_value().cbData(), 0u);
  reason.encode();
  EXPECT_EQ(hex(reason.get_value()), "0A 01 00");
  // put_reason() renews the bytes as well as the member: key compromise is 1, which gives 0A 01
  // 01.
  reason.put_reason(crKeyCompromise);
  EXPECT_EQ(thrownBy([&] { reason.put_reason(static_cast<CrlReason>(11)); }), kAsn1Error);
  EXPECT_EQ(reason.get_reason(), 11u);
  EXPECT_EQ(hex(reason.get_value()), "0A 01 01");
  // decode() brings the member in line with bytes written directly; a
  // failing one leaves it.
  reason.value() = blob("0A 01 04");
  reason.decode();
  EXPECT_EQ(reason.get_reason(), crSuperseded);
  // 02 01 04 has the right number but the INTEGER tag. It is refused, and the reason read before
  // it stays.
  reason.value() = blob("02 01 04");
  EXPECT_EQ(thrownBy([&] { reason.decode(); }), kAsn1Error);
  EXPECT_EQ(reason.get_reason(), crSuperseded);

  // Through an extension and a list and back.
  CExtensions list;
  // AA compromise is 10, the highest reason accepted, so this also covers the upper end of the
  // range. The typed value supplies both identifier and bytes; only the critical flag is added.
  list.insert(CExtension(CExtCRLReason(crAACompromise), true));
  CExtensions read;
  read.decode(list.encode());
  EXPECT_EQ(read, list);
  EXPECT_EQ(CExtCRLReason(read.front().get_extnValue()).get_reason(), crAACompromise);
}

TEST(TypedExtensions, HoldInstructionAndInvalidityDate) {
  const CExtHoldInstructionCode code(kHoldInstructionReject);
  // The first two arcs share one byte, 1 * 40 + 2 = 2A. Larger arcs are split into groups of 7
  // bits: 840 = 6 * 128 + 72 gives 86 48, and 10040 = 78 * 128 + 56 gives CE 38.
  EXPECT_EQ(hex(code.get_value()), "06 07 2A 86 48 CE 38 02 03");
  EXPECT_STREQ(CExtHoldInstructionCode(code.get_value()).get_code(), kHoldInstructionReject);
  // A default object holds an empty code, which no OBJECT IDENTIFIER can express, so encode()
  // refuses it until put_code() has set one. put_code() also writes the bytes.
  CExtHoldInstructionCode empty;
  EXPECT_STREQ(empty.get_code(), "");
  EXPECT_EQ(thrownBy([&] { empty.encode(); }), kInvalidArg);
  EXPECT_EQ(thrownBy([] { CExtHoldInstructionCode(blob("05 00")); }), kAsn1Error);
  empty.put_code("1.2.840.10040.2.2");
  EXPECT_EQ(hex(empty.get_value()), "06 07 2A 86 48 CE 38 02 02");

  const CDateTime when(2025u, 1u, 2u, 3u, 4u, 5u, 0u, 0u);
  const CExtInvalidityDate date(when);
  // 18 is GeneralizedTime and 0F its length of 15, the characters of 20250102030405Z.
  EXPECT_EQ(hex(date.get_value()), "18 0F 32 30 32 35 30 31 30 32 30 33 30 34 30 35 5A");
  EXPECT_EQ(CExtInvalidityDate(date.get_value()).get_invalidityDate(), when);
  // As with the reason, the default has a member (the epoch) but no bytes, so an unset date does
  // not pass for an encoded 1970.
  CExtInvalidityDate epoch;
  EXPECT_EQ(epoch.get_invalidityDate(), CDateTime(0L, 0u));
  EXPECT_EQ(epoch.get_value().cbData(), 0u);
  // A date read with a fraction keeps its bytes; encode() writes whole
  // seconds.
  const CBlob fraction = pkitest::blob(std::string("18 11 ") +
                                       hex(CBlob(reinterpret_cast<const unsigned char*>("20250102030405.5Z"), 17)));
  // The length 11 is hexadecimal for the 17 characters of 20250102030405.5Z. Reading keeps both
  // the half second and the original bytes.
  CExtInvalidityDate precise(fraction);
  EXPECT_EQ(precise.get_invalidityDate().millisecond(), 500u);
  EXPECT_EQ(hex(precise.get_value()), hex(fraction));
  // encode() rounds to the nearest second, so 05.5 becomes 06, seen in the final digits 30 36.
  // Calling it on a value that was read can therefore change the bytes.
  precise.encode();
  EXPECT_EQ(hex(precise.get_value()), "18 0F 32 30 32 35 30 31 30 32 30 33 30 34 30 36 5A");
}

TEST(TypedExtensions, PrivateKeyUsagePeriodAsOpenSslWritesIt) {
  const CDateTime notBefore(2025u, 1u, 1u, 0u, 0u, 0u, 0u, 0u);
  const CDateTime notAfter(2026u, 6u, 30u, 12u, 0u, 0u, 0u, 0u);
  Owned<ASN1_STRING> theirNotBefore(ASN1_GENERALIZEDTIME_set(nullptr, notBefore.getTime()));
  Owned<ASN1_STRING> theirNotAfter(ASN1_GENERALIZEDTIME_set(nullptr, notAfter.getTime()));
  // Encodes a period the way OpenSSL does, with null for a bound that is absent. The times are
  // duplicated because PKEY_USAGE_PERIOD_free releases the members too, while the originals belong
  // to their Owned holders and are used for more than one case.
  auto opensslPeriod = [](ASN1_GENERALIZEDTIME* from, ASN1_GENERALIZEDTIME* to) {
    PKEY_USAGE_PERIOD* period = PKEY_USAGE_PERIOD_new();
    period->notBefore = from != nullptr ? ASN1_STRING_dup(from) : nullptr;
    period->notAfter = to != nullptr ? ASN1_STRING_dup(to) : nullptr;
    const CBlob encoded = pkitest::der(period, i2d_PKEY_USAGE_PERIOD);
    PKEY_USAGE_PERIOD_free(period);
    return encoded;
  };

  // A null pointer means that the bound is absent, matching what the constructor and the getters
  // of the period use.
  struct Case {
    const CDateTime* notBefore;
    const CDateTime* notAfter;
    CBlob theirs;
  };
  const Case cases[] = {
      {&notBefore, &notAfter, opensslPeriod(theirNotBefore.get(), theirNotAfter.get())},
      {&notBefore, nullptr, opensslPeriod(theirNotBefore.get(), nullptr)},
      {nullptr, &notAfter, opensslPeriod(nullptr, theirNotAfter.get())},
      {nullptr, nullptr, blob("30 00")},
  };
  // Each combination is checked both ways: our encoding against the expected bytes, and those
  // bytes read back to the same bounds. The getters return null for an absent bound, so
  // is_equal_ptr compares presence as well as time.
  for (const Case& c : cases) {
    const CExtPrivateKeyUsagePeriod period(c.notBefore, c.notAfter);
    EXPECT_EQ(hex(period.get_value()), hex(c.theirs));
    const CExtPrivateKeyUsagePeriod read(c.theirs);
    EXPECT_TRUE(is_equal_ptr(read.get_notBefore(), c.notBefore));
    EXPECT_TRUE(is_equal_ptr(read.get_notAfter(), c.notAfter));
  }

  // Fields change one at a time; copies are deep.
  CExtPrivateKeyUsagePeriod period(&notBefore, nullptr);
  // The copy is taken before the changes and must still encode as cases[1], notBefore alone, once
  // the original has turned into cases[2], notAfter alone.
  CExtPrivateKeyUsagePeriod copy(period);
  period.put_notAfter(&notAfter);
  period.put_notBefore(nullptr);
  EXPECT_EQ(hex(period.get_value()), hex(cases[2].theirs));
  EXPECT_EQ(hex(copy.get_value()), hex(cases[1].theirs));
  copy = period;
  EXPECT_EQ(copy.get_notBefore(), nullptr);
  ASSERT_NE(copy.get_notAfter(), nullptr);
  // The bounds are held by pointer, so an assignment has to make its own object. Sharing one would
  // tie the copy's time to the life of the source.
  EXPECT_NE(copy.get_notAfter(), period.get_notAfter());
  // Bytes read keep their form while the period is unchanged (a fraction
  // of a second here); encode() writes whole seconds.
  const CBlob fraction =
      blob("30 13 80 11 " + hex(CBlob(reinterpret_cast<const unsigned char*>("20250101000000.4Z"), 17)));
  // The sequence length 13 is 19 bytes: tag 80, length 11, and the 17 characters of
  // 20250101000000.4Z. Inside the period the context tag 80 takes the place of the GeneralizedTime
  // tag 18.
  CExtPrivateKeyUsagePeriod precise(fraction);
  EXPECT_EQ(precise.get_notBefore()->millisecond(), 400u);
  EXPECT_EQ(hex(precise.get_value()), hex(fraction));
  // Here rounding goes down: 0.4 of a second becomes 0, which gives the same bytes as the period
  // in cases[1].
  precise.encode();
  EXPECT_EQ(hex(precise.get_value()), hex(cases[1].theirs));
  // The inner element announces five bytes and only one is left.
  EXPECT_EQ(thrownBy([] { CExtPrivateKeyUsagePeriod(blob("30 03 80 05 32")); }), kAsn1Error);
  // A time element that holds no time is refused as the other readers of a
  // time refuse it.
  EXPECT_EQ(thrownBy([] { CExtPrivateKeyUsagePeriod(blob("30 02 80 00")); }), kAsn1Error);
}

TEST(TypedExtensions, CertificateIssuerAsOpenSslWritesIt) {
  CGeneralNames names;
  // Each name is appended empty and then filled through back(). The order matters, as it is the
  // order of the encoding compared below.
  names.emplace_back();
  names.back().put_directoryName(CName(L"C=RU,O=Velmora Test,CN=Indirect CA").encode());
  names.emplace_back();
  names.back().put_uniformResourceIdentifier(L"http://ca.example/");
  const CExtCertificateIssuer issuer(names);

  Owned<GENERAL_NAMES> theirNames(GENERAL_NAMES_new());
  GENERAL_NAME* directory = GENERAL_NAME_new();
  // GENERAL_NAME_set0_value takes over the name it is given, hence release(). Leaving the name
  // with its holder would free it twice.
  GENERAL_NAME_set0_value(directory, GEN_DIRNAME, pkitest::makeName("/C=RU/O=Velmora Test/CN=Indirect CA").release());
  // The stack now refers to the element and frees it together with theirNames, so directory must
  // not be freed on its own.
  sk_GENERAL_NAME_push(theirNames.get(), directory);
  sk_GENERAL_NAME_push(theirNames.get(), a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_URI, "http://ca.example/", 0));
  // Makes a complete extension and not just its value, so the comparison covers the identifier and
  // the critical flag (the argument 1) too.
  Owned<X509_EXTENSION> theirs(X509V3_EXT_i2d(NID_certificate_issuer, 1, theirNames.get()));
  EXPECT_EQ(hex(CExtension(issuer, true).encode()), hex(pkitest::der(theirs.get(), i2d_X509_EXTENSION)));

  const CExtCertificateIssuer read(issuer.get_value());
  EXPECT_EQ(read.get_issuer(), names);
  CExtCertificateIssuer none;
  EXPECT_TRUE(none.get_issuer().empty());
  none.put_issuer(names);
  EXPECT_EQ(hex(none.get_value()), hex(issuer.get_value()));
}

TEST_F(CrlFixture, EntryExtensionsOfOpenSslCa) {
  struct Case {
    const char* serial;
    CrlReason reason;
    const char* holdInstruction;  // null: none
    const CDateTime* invalidity;  // null: none
  };
  const CDateTime compromised(2025u, 1u, 2u, 3u, 4u, 5u, 0u, 0u);
  const CDateTime caCompromised(2024u, 1u, 1u, 0u, 0u, 0u, 0u, 0u);
  // Serial numbers are written as whole DER elements, since that is how they are cut out of the
  // CRL: 02 02 01 01 is the INTEGER 0x0101. A reason goes with a hold instruction, with a date, or
  // with neither.
  const Case cases[] = {
      {"02 02 01 01", crSuperseded, nullptr, nullptr},
      {"02 02 01 02", crCertificateHold, kHoldInstructionReject, nullptr},
      {"02 02 01 03", crKeyCompromise, nullptr, &compromised},
      {"02 02 01 04", crCACompromise, nullptr, &caCompromised},
      {"02 02 01 05", crRemoveFromCRL, nullptr, nullptr},
  };
  std::map<std::string, CBlob> entries;  // entry extensions by serial number
  // In this CRL the revoked entries are field 5 of the signed part, after version, algorithm,
  // issuer and the two update times. Within an entry, child 0 is the serial number and child 2 the
  // extensions. The bound 5 has to match the number of cases.
  for (int i = 0; i < 5; ++i) {
    entries[hex(element(crl_, {0, 5, i, 0}))] = element(crl_, {0, 5, i, 2});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serial);
    // This has to be an ASSERT: operator[] on the next line would quietly add an empty blob for a
    // serial number the CRL lacks.
    ASSERT_EQ(entries.count(c.serial), 1u);
    const CBlob& theirs = entries[c.serial];
    CExtensions read;
    read.decode(theirs);
    // The reason is dereferenced right after this, so its absence must end the test.
    ASSERT_NE(read.find(kCRLReason), read.end());
    EXPECT_EQ(CExtCRLReason(read.find(kCRLReason)->get_extnValue()).get_reason(), c.reason);
    const auto hold = read.find(kHoldInstructionCode);
    const auto invalidity = read.find(kInvalidityDate);
    // Checks absence as well as presence: an entry revoked for another reason must not carry a
    // hold instruction.
    EXPECT_EQ(hold != read.end(), c.holdInstruction != nullptr);
    EXPECT_EQ(invalidity != read.end(), c.invalidity != nullptr);
    if (c.holdInstruction != nullptr) {
      EXPECT_STREQ(CExtHoldInstructionCode(hold->get_extnValue()).get_code(), c.holdInstruction);
    }
    if (c.invalidity != nullptr) {
      EXPECT_EQ(CExtInvalidityDate(invalidity->get_extnValue()).get_invalidityDate(), *c.invalidity);
    }

    // The same extensions are built from typed values. The order of insertion, reason first, has
    // to follow OpenSSL's, because both the list comparison and the bytes depend on it.
    CExtensions ours;
    ours.insert(CExtension(CExtCRLReason(c.reason), false));
    if (c.holdInstruction != nullptr) ours.insert(CExtension(CExtHoldInstructionCode(c.holdInstruction), false));
    if (c.invalidity != nullptr) ours.insert(CExtension(CExtInvalidityDate(*c.invalidity), false));
    EXPECT_EQ(ours, read);
    EXPECT_EQ(hex(ours.encode()), hex(theirs));
  }

  // The CRL's own extensions (authority key identifier, CRL number).
  const CBlob crlExtensions = element(crl_, {0, -1, 0});
  CExtensions read;
  read.decode(crlExtensions);
  EXPECT_EQ(oidsOf(read), (std::vector<std::string>{"2.5.29.35", "2.5.29.20"}));
  // The CRL number is the INTEGER 0x1000, or 4096.
  EXPECT_EQ(hex(read.find("2.5.29.20")->get_extnValue()), "02 02 10 00");
  EXPECT_EQ(hex(read.encode()), hex(crlExtensions));
}

}  // namespace

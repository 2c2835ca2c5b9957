// The machinery the wrapper classes share: choices, optional members, heap
// allocation, and encoding, decoding and lists through traits.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include "CertificateExtensions.h"
#include "OpenSslMade.h"
#include "PkiTestSupport.h"
#include "norvane/asn1/Attribute.h"
#include "norvane/asn1/CMPInfo.h"
#include "norvane/asn1/CertID.h"
#include "norvane/asn1/DistributionPoint.h"
#include "norvane/asn1/Framework.h"
#include "norvane/asn1/Name.h"
#include "norvane/asn1/TypesTraits.h"

using namespace Norvane;
using namespace Norvane::ASN1;
using pkitest::blob;
using pkitest::hex;
using pkitest::thrownBy;

namespace {

// A choice of a wide text (2) or bytes (5), and a wrapper holding it.
using TextOrBytes = ChoiceOf<ChoiceValueTraitsT<std::wstring, 2>, ChoiceValueTraitsT<CBlob, 5>>;

// Gives the choice typed access. The numbers 2 and 5 have to stay paired with the types in
// TextOrBytes, because the number selects the traits that handle the pointer passed with it.
class CTextOrBytes : public ChoiceHolder<TextOrBytes> {
 public:
  // The local string may go out of scope after the call because put_value() stores a copy of its
  // own.
  void putText(const wchar_t* text) {
    const std::wstring value(text);
    impl().put_value(2, &value);
  }
  void putBytes(const CBlob& bytes) { impl().put_value(5, &bytes); }
  // Returns a pointer to the value held, not a copy, or null while the choice is empty or holds
  // the other alternative.
  const std::wstring* text() const { return impl().valueAs<std::wstring>(2); }
  const CBlob* bytes() const { return impl().valueAs<CBlob>(5); }
  TextOrBytes& choice() { return impl(); }
};

TEST(Choice, StoresCopiesOfSupportedAlternatives) {
  CTextOrBytes value;
  // Type 0 stands for an empty choice, so it cannot serve as the number of an alternative.
  EXPECT_EQ(value.get_type(), 0u);
  EXPECT_EQ(value.text(), nullptr);

  value.putText(L"first");
  // Storing bytes replaces the text: a choice holds one value at a time, so text() turns null.
  value.putBytes(blob("01 02"));
  EXPECT_EQ(value.get_type(), 5u);
  EXPECT_EQ(value.text(), nullptr);
  EXPECT_EQ(hex(*value.bytes()), "01 02");

  // An unsupported number changes nothing.
  const std::wstring other(L"other");
  // The number is checked before the old value is let go, so the bytes stored earlier outlive the
  // exception.
  EXPECT_EQ(thrownBy([&] { value.choice().put_value(3, &other); }), pkitest::kInvalidArg);
  EXPECT_EQ(value.get_type(), 5u);
  // An unknown number yields the shared NoChoiceTraits object and not null, so callers need no
  // null check on the result.
  EXPECT_EQ(value.choice().findTraits(3), &NoChoiceTraits::instance);
  const ChoiceValueTraits* textTraits = &ChoiceValueTraitsT<std::wstring, 2>::instance;
  EXPECT_EQ(value.choice().findTraits(2), textTraits);

  // Storing the value the choice already holds copies it first.
  value.choice().put_value(5, value.bytes());
  EXPECT_EQ(hex(*value.bytes()), "01 02");
}

TEST(Choice, CopiesAreDeep) {
  CTextOrBytes none;
  // Copying an empty choice has no value to duplicate and must give another empty one.
  const CTextOrBytes noneCopy(none);
  EXPECT_EQ(noneCopy.get_type(), 0u);

  CTextOrBytes text;
  text.putText(L"текст");
  CTextOrBytes copy(text);
  // Changing the source after the copy shows whether the two share a value; the copy has to keep
  // the first text.
  text.putText(L"changed");
  EXPECT_EQ(*copy.text(), L"текст");

  // Self-assignment must not destroy the value before it has been copied.
  copy = copy;
  EXPECT_EQ(*copy.text(), L"текст");
  // Assigning an empty choice drops the value held, and the next line fills the emptied object
  // again.
  copy = none;
  EXPECT_EQ(copy.get_type(), 0u);
  copy = text;
  EXPECT_EQ(*copy.text(), L"changed");

  text.clear();
  EXPECT_EQ(text.get_type(), 0u);
  // A cleared object can be assigned to like a new one.
  text = copy;
  EXPECT_EQ(*text.text(), L"changed");
}

TEST(Choice, ValueTraits) {
  const auto& traits = ChoiceValueTraitsT<CBlob, 1>::instance;
  EXPECT_TRUE(traits.isType(1));
  EXPECT_FALSE(traits.isType(0));
  const CBlob source = blob("AA");
  // newValue() returns a heap copy as an untyped pointer that the caller owns. It must go back to
  // deleteValue() of the same traits, which know the real type.
  void* copy = traits.newValue(&source);
  CBlob destination;
  // copyValue() writes into an object that exists already, destination first, and leaves the
  // source with its owner.
  traits.copyValue(&destination, copy);
  EXPECT_EQ(hex(destination), "AA");
  traits.deleteValue(copy);
  // Deleting null does nothing, so an empty choice needs no special case.
  traits.deleteValue(nullptr);
  EXPECT_EQ(NoChoiceTraits::instance.newValue(nullptr), nullptr);
}

TEST(OptionalMembers, EqualityAndCopies) {
  const CBlob a = blob("01");
  const CBlob b = blob("01");
  // Two absent members are equal, and an absent one differs from a present one. Two present ones
  // are compared by value, which is why a and b are separate objects with the same byte.
  EXPECT_TRUE(is_equal_ptr<CBlob>(nullptr, nullptr));
  EXPECT_FALSE(is_equal_ptr<CBlob>(&a, nullptr));
  EXPECT_FALSE(is_equal_ptr<CBlob>(nullptr, &a));
  EXPECT_TRUE(is_equal_ptr(&a, &b));
  // For wchar_t the whole text up to its terminator is compared, not just the first character:
  // "abc" and "abd" share two characters and still differ, and so does the shorter "ab".
  EXPECT_TRUE(is_equal_ptr<wchar_t>(L"abc", L"abc"));
  EXPECT_FALSE(is_equal_ptr<wchar_t>(L"abc", L"abd"));
  EXPECT_FALSE(is_equal_ptr<wchar_t>(L"abc", L"ab"));

  std::unique_ptr<CBlob> held;
  copy_to_auto_ptr(held, &a);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held.get(), &a);
  copy_to_auto_ptr(held, held.get());  // its own object: copied before the old one goes
  EXPECT_EQ(hex(*held), "01");
  std::unique_ptr<CBlob> other;
  copy_to_auto_ptr(other, held);
  EXPECT_EQ(hex(*other), "01");
  // A null source empties the target. The cast gives the null a pointer type from which the
  // template can tell what is being copied.
  copy_to_auto_ptr(other, static_cast<const CBlob*>(nullptr));
  EXPECT_EQ(other, nullptr);
}

TEST(Heap, AllocationsAreChecked) {
  // The buffer owns the context, and what is allocated from that context lives on its heap, so
  // nothing is freed one by one here.
  ASN1BERDecodeBuffer owner;
  ASN1CTXT* ctxt = owner.getCtxtPtr();
  // An array of no elements still gives a usable pointer, so null is never a valid result to look
  // for.
  EXPECT_NE(asn1NewArray<unsigned char>(ctxt, 0), nullptr);
  // The count is half the range of unsigned long, and at 2 bytes per element the size wraps around
  // to exactly 0. Without a check before the multiplication, a tiny block would pass for a huge
  // array.
  EXPECT_EQ(thrownBy([&] { asn1NewArray<unsigned short>(ctxt, ~0ul / 2 + 1); }), pkitest::kAsn1NoMemory);
  // Nothing wraps here, but 2147483600 is only 48 below 2^31, and a request so close to the signed
  // 32-bit limit is refused as well.
  EXPECT_EQ(thrownBy([&] { asn1NewArray<char>(ctxt, 2147483600ul); }), pkitest::kAsn1NoMemory);
  auto* oid = asn1New<ASN1TObjId>(ctxt);
  EXPECT_EQ(oid->count, 0u);
  // A second buffer is used so that the limit does not touch the first context. With a limit of 1
  // the policy structure does not fit, and the failure arrives as an exception, not as a null
  // pointer.
  ASN1BERDecodeBuffer capped;
  rtMemHeapSetLimit(capped.getCtxtPtr(), 1);
  EXPECT_EQ(thrownBy([&] { asn1New<asn1data::ASN1T_PolicyInformation>(capped.getCtxtPtr()); }), pkitest::kAsn1NoMemory);
  EXPECT_EQ(x64_cast<unsigned long>(5ul), 5ul);
}

TEST(Heap, LastErrorsAsHResults) {
  // 87 is the Win32 code ERROR_INVALID_PARAMETER, 0x57, which becomes 0x80070057.
  SetLastError(87);
  EXPECT_EQ(hresultFromLastError(), pkitest::kInvalidArg);
  // A code that already is a failing HRESULT, with its top bit set, passes through unchanged and
  // is not wrapped a second time.
  SetLastError(0x80090008u);
  EXPECT_EQ(hresultFromLastError(), HRESULT(0x80090008u));
  SetLastError(0);
  EXPECT_EQ(hresultFromLastError(), pkitest::kFail);  // a failure is never reported as success
}

// ---------------------------------------------------------------------------
// Lists: certificate policies held as a list of their identifiers.
// ---------------------------------------------------------------------------
using PolicyIds = std::list<std::string>;

// Tells the list traits how one element goes from a string to the generated structure and back.
// The list code calls set() for each element it writes and get() for each it reads, and an
// exception from either ends the whole operation.
struct PolicyId_traits {
  static void set(ASN1CTXT* ctxt, asn1data::ASN1T_PolicyInformation& destination, const std::string& oid) {
    ASN1TObjId_traits::set(ctxt, destination.policyIdentifier, oid.c_str());
  }
  static void get(const asn1data::ASN1T_PolicyInformation& source, std::string& oid) {
    // A plain string has no room for qualifiers, so a policy with some is refused. This gives the
    // tests an element that decodes properly and fails only on conversion.
    if (source.presence.policyQualifiersPresent) throwHResult(kHrInvalidArg);  // a failing element
    CStringProxy text(nullptr);
    ASN1TObjId_traits::get(source.policyIdentifier, text);
    oid = text.c_str();
  }
  static void copy(ASN1CTXT* ctxt, const asn1data::ASN1T_PolicyInformation& source,
                   asn1data::ASN1T_PolicyInformation& destination) {
    // A status returned by the generated copy function is turned into an exception by copyChecked,
    // and the memory for the copy comes from ctxt.
    copyChecked(ctxt, asn1data::asn1Copy_PolicyInformation, source, destination);
  }
};

struct PolicyIds_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_PolicyInformation, PolicyId_traits, std::string, PolicyIds> {
  using ASN1_T = asn1data::ASN1T_CertificatePoliciesSyntax;
  using ASN1_C = asn1data::ASN1C_CertificatePoliciesSyntax;
};

TEST(Lists, EncodeAsOpenSslDoes) {
  const PolicyIds policies{"1.2.643.100.113.1", "2.5.29.32.0", "1.3.6.1.4.1.311.21.7"};
  EXPECT_EQ(hex(asn1Encode<PolicyIds_traits>(policies)),
            hex(pkitest::extensionValue("certificatePolicies", "1.2.643.100.113.1,2.5.29.32.0,1.3.6.1.4.1.311.21.7")));

  // The list starts with an entry that is not in the encoding, to show that decoding replaces the
  // contents and does not append.
  PolicyIds decoded{"9.9"};
  asn1Decode<PolicyIds_traits>(asn1Encode<PolicyIds_traits>(policies), decoded);
  EXPECT_EQ(decoded, policies);

  // The generated type wants at least one policy; a text that is no
  // identifier never reaches the encoder.
  EXPECT_EQ(thrownBy([] { asn1Encode<PolicyIds_traits>(PolicyIds{}); }), pkitest::kAsn1Error);
  // The first identifier is valid and the second is not, so the error comes from set() in the
  // middle of the list, with kInvalidArg and not the encoder's kAsn1Error.
  EXPECT_EQ(thrownBy([] { asn1Encode<PolicyIds_traits>(PolicyIds{"1.2", "x"}); }), pkitest::kInvalidArg);
}

TEST(Lists, DecodeFailures) {
  const CBlob policies = pkitest::extensionValue("certificatePolicies", "1.2.3,1.2.4");
  PolicyIds decoded{"kept"};

  // Only the first element is read.
  CBlob trailing(policies);
  // The outer length does not cover the appended NULL element, so it is ignored and causes no
  // error.
  trailing += blob("05 00");
  asn1Decode<PolicyIds_traits>(trailing, decoded);
  EXPECT_EQ(decoded, (PolicyIds{"1.2.3", "1.2.4"}));

  decoded = {"kept"};
  // In turn: no input, lengths that run past the end, a SET in place of a SEQUENCE, and a list
  // with no policy. All four fail in the decoder, before the first element is converted, so the
  // old contents stay.
  for (const CBlob& bad : {CBlob(), blob("30 05 30 03 06 01"), blob("31 00"), blob("30 00")}) {
    EXPECT_EQ(thrownBy([&] { asn1Decode<PolicyIds_traits>(bad, decoded); }), pkitest::kAsn1Error) << hex(bad);
    EXPECT_EQ(decoded, PolicyIds{"kept"});
  }

  // An element that fails while being read keeps the elements before it.
  const CBlob qualified = blob(
      "30 1F 30 04 06 02 2A 03"
      "      30 17 06 02 2A 04 30 11 30 0F 06 08 2B 06 01 05 05 07 02 01 16 03 61 62 63");
  // The outer length 1F is 31: 6 bytes for policy 1.2.3 and 25 for 1.2.4, which has a qualifier.
  // The decoder accepts the whole, then get() throws on the second element. By then the old entry
  // is gone and 1.2.3 has been added.
  EXPECT_EQ(thrownBy([&] { asn1Decode<PolicyIds_traits>(qualified, decoded); }), pkitest::kInvalidArg);
  EXPECT_EQ(decoded, PolicyIds{"1.2.3"});
}

// Every wrapper that decodes writes the bytes it read again while its value
// stands for them, here an outer length in the long form DER forbids; a
// changed value is written afresh.
template <class Wrapper>
struct Received {
  // Reads the bytes and writes them again. The copy is compared as well, because the received
  // bytes have to travel with a copied object.
  static CBlob written(const CBlob& encoded) {
    Wrapper read;
    read.decode(encoded);
    const Wrapper copy(read);
    EXPECT_EQ(hex(copy.encode()), hex(read.encode()));
    return read.encode();
  }
};

// Rewrites only the outermost header and leaves the contents alone: 30 0A becomes 30 82 00 0A. Two
// length bytes limit the contents to 65535 bytes. From 256 bytes on, this already is the DER form,
// so the result equals the input.
CBlob longLength(const CBlob& der) {
  const asn1test::Bytes bytes(der.pbData(), der.pbData() + der.cbData());
  const asn1test::Element outer = asn1test::readElement(bytes, 0);
  const size_t length = outer.end - outer.contents;
  asn1test::Bytes longer{outer.tag, 0x82, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  longer.insert(longer.end(), bytes.begin() + static_cast<long>(outer.contents), bytes.end());
  return pkitest::blob(longer);
}

TEST(ReceivedEncoding, EveryWrapperWritesWhatItReadWhileUnchanged) {
  CGeneralName dns;
  dns.put_dNSName(L"ca.example");
  CGeneralNames names;
  names.push_back(dns);
  const unsigned char serialBytes[] = {0x10, 0x03};
  const CBigInteger serial(serialBytes, sizeof serialBytes);
  CAttribute attribute("1.2.3.4");
  attribute.add(blob("05 00"));
  CAttributes attributes;
  attributes.push_back(attribute);
  const CExtension extension(CExtValue("1.2.3.4", blob("05 00")), true);
  CExtensions extensions;
  extensions.push_back(extension);
  const CAccessDescription access("1.3.6.1.5.5.7.48.1", dns);
  CAuthorityInfoAccessSyntax accesses;
  accesses.push_back(access);
  CDistributionPoint point;
  const CDistributionPointName pointName(names);
  point.put_distributionPoint(&pointName);
  // The temporary certificate lives until the end of this statement, long enough for its encoding
  // to be taken.
  const CBlob certificate = pkitest::der(pkitest::makeCertificate("/CN=Test").get(), i2d_X509);
  CCertificateValues certificates;
  certificates.push_back(certificate);
  CCertId certId;
  certId.issuer = dns;
  certId.serialNumber = serial;
  const CRevAnnContent announcement(psRevocationWarning, certId, CDateTime(2026u, 1u, 2u, 3u, 4u, 5u, 0u, 0u),
                                    CDateTime(2025u, 12u, 31u, 0u, 0u, 0u, 0u, 0u));

  // std::function lets wrappers of unrelated types share one table. A new wrapper that decodes
  // needs a row here to be covered.
  const struct {
    const char* name;
    CBlob der;
    std::function<CBlob(const CBlob&)> written;
  } wrappers[] = {
      {"algorithm", CAlgorithmIdentifier("1.2.643.7.1.1.2.2").encode(), Received<CAlgorithmIdentifier>::written},
      {"hash and algorithm", COtherHashAlgAndValue(blob("01 02"), CAlgorithmIdentifier("1.2.3")).encode(),
       Received<COtherHashAlgAndValue>::written},
      {"other hash", COtherHash(COtherHashAlgAndValue(blob("01"), CAlgorithmIdentifier("1.2.3"))).encode(),
       Received<COtherHash>::written},
      {"attribute", attribute.encode(), Received<CAttribute>::written},
      {"attributes", attributes.encode(), Received<CAttributes>::written},
      {"certificate", CCertificateValue(certificate).encode(), Received<CCertificateValue>::written},
      {"certificates", certificates.encode(), Received<CCertificateValues>::written},
      {"integer", serial.encode(), Received<CBigInteger>::written},
      {"revocation announcement", announcement.encode(), Received<CRevAnnContent>::written},
      {"failure bits", CPKIFailureInfo(5).encode(), Received<CPKIFailureInfo>::written},
      {"status", CPKIStatusInfo(psRejection).encode(), Received<CPKIStatusInfo>::written},
      {"issuer and serial", CIssuerSerial(names, serial).encode(), Received<CIssuerSerial>::written},
      {"ESS identifier", CESSCertID(blob("AA")).encode(), Received<CESSCertID>::written},
      {"ESS identifier v2", CESSCertIDv2(blob("AA")).encode(), Received<CESSCertIDv2>::written},
      {"other identifier", COtherCertID(blob("AA")).encode(), Received<COtherCertID>::written},
      {"distribution point name", pointName.encode(), Received<CDistributionPointName>::written},
      {"distribution point", point.encode(), Received<CDistributionPoint>::written},
      {"access description", access.encode(), Received<CAccessDescription>::written},
      {"information access", accesses.encode(), Received<CAuthorityInfoAccessSyntax>::written},
      {"policy", CPolicyInformation("1.2.643.100.113.1").encode(), Received<CPolicyInformation>::written},
      {"extension", extension.encode(), Received<CExtension>::written},
      {"extensions", extensions.encode(), Received<CExtensions>::written},
      {"general name", CGeneralName(dns).encode(), Received<CGeneralName>::written},
      {"time", CTimeChoice(CDateTime(2060u, 1u, 2u, 3u, 4u, 5u, 0u, 0u)).encode(), Received<CTimeChoice>::written},
      {"type and value", CAttributeTypeAndValue("2.5.4.3", blob("0C 01 41")).encode(),
       Received<CAttributeTypeAndValue>::written},
      {"relative name", CRelativeDistinguishedName(L"CN=Test").encode(), Received<CRelativeDistinguishedName>::written},
      {"name", CName(L"C=RU,CN=Test").encode(), Received<CName>::written},
  };
  for (const auto& wrapper : wrappers) {
    SCOPED_TRACE(wrapper.name);
    // The DER form comes first as a baseline. The same value with the long length then has to come
    // back with that length, which a fresh encoding would shorten.
    EXPECT_EQ(hex(wrapper.written(wrapper.der)), hex(wrapper.der));
    const CBlob ber = longLength(wrapper.der);
    EXPECT_EQ(hex(wrapper.written(ber)), hex(ber));
    // Bytes after the element are not part of it.
    CBlob trailing = ber;
    trailing += blob("00 00");
    // The expected bytes are ber and not trailing: the wrapper keeps just the element it read,
    // without the two bytes behind it.
    EXPECT_EQ(hex(wrapper.written(trailing)), hex(ber));
  }

  // A change writes the value afresh; changing it back writes the bytes read.
  CName name;
  name.decode(longLength(CName(L"C=RU,CN=Test").encode()));
  // back() is the last relative name, CN=Test, and front() its only attribute. The change is made
  // deep inside the name, without a call on the name itself, so encode() has to notice it from the
  // value.
  name.back().front().put_value_str(L"Other", stDefault);
  EXPECT_EQ(hex(name.encode()), hex(CName(L"C=RU,CN=Other").encode()));
  // Putting the old text back restores the long length too, so the received bytes are kept through
  // a change and used whenever the value matches them again.
  name.back().front().put_value_str(L"Test", stDefault);
  EXPECT_EQ(hex(name.encode()), hex(longLength(CName(L"C=RU,CN=Test").encode())));
}

}  // namespace

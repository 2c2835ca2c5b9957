// The robustness rules of the ASN.1 layer, shown on the real X.509 and
// certificate-extension types: heap ownership of the pointers a free meets,
// error parameters, table-constraint steps and optional components, holders
// without a typed value, failed CHOICE decodes, pointer components, fixed
// capacities, lengths, nesting, NULL contents, DER order of SET OF, the
// context of an assigned copy and end-of-contents octets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BerTestSupport.h"
#include "CertificateExtensions.h"
#include "CodecTestSupport.h"
#include "Gost-Qualified-Certificate.h"
#include "PKIX1Explicit88.h"
#include "X509TestSupport.h"

using namespace asn1data;
using namespace asn1test;
using namespace x509test;

namespace {

// Identifiers, as complete TLVs.
const Bytes kCommonName = hex("06 03 55 04 03");
const Bytes kOrganization = hex("06 03 55 04 0A");
const Bytes kUnknownAttribute = hex("06 09 2B 06 01 04 01 86 8D 1F 05");  // 1.3.6.1.4.1.99999.5
const Bytes kExtensionRequest = hex("06 09 2A 86 48 86 F7 0D 01 09 0E");
const Bytes kSha1 = hex("06 05 2B 0E 03 02 1A");
const Bytes kGostDigest256 = hex("06 08 2A 85 03 07 01 01 02 02");
const Bytes kRsaEncryption = hex("06 09 2A 86 48 86 F7 0D 01 01 01");
const Bytes kGostKey256 = hex("06 08 2A 85 03 07 01 01 01 01");
const Bytes kSubjectAltName = hex("06 03 55 1D 11");
const Bytes kKeyUsage = hex("06 03 55 1D 0F");
const Bytes kCps = hex("06 08 2B 06 01 05 05 07 02 01");

const ASN1T_Extension* findExtension(const ASN1TSeqOfList& list, const ASN1TObjId& id) {
  for (ASN1TListNode* node = list.head; node; node = node->next) {
    auto* ext = static_cast<ASN1T_Extension*>(node->data);
    if (ext->extnID == id) return ext;
  }
  return nullptr;
}

// The extension value of that identifier in a fixture certificate.
Bytes fixtureExtensionValue(const char* fixture, const ASN1TObjId& id) {
  Bytes input = readFixture(fixture);
  DecodeSession session(input);
  ASN1T_Certificate cert;
  if (session.decode<ASN1C_Certificate>(cert).status != 0) return {};
  const ASN1T_Extension* ext = findExtension(cert.tbsCertificate.extensions, id);
  return ext ? octets(ext->extnValue) : Bytes{};
}

// Decodes as decodeValue does, then frees what the decoder left (twice: the
// second free finds nothing), whatever the outcome, before the heap goes.
template <class Control, class Value>
Outcome decodeThenFree(void (*freeValue)(ASN1CTXT*, Value*), const Bytes& input, Value& value) {
  DecodeSession session(input);
  Outcome outcome = session.decode<Control>(value);
  freeValue(session.ctxt(), &value);
  freeValue(session.ctxt(), &value);
  return outcome;
}

// The complete encoding of the subject Name of a fixture certificate.
Bytes fixtureSubject(const char* fixture) {
  Bytes cert = readFixture(fixture);
  Element certificate = readElement(cert, 0);
  Element tbs = readElement(cert, certificate.contents);
  size_t at = tbs.contents;
  if (cert[at] == 0xA0) at = readElement(cert, at).end;                 // version
  for (int skip = 0; skip < 3; ++skip) at = readElement(cert, at).end;  // serial, signature, issuer
  at = readElement(cert, at).end;                                       // validity
  Element subject = readElement(cert, at);
  return Bytes(cert.begin() + static_cast<long>(at), cert.begin() + static_cast<long>(subject.end));
}

}  // namespace

// -- only live blocks of the heap are freed -----------------------------------

TEST(HeapOwnership, OctetsLeftInAnEncodeBufferAreNotFreedByTheDecodingHeap) {
  const Bytes input = seq({kKeyUsage, hex("01 01 FF"), tlv(0x04, hex("03 02 05 A0"))});
  DecodeSession session(input);
  ASN1T_Extension ext;
  ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
  ASSERT_NE(ext.extnValueOpenType.decoded, nullptr);

  // Without held octets the typed value is encoded afresh, and the octets
  // then lie inside the encoding context's short buffer: no block start of
  // either heap.
  ext.extnValueOpenType.encoded = {0, nullptr};
  ASN1BEREncodeBuffer buffer;
  ASSERT_EQ(encodeWith<ASN1C_Extension>(buffer, ext).bytes, input);
  const uint8_t* written = ext.extnValue.data;
  EXPECT_EQ(rtMemHeapCheckPtr(buffer.getCtxtPtr(), written), 0);
  EXPECT_EQ(rtMemHeapCheckPtr(session.ctxt(), written), 0);

  // Freeing with the heap that decoded it releases the typed value and
  // forgets the octets, which stay readable where the encoding left them.
  asn1Free_Extension(session.ctxt(), &ext);
  EXPECT_EQ(ext.extnValue.data, nullptr);
  EXPECT_EQ(ext.extnValue.numocts, 0u);
  EXPECT_EQ(ext.extnValueOpenType.decoded, nullptr);
  EXPECT_EQ(Bytes(written, written + 4), hex("03 02 05 A0"));
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + input.size()), input);
}

TEST(HeapOwnership, LiteralsForeignBlocksAndFreedBlocksAreLeftAlone) {
  static const uint8_t literalValue[] = {0x0C, 0x02, 0x41, 0x42};
  Heap heap;
  Heap other;

  // A caller's literal octets and texts.
  ASN1T_AttributeTypeAndValue pair;
  pair.type = objId({2, 5, 4, 3});
  pair.value.encoded.data = literalValue;
  pair.value.encoded.numocts = sizeof literalValue;
  asn1Free_AttributeTypeAndValue(heap.ctxt(), &pair);
  EXPECT_EQ(pair.value.encoded.data, nullptr);
  ASN1T_GeneralName name;
  name.alternative = 3;
  name.u.dNSName = "example.org";
  asn1Free_GeneralName(heap.ctxt(), &name);

  // A certificate copied into one heap: another heap's free ignores it, the
  // owner's free releases it once, and stale pointers to it stay harmless.
  Bytes input = readFixture("full_extensions_rsa.der");
  ASN1T_Certificate copy;
  {
    DecodeSession session(input);
    ASN1T_Certificate cert;
    ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
    asn1Copy_Certificate(heap.ctxt(), &cert, &copy);
  }
  auto* firstExtension = static_cast<ASN1T_Extension*>(copy.tbsCertificate.extensions.head->data);
  const uint8_t* staleOctets = firstExtension->extnValue.data;
  ASN1TListNode* staleNode = copy.tbsCertificate.extensions.head;
  ASSERT_EQ(rtMemHeapCheckPtr(heap.ctxt(), staleOctets), 1);
  ASSERT_EQ(rtMemHeapCheckPtr(other.ctxt(), staleOctets), 0);

  // Another heap's free forgets the members but releases nothing of this heap.
  asn1Free_Certificate(other.ctxt(), &copy);
  EXPECT_EQ(copy.tbsCertificate.extensions.count, 0u);
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), staleOctets), 1);
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), staleNode), 1);
  // The owner releases a block once; the second time it is no block any more.
  rtMemHeapFreePtr(heap.ctxt(), staleOctets);
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), staleOctets), 0);
  rtMemHeapFreePtr(heap.ctxt(), staleOctets);
  rtMemHeapFreePtr(heap.ctxt(), staleNode);
  asn1Free_Certificate(heap.ctxt(), &copy);  // all reset already: nothing to do

  // A new copy in the same heap never gets the freed blocks, so the stale
  // pointers cannot release any part of it.
  ASN1T_Certificate second;
  {
    DecodeSession session(input);
    ASN1T_Certificate cert;
    ASSERT_EQ(session.decode<ASN1C_Certificate>(cert).status, 0);
    asn1Copy_Certificate(heap.ctxt(), &cert, &second);
  }
  for (ASN1TListNode* node = second.tbsCertificate.extensions.head; node; node = node->next) {
    EXPECT_NE(node, staleNode);
    EXPECT_NE(static_cast<ASN1T_Extension*>(node->data)->extnValue.data, staleOctets);
  }
  rtMemHeapFreePtr(heap.ctxt(), staleOctets);
  rtMemHeapFreePtr(heap.ctxt(), staleNode);
  EXPECT_EQ(encodeValue<ASN1C_Certificate>(second).bytes, input);
  const uint8_t* secondOctets =
      static_cast<ASN1T_Extension*>(second.tbsCertificate.extensions.head->data)->extnValue.data;
  asn1Free_Certificate(heap.ctxt(), &second);
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), secondOctets), 0);
}

// -- error parameters ---------------------------------------------------------

TEST(ErrorParameters, SizeFailuresNameTheMeasuredMemberAndSize) {
  std::string tooLong(32769, 'x');
  struct Case {
    const char* what;
    Outcome outcome;
    const char* text;
    const char* number;
  };
  ASN1T_Extensions noExtensions;
  ASN1T_OrganizationalUnitNames units;
  units.n = 5;
  for (const char*& unit : units.elem) unit = "Unit";
  ASN1T_KeyUsage usage{};
  usage.numbits = 17;
  ASN1T__commonName_Type common;
  common.alternative = 1;
  common.u.utf8String = tooLong.c_str();
  ASN1T__commonName_Type decoded;
  decoded.alternative = 0;
  const Case cases[] = {
      {"empty extension list", encodeValue<ASN1C_Extensions>(noExtensions), "pvalue->count", "0"},
      {"five organizational units", encodeValue<ASN1C_OrganizationalUnitNames>(units), "pvalue->n", "5"},
      {"17 key usage bits", encodeValue<ASN1C_KeyUsage>(usage), "pvalue->numbits", "17"},
      {"long common name", encodeValue<ASN1C__commonName_Type>(common), "pvalue->u.utf8String", "32769"},
      {"long common name read", decodeValue<ASN1C__commonName_Type>(text(0x0C, tooLong), decoded),
       "pvalue->u.utf8String", "32769"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.outcome.status, ASN1RT_CONSTRAINT);
    EXPECT_EQ(c.outcome.text, c.text);
    EXPECT_EQ(c.outcome.number, c.number);
  }

  // The parameters stay in the context until it is reset.
  ASN1BEREncodeBuffer buffer;
  ASN1C_KeyUsage control(buffer, usage);
  EXPECT_EQ(control.Encode(), ASN1RT_CONSTRAINT);
  ASN1CTXT* ctxt = buffer.getCtxtPtr();
  EXPECT_EQ(rtErrGetStatus(ctxt), ASN1RT_CONSTRAINT);
  EXPECT_EQ(rtErrGetParmCount(ctxt), 2u);
  rtErrReset(ctxt);
  EXPECT_EQ(rtErrGetParmCount(ctxt), 0u);
  EXPECT_EQ(rtErrGetParm(ctxt, 0), nullptr);
}

// -- table-constraint steps and untagged OPTIONAL components ------------------

TEST(TableConstraints, AFailingHashAlgorithmFailsTheCertificateIdentifier) {
  const Bytes hash = tlv(0x04, repeat(0xAB, 20));
  struct Case {
    const char* what;
    Bytes input;
    bool ok;
  };
  const Case cases[] = {
      {"no hash algorithm", seq({hash}), true},
      {"sha1 with NULL", seq({seq({kSha1, hex("05 00")}), hash}), true},
      {"GOST digest without parameters", seq({seq({kGostDigest256}), hash}), true},
      // The parameters look like a hash: never the algorithm's absence.
      {"sha1 with octets", seq({seq({kSha1, hash}), hash}), false},
      {"sha1 with octets, no hash after", seq({seq({kSha1, hash})}), false},
      {"GOST digest with an integer", seq({seq({kGostDigest256, hex("02 01 00")}), hash}), false},
      {"GOST digest with a sequence", seq({seq({kGostDigest256, hex("30 00")}), hash}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_ESSCertIDv2 id;
    DecodeSession session(c.input);
    Outcome read = session.decode<ASN1C_ESSCertIDv2>(id);
    if (c.ok) {
      ASSERT_EQ(read.status, 0);
      EXPECT_EQ(octets(id.certHash), repeat(0xAB, 20));
      EXPECT_EQ(encodeValue<ASN1C_ESSCertIDv2>(id).bytes, c.input);
    } else {
      EXPECT_NE(read.status, 0);
    }
    asn1Free_ESSCertIDv2(session.ctxt(), &id);
    // Within the list of a signing-certificate attribute alike.
    Bytes v2 = seq({seq({c.input})});
    ASN1T_SigningCertificateV2 signing;
    EXPECT_EQ(decodeThenFree<ASN1C_SigningCertificateV2>(asn1Free_SigningCertificateV2, v2, signing).status == 0, c.ok);
  }
}

TEST(TableConstraints, AnUndecodablePolicyQualifierFailsThePolicy) {
  const Bytes policy = hex("06 03 2A 03 04");
  struct Case {
    const char* what;
    Bytes qualifier;
    bool ok;
  };
  const Case cases[] = {
      {"CPS text", seq({kCps, text(0x16, "http://cps.example.org/")}), true},
      {"CPS as an integer", seq({kCps, hex("02 01 05")}), false},
      {"CPS as a constructed element", seq({kCps, hex("30 03 02 01 05")}), false},
      {"CPS text cut short", seq({kCps, hex("16 05 41 42")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes information = seq({policy, seq({c.qualifier})});
    ASN1T_PolicyInformation value;
    DecodeSession session(information);
    EXPECT_EQ(session.decode<ASN1C_PolicyInformation>(value).status == 0, c.ok);
    asn1Free_PolicyInformation(session.ctxt(), &value);
    ASN1T_CertificatePoliciesSyntax policies;
    EXPECT_EQ(decodeThenFree<ASN1C_CertificatePoliciesSyntax>(asn1Free_CertificatePoliciesSyntax, seq({information}),
                                                              policies)
                      .status == 0,
              c.ok);
  }
}

TEST(TableConstraints, AFailureDeepInsideAnOptionalChoiceIsNoAbsence) {
  // distributionPoint: an untagged OPTIONAL CHOICE, last in the sequence.
  const Bytes start = concat({hex("30 00"), text(0x17, "260101000000Z")});
  struct Case {
    const char* what;
    Bytes point;
    int status;
  };
  const Case cases[] = {
      {"absent", {}, 0},
      {"a full name", hex("A0 04 82 02 61 62"), 0},
      {"an unknown general name inside", hex("A0 02 89 00"), ASN1RT_NO_ALTERNATIVE},
      // Absence statuses, but from within: the component's octets were read.
      {"a name of the wrong form inside", hex("A0 05 A4 03 30 01 FF"), ASN1RT_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes input = seq({start, c.point});
    ASN1T_CertificateListExactAssertion value;
    DecodeSession session(input);
    EXPECT_EQ(session.decode<ASN1C_CertificateListExactAssertion>(value).status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(bool(value.presence.distributionPointPresent), !c.point.empty());
      EXPECT_EQ(encodeValue<ASN1C_CertificateListExactAssertion>(value).bytes, input);
    }
  }
}

TEST(TableConstraints, BufferStateIsRestoredWhenTheTypedStepFails) {
  // Decoding: the parameters are read from their own octets; after the
  // failure the context reads the caller's input again, at the element's end.
  const Bytes input = seq({kSha1, hex("04 02 AB CD")});
  ASN1BERDecodeBuffer in(input.data(), input.size());
  ASSERT_EQ(in.init(), 0);
  ASN1CTXT* ctxt = in.getCtxtPtr();
  ASN1T_AlgorithmIdentifier algorithm;
  EXPECT_NE(asn1D_AlgorithmIdentifier(ctxt, &algorithm, ASN1Explicit, 0), 0);
  EXPECT_EQ(ctxt->buffer.data, input.data());
  EXPECT_EQ(ctxt->buffer.size, input.size());
  EXPECT_EQ(xd_getPosition(ctxt), input.size());

  // Encoding: a typed value that cannot be written leaves the caller's
  // buffer where it was, with what it held.
  DecodeSession session(seq({kKeyUsage, tlv(0x04, hex("03 02 05 A0"))}));
  ASN1T_Extension ext;
  ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
  static_cast<ASN1T_KeyUsage*>(ext.extnValueOpenType.decoded)->numbits = 17;
  ASN1BEREncodeBuffer out;
  ASSERT_EQ(out.init(), 0);
  ASN1CTXT* ectxt = out.getCtxtPtr();
  int prefix = xe_null(ectxt, ASN1Explicit);
  ASSERT_EQ(prefix, 2);
  ASN1Buffer before = ectxt->buffer;
  EXPECT_EQ(asn1E_Extension(ectxt, &ext, ASN1Explicit), ASN1RT_CONSTRAINT);
  EXPECT_EQ(ectxt->buffer.data, before.data);
  EXPECT_EQ(ectxt->buffer.byteIndex, before.byteIndex);
  EXPECT_EQ(ectxt->buffer.size, before.size);
  EXPECT_EQ(Bytes(xe_getp(ectxt), xe_getp(ectxt) + 2), hex("05 00"));
}

// -- direct holders with octets only ------------------------------------------

TEST(DirectHolders, AKnownIdentifierWithOctetsOnlyWritesAndFreesTheOctets) {
  Heap heap;
  auto heapOctets = [&heap](const Bytes& octets) {
    auto* block = static_cast<uint8_t*>(rtMemHeapAlloc(heap.ctxt(), octets.size()));
    std::memcpy(block, octets.data(), octets.size());
    return block;
  };
  const Bytes commonName = text(0x0C, "Set by hand");
  const Bytes keyParameters = seq({hex("06 07 2A 85 03 02 02 23 01")});
  const Bytes cps = text(0x16, "http://cps.example.org/");

  // Written as held: the object knows the identifier, but no typed value is there.
  ASN1T_AttributeTypeAndValue pair;
  pair.type = objId({2, 5, 4, 3});
  pair.value.encoded.data = heapOctets(commonName);
  pair.value.encoded.numocts = static_cast<uint32_t>(commonName.size());
  ASN1T_Attribute attribute;
  attribute.type = objId({2, 5, 4, 3});
  auto* element = static_cast<Asn1TObject*>(rtMemHeapAllocZ(heap.ctxt(), sizeof(Asn1TObject)));
  element->encoded.data = heapOctets(commonName);
  element->encoded.numocts = static_cast<uint32_t>(commonName.size());
  rtDListAppend(heap.ctxt(), &attribute.values, element);
  ASN1T_AlgorithmIdentifier algorithm;
  algorithm.algorithm = objId({1, 2, 643, 7, 1, 1, 1, 1});
  algorithm.presence.parametersPresent = 1;
  algorithm.parameters.encoded.data = heapOctets(keyParameters);
  algorithm.parameters.encoded.numocts = static_cast<uint32_t>(keyParameters.size());
  ASN1T_PolicyQualifierInfo qualifier;
  qualifier.policyQualifierId = objId({1, 3, 6, 1, 5, 5, 7, 2, 1});
  qualifier.presence.qualifierPresent = 1;
  qualifier.qualifier.encoded.data = heapOctets(cps);
  qualifier.qualifier.encoded.numocts = static_cast<uint32_t>(cps.size());

  // Freed before anything is written: only the octets go.
  const uint8_t* pairOctets = pair.value.encoded.data;
  const uint8_t* algorithmOctets = algorithm.parameters.encoded.data;
  {
    ASN1T_AttributeTypeAndValue freed = pair;
    ASN1T_AlgorithmIdentifier freedAlgorithm = algorithm;
    asn1Free_AttributeTypeAndValue(heap.ctxt(), &freed);
    asn1Free_AlgorithmIdentifier(heap.ctxt(), &freedAlgorithm);
    EXPECT_EQ(freed.value.encoded.data, nullptr);
    EXPECT_EQ(freedAlgorithm.parameters.encoded.data, nullptr);
  }
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), pairOctets), 0);
  EXPECT_EQ(rtMemHeapCheckPtr(heap.ctxt(), algorithmOctets), 0);
  // The blocks are never reused, so the octets still read as they were.
  pair.value.encoded.data = heapOctets(commonName);
  algorithm.parameters.encoded.data = heapOctets(keyParameters);

  EXPECT_EQ(encodeValue<ASN1C_AttributeTypeAndValue>(pair).bytes, seq({kCommonName, commonName}));
  EXPECT_EQ(encodeValue<ASN1C_Attribute>(attribute).bytes, seq({kCommonName, tlv(0x31, commonName)}));
  EXPECT_EQ(encodeValue<ASN1C_AlgorithmIdentifier>(algorithm).bytes, seq({kGostKey256, keyParameters}));
  EXPECT_EQ(encodeValue<ASN1C_PolicyQualifierInfo>(qualifier).bytes, seq({kCps, cps}));
  asn1Free_Attribute(heap.ctxt(), &attribute);
  asn1Free_PolicyQualifierInfo(heap.ctxt(), &qualifier);
  EXPECT_EQ(attribute.values.count, 0u);
  EXPECT_EQ(qualifier.qualifier.encoded.data, nullptr);
}

// -- failed CHOICE decodes ----------------------------------------------------

TEST(ChoiceFailures, GeneralNameKeepsSelectorAndUnionTogether) {
  const Bytes directoryName = tlv(0xA4, seq({tlv(0x31, seq({kCommonName, text(0x0C, "Old")}))}));
  const std::vector<Bytes> bad = {
      hex("A4 07 30 05 31 03 30 01 FF"),     // a broken name inside
      hex("A4 02 31 00"),                    // a SET where the name is
      hex("A3 02 31 00"),                    // an O/R address of the wrong form
      hex("A0 03 06 01 2A"),                 // another name without its value
      hex("A5 00"),                          // an EDI party without its name
      hex("87 84 10 00 00 00 0A 00 00 01"),  // an address longer than the input
      hex("88 00"),                          // an empty registered identifier
      hex("89 00"),                          // no such alternative
      hex("A1 05 0C 03 41"),                 // cut short
  };
  for (const Bytes& input : bad) {
    SCOPED_TRACE(::testing::PrintToString(input));
    DecodeSession session(directoryName);
    ASN1T_GeneralName value;
    ASSERT_EQ(session.decode<ASN1C_GeneralName>(value).status, 0);
    ASSERT_EQ(value.alternative, 5u);
    ASN1T_Name* held = value.u.directoryName;

    DecodeSession failing(input);
    ASSERT_NE(failing.decode<ASN1C_GeneralName>(value).status, 0);
    if (value.alternative != 0) {
      EXPECT_EQ(value.alternative, 5u);
      EXPECT_EQ(value.u.directoryName, held);
    }
    Heap heap;
    ASN1T_GeneralName copy;
    asn1Copy_GeneralName(heap.ctxt(), &value, &copy);
    if (value.alternative != 0) {
      EXPECT_EQ(encodeValue<ASN1C_GeneralName>(copy).bytes, directoryName);
    }
    asn1Free_GeneralName(heap.ctxt(), &copy);
    asn1Free_GeneralName(session.ctxt(), &value);
    asn1Free_GeneralName(failing.ctxt(), &value);
  }
}

TEST(ChoiceFailures, DirectoryStringKeepsSelectorAndTextTogether) {
  const Bytes printable = text(0x13, "Old name");
  const std::vector<Bytes> bad = {
      text(0x0C, std::string(32769, 'x')),  // read, then refused by its bound
      hex("1E 03 00 41 00"),                // a BMP string of odd length
      hex("1C 02 00 41"),                   // a universal string of two octets
      hex("0C 02 C3"),                      // cut short
      hex("04 01 41"),                      // no such alternative
  };
  for (const Bytes& input : bad) {
    SCOPED_TRACE(::testing::PrintToString(Bytes(input.begin(), input.begin() + 3)));
    DecodeSession session(printable);
    ASN1T__commonName_Type value;
    ASSERT_EQ(session.decode<ASN1C__commonName_Type>(value).status, 0);
    ASSERT_EQ(value.alternative, 3u);
    const char* held = value.u.printableString;

    DecodeSession failing(input);
    ASSERT_NE(failing.decode<ASN1C__commonName_Type>(value).status, 0);
    if (value.alternative != 0) {
      EXPECT_EQ(value.alternative, 3u);
      EXPECT_EQ(value.u.printableString, held);
    }
    Heap heap;
    ASN1T__commonName_Type copy;
    asn1Copy__commonName_Type(heap.ctxt(), &value, &copy);
    if (value.alternative != 0) {
      EXPECT_EQ(encodeValue<ASN1C__commonName_Type>(copy).bytes, printable);
    }
    asn1Free__commonName_Type(heap.ctxt(), &copy);
    asn1Free__commonName_Type(failing.ctxt(), &value);
  }
}

TEST(ChoiceFailures, NameKeepsItsSequenceOrNone) {
  const Bytes good = seq({tlv(0x31, seq({kCommonName, text(0x0C, "Old")}))});
  for (const Bytes& input : {hex("30 02 31 00"), hex("30 03 31 01 FF"), hex("31 00"),
                             seq({tlv(0x31, seq({kCommonName, hex("02 01 05")}))})}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    DecodeSession session(good);
    ASN1T_Name value;
    ASSERT_EQ(session.decode<ASN1C_Name>(value).status, 0);
    ASN1T_RDNSequence* held = value.u.rdnSequence;
    ASN1BEREncodeBuffer written;  // holds the octets encoding leaves in the value
    DecodeSession failing(input);
    ASSERT_NE(failing.decode<ASN1C_Name>(value).status, 0);
    if (value.alternative != 0) {
      EXPECT_EQ(value.alternative, 1u);
      EXPECT_EQ(value.u.rdnSequence, held);
      EXPECT_EQ(encodeWith<ASN1C_Name>(written, value).bytes, good);
    }
    Heap heap;
    ASN1T_Name copy;
    asn1Copy_Name(heap.ctxt(), &value, &copy);
    asn1Free_Name(heap.ctxt(), &copy);
    asn1Free_Name(session.ctxt(), &value);
  }
}

// -- pointer components -------------------------------------------------------

namespace {

// A fresh value refuses to be written; each input fails to decode, and the
// value is then freed with a context and destroyed with that context
// attached (its destructor frees it again).
template <class Control, class Value, class Check>
void failThenFree(void (*freeValue)(ASN1CTXT*, Value*), const std::vector<Bytes>& inputs, Check pointersNull) {
  for (const Bytes& input : inputs) {
    SCOPED_TRACE(::testing::PrintToString(input));
    Heap context;
    DecodeSession session(input);  // outlives the value: what it decoded stays valid
    Value value;
    EXPECT_TRUE(pointersNull(value));
    EXPECT_EQ(encodeValue<Control>(value).status, ASN1RT_INVALID_ARG);  // nothing to write from
    EXPECT_NE(session.decode<Control>(value).status, 0);
    value.setContext(context.context());
    freeValue(context.ctxt(), &value);
    freeValue(session.ctxt(), &value);
  }
}

}  // namespace

TEST(PointerComponents, StartNullAndSurviveAFailedDecode) {
  const Bytes oid = hex("06 03 2A 03 04");
  const Bytes name = hex("30 00");
  failThenFree<ASN1C_AccessDescription>(asn1Free_AccessDescription,
                                        {hex("30 00"), hex("30 03 02 01 05"), seq({oid}), seq({oid, hex("04 00")})},
                                        [](const ASN1T_AccessDescription& v) { return v.accessLocation == nullptr; });
  failThenFree<ASN1C_GeneralSubtree>(asn1Free_GeneralSubtree, {hex("30 00"), hex("30 03 80 01 05"), hex("30 02 89 00")},
                                     [](const ASN1T_GeneralSubtree& v) { return v.base == nullptr; });
  failThenFree<ASN1C_SupportedAlgorithm>(
      asn1Free_SupportedAlgorithm, {hex("30 00"), hex("30 03 02 01 05"), seq({seq({kSha1, hex("05 01 00")})})},
      [](const ASN1T_SupportedAlgorithm& v) { return v.algorithmIdentifier == nullptr; });
  failThenFree<ASN1C_CertificateExactAssertion>(
      asn1Free_CertificateExactAssertion, {hex("30 00"), hex("30 03 02 01 05"), seq({hex("02 01 05"), hex("31 00")})},
      [](const ASN1T_CertificateExactAssertion& v) { return v.issuer == nullptr; });
  failThenFree<ASN1C_CertificateListExactAssertion>(
      asn1Free_CertificateListExactAssertion,
      {hex("30 00"), hex("30 03 02 01 05"), seq({name}), seq({name, hex("04 00")})},
      [](const ASN1T_CertificateListExactAssertion& v) { return v.issuer == nullptr && v.thisUpdate == nullptr; });
}

// -- fixed capacities ---------------------------------------------------------

TEST(FixedCapacities, NamedBitsAndInlineArraysRefuseMoreThanTheyHold) {
  for (uint32_t bits : {16u, 17u, 64u}) {
    SCOPED_TRACE(bits);
    ASN1T_KeyUsage usage{};
    usage.numbits = bits;
    ASN1T_ReasonFlags reasons{};
    reasons.numbits = bits;
    int expected = bits <= 16 ? 0 : ASN1RT_CONSTRAINT;
    EXPECT_EQ(encodeValue<ASN1C_KeyUsage>(usage).status, expected);
    EXPECT_EQ(encodeValue<ASN1C_ReasonFlags>(reasons).status, expected);
  }
  // A key usage in the certificate's own extension too.
  DecodeSession session(seq({kKeyUsage, tlv(0x04, hex("03 03 07 80 80"))}));
  ASN1T_Extension ext;
  ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
  static_cast<ASN1T_KeyUsage*>(ext.extnValueOpenType.decoded)->numbits = 17;
  Outcome refused = encodeValue<ASN1C_Extension>(ext);
  EXPECT_EQ(refused.status, ASN1RT_CONSTRAINT);
  EXPECT_EQ(refused.text, "pvalue->numbits");
  // Read back: bits past the last name are kept up to the two octets, and
  // written as stored; more are refused.
  const Bytes sixteen = hex("03 03 00 80 01");
  ASN1T_KeyUsage read{};
  ASSERT_EQ(decodeValue<ASN1C_KeyUsage>(sixteen, read).status, 0);
  EXPECT_EQ(read.numbits, 16u);
  EXPECT_EQ(encodeValue<ASN1C_KeyUsage>(read).bytes, sixteen);
  EXPECT_NE(decodeValue<ASN1C_KeyUsage>(hex("03 04 07 FF FF 80"), read).status, 0);
}

TEST(FixedCapacities, CopiesClampToTheDestination) {
  Heap heap;
  struct GuardedUsage {
    ASN1T_KeyUsage value;
    uint8_t guard[16];
  };
  ASN1T_KeyUsage wide{};
  wide.numbits = 100;  // more than the two octets hold; only those are read
  wide.data[0] = 0xFF;
  wide.data[1] = 0x80;
  GuardedUsage target{};
  std::memset(target.guard, 0x5A, sizeof target.guard);
  asn1Copy_KeyUsage(heap.ctxt(), &wide, &target.value);
  EXPECT_LE(target.value.numbits, 16u);
  EXPECT_EQ(target.value.data[0], 0xFF);
  EXPECT_EQ(std::count(target.guard, target.guard + sizeof target.guard, 0x5A), 16);

  ASN1T_OrganizationalUnitNames units;
  units.n = 9;
  for (const char*& unit : units.elem) unit = "Unit";
  struct GuardedUnits {
    ASN1T_OrganizationalUnitNames value;
    const char* guard[4] = {nullptr, nullptr, nullptr, nullptr};
  } copy;
  asn1Copy_OrganizationalUnitNames(heap.ctxt(), &units, &copy.value);
  EXPECT_EQ(copy.value.n, 4u);
  for (const char* g : copy.guard) EXPECT_EQ(g, nullptr);
}

// -- sizes and lengths --------------------------------------------------------

TEST(Lengths, ArraySizesAreCheckedForOverflow) {
  Heap heap;
  EXPECT_EQ(rtMemHeapAllocArrayZ(heap.ctxt(), SIZE_MAX / 2, sizeof(ASN1TObjId)), nullptr);
  // A list of purposes whose count claims far more than the heap gives:
  // the copy is empty, and nothing beyond the one element is read.
  ASN1TObjId one = objId({1, 3, 6, 1, 5, 5, 7, 3, 1});
  ASN1T__extKeyUsage_ExtnType purposes;
  purposes.n = 0xFFFFFFFFu;
  purposes.elem = &one;
  ASN1T__extKeyUsage_ExtnType copy;
  asn1Copy__extKeyUsage_ExtnType(heap.ctxt(), &purposes, &copy);
  EXPECT_EQ(copy.n, 0u);
  EXPECT_EQ(copy.elem, nullptr);
}

namespace {

template <class Control, class Value>
int decodeStatus(DecodeSession& session) {
  Value value;
  return session.decode<Control>(value).status;
}

}  // namespace

TEST(Lengths, ADefiniteLengthBeyondTheInputFailsBeforeAnyAllocation) {
  const Bytes huge = hex("84 7F FF FF F0");
  struct Case {
    const char* what;
    Bytes input;
    int (*decode)(DecodeSession&);
  };
  auto certificate = decodeStatus<ASN1C_Certificate, ASN1T_Certificate>;
  auto extension = decodeStatus<ASN1C_Extension, ASN1T_Extension>;
  auto pair = decodeStatus<ASN1C_AttributeTypeAndValue, ASN1T_AttributeTypeAndValue>;
  auto generalName = decodeStatus<ASN1C_GeneralName, ASN1T_GeneralName>;
  auto names = decodeStatus<ASN1C_GeneralNames, ASN1T_GeneralNames>;
  const Case cases[] = {
      {"certificate", concat({hex("30"), huge, hex("30 03 02 01 05")}), certificate},
      {"extension value", seq({kKeyUsage, hex("04"), huge, hex("03 02 05 A0")}), extension},
      {"attribute value", seq({kUnknownAttribute, hex("0C"), huge, hex("41")}), pair},
      {"common name", seq({kCommonName, hex("0C"), huge, hex("41 42 43 44 45")}), pair},
      {"address", concat({hex("87"), huge, hex("0A 00 00 01")}), generalName},
      {"name list", seq({hex("82"), huge, hex("61 2E 6F 72 67")}), names},
      // Lengths that do not fit a signed 32-bit number.
      {"extension value of 2^32 - 1", seq({kKeyUsage, hex("04 84 FF FF FF FF 03 02 05 A0")}), extension},
      {"extension value of 2^31", seq({kKeyUsage, hex("04 84 80 00 00 00 03 02 05 A0")}), extension},
      {"certificate of 2^32", hex("30 85 01 00 00 00 00 30 03 02 01 05"), certificate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.input);
    rtMemHeapSetLimit(session.ctxt(), 64 * 1024);  // a 2 GB request would be -12
    EXPECT_EQ(c.decode(session), ASN1RT_BAD_LENGTH);
  }
}

// -- nesting ------------------------------------------------------------------

namespace {

// A Name that holds an extension request whose subject alternative name is
// a directory name holding the same again, `levels` times: every level
// passes through two open types.
Bytes nestedRequest(int levels) {
  Bytes name = hex("30 00");
  for (int i = 0; i < levels; ++i) {
    Bytes generalNames = seq({tlv(0xA4, name)});
    Bytes extension = seq({kSubjectAltName, tlv(0x04, generalNames)});
    Bytes pair = seq({kExtensionRequest, seq({extension})});
    name = seq({tlv(0x31, pair)});
  }
  return name;
}

// `levels` indefinite-length SEQUENCEs, one in the other.
Bytes deepIndefinite(size_t levels) {
  Bytes out;
  out.reserve(levels * 4);
  for (size_t i = 0; i < levels; ++i) out.insert(out.end(), {0x30, 0x80});
  for (size_t i = 0; i < levels; ++i) out.insert(out.end(), {0x00, 0x00});
  return out;
}

// The same, of definite lengths (tlv takes contents up to 65535 octets).
Bytes deepDefinite(size_t levels) {
  Bytes out;
  for (size_t i = 0; i < levels; ++i) out = tlv(0x30, out);
  return out;
}

}  // namespace

TEST(Nesting, DepthIsLimitedAcrossOpenTypes) {
  // Real data nests a few levels.
  Bytes shallow = nestedRequest(3);
  DecodeSession fine(shallow);
  ASN1T_Name name;
  ASSERT_EQ(fine.decode<ASN1C_Name>(name).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_Name>(name).bytes, shallow);

  for (int levels : {12, 1000}) {
    SCOPED_TRACE(levels);
    Bytes deep = nestedRequest(levels);
    ASN1T_Name tooDeep;
    EXPECT_EQ(decodeThenFree<ASN1C_Name>(asn1Free_Name, deep, tooDeep).status, ASN1RT_TOO_DEEP);
  }
}

TEST(Nesting, DeepElementsInsideOpenTypesFailWithAStatus) {
  const Bytes indefinite = deepIndefinite(100000);
  const Bytes definite = deepDefinite(3000);
  for (const Bytes* inner : {&indefinite, &definite}) {
    SCOPED_TRACE(inner == &indefinite ? "indefinite" : "definite");
    // An attribute of no known type, a known one, an algorithm's parameters
    // of an unknown and of a known algorithm, a signed open type, an attribute
    // value list and an extension value.
    Bytes unknownPair = concat({hex("30 80"), kUnknownAttribute, *inner, hex("00 00")});
    Bytes knownPair = concat({hex("30 80"), kCommonName, *inner, hex("00 00")});
    Bytes unknownAlgorithm = concat({hex("30 80 06 03 2A 03 04"), *inner, hex("00 00")});
    Bytes gostKey = concat({hex("30 80"), kGostKey256, *inner, hex("00 00")});
    Bytes signedType = concat({hex("30 80"), *inner, seq({kSha1}), hex("03 01 00"), hex("00 00")});
    Bytes attribute = concat({hex("30 80"), kUnknownAttribute, hex("31 80"), *inner, hex("00 00 00 00")});
    ASN1T_AttributeTypeAndValue pair, pair2;
    ASN1T_AlgorithmIdentifier algorithm, algorithm2;
    ASN1T_SignedOpenType signedValue;
    ASN1T_Attribute attr;
    if (inner == &indefinite) {
      EXPECT_EQ(decodeThenFree<ASN1C_AttributeTypeAndValue>(asn1Free_AttributeTypeAndValue, unknownPair, pair).status,
                ASN1RT_TOO_DEEP);
      EXPECT_EQ(
          decodeThenFree<ASN1C_AlgorithmIdentifier>(asn1Free_AlgorithmIdentifier, unknownAlgorithm, algorithm).status,
          ASN1RT_TOO_DEEP);
      EXPECT_EQ(decodeThenFree<ASN1C_SignedOpenType>(asn1Free_SignedOpenType, signedType, signedValue).status,
                ASN1RT_TOO_DEEP);
      EXPECT_EQ(decodeThenFree<ASN1C_Attribute>(asn1Free_Attribute, attribute, attr).status, ASN1RT_TOO_DEEP);
    }
    // Known types fail either way: too deep to take, or not of their type.
    EXPECT_NE(decodeThenFree<ASN1C_AttributeTypeAndValue>(asn1Free_AttributeTypeAndValue, knownPair, pair2).status, 0);
    EXPECT_NE(decodeThenFree<ASN1C_AlgorithmIdentifier>(asn1Free_AlgorithmIdentifier, gostKey, algorithm2).status, 0);
  }
  // An extension value: a directory name in its octets holds the deep element.
  Bytes deepPair = concat({hex("30 80"), kUnknownAttribute, deepIndefinite(10000), hex("00 00")});
  Bytes generalNames = seq({tlv(0xA4, seq({tlv(0x31, deepPair)}))});
  ASN1T_Extension ext;
  EXPECT_EQ(
      decodeThenFree<ASN1C_Extension>(asn1Free_Extension, seq({kSubjectAltName, tlv(0x04, generalNames)}), ext).status,
      ASN1RT_TOO_DEEP);
}

// -- NULL contents ------------------------------------------------------------

TEST(NullContents, ANullWithContentsIsRefused) {
  struct Case {
    const char* what;
    Bytes algorithm;
  };
  const Case cases[] = {
      {"NULL parameters of RSA", kRsaEncryption},
      {"NULL parameters of sha1", kSha1},
      {"NULL alternative of GOST key parameters", kGostKey256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASN1T_AlgorithmIdentifier value;
    DecodeSession good(seq({c.algorithm, hex("05 00")}));
    ASSERT_EQ(good.decode<ASN1C_AlgorithmIdentifier>(value).status, 0);
    ASN1T_AlgorithmIdentifier bad;
    EXPECT_EQ(decodeThenFree<ASN1C_AlgorithmIdentifier>(asn1Free_AlgorithmIdentifier,
                                                        seq({c.algorithm, hex("05 01 00")}), bad)
                  .status,
              ASN1RT_BAD_LENGTH);
    // The same in a certificate's signature algorithm.
    ASN1T_SignedOpenType signedValue;
    Bytes signedType = seq({hex("30 00"), seq({c.algorithm, hex("05 01 00")}), hex("03 01 00")});
    EXPECT_EQ(decodeThenFree<ASN1C_SignedOpenType>(asn1Free_SignedOpenType, signedType, signedValue).status,
              ASN1RT_BAD_LENGTH);
  }
  // The GOST CHOICE itself, read alone.
  ASN1T__gost2012_256_PubKey_Type choice;
  choice.alternative = 0;
  EXPECT_EQ(decodeThenFree<ASN1C__gost2012_256_PubKey_Type>(asn1Free__gost2012_256_PubKey_Type, hex("05 01 00"), choice)
                .status,
            ASN1RT_BAD_LENGTH);
  EXPECT_EQ(choice.alternative, 0u);
}

// -- DER order of SET OF ------------------------------------------------------

TEST(SetOfOrder, ARelativeNameOfManyValuesIsWrittenInDerOrder) {
  // 3000 pairs of equal length, received in descending order.
  std::vector<Bytes> pairs;
  for (int i = 2999; i >= 0; --i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", i);
    pairs.push_back(seq({(i % 2) ? kCommonName : kOrganization, text(0x0C, digits)}));
  }
  Bytes received;
  for (const Bytes& p : pairs) received = concat({received, p});
  Bytes rdn = tlv(0x31, received);
  Bytes name = tlv(0x30, rdn);
  DecodeSession session(name);
  ASN1T_Name value;
  ASSERT_EQ(session.decode<ASN1C_Name>(value).status, 0);
  ASSERT_EQ(static_cast<ASN1T_RelativeDistinguishedName*>(value.u.rdnSequence->head->data)->count, 3000u);

  std::sort(pairs.begin(), pairs.end());
  Bytes sorted;
  for (const Bytes& p : pairs) sorted = concat({sorted, p});
  EXPECT_EQ(encodeValue<ASN1C_Name>(value).bytes, tlv(0x30, tlv(0x31, sorted)));
}

TEST(SetOfOrder, AttributeValuesAreWrittenInDerOrderAfterTheirTypedStep) {
  const Bytes second = text(0x0C, "Second");
  const Bytes first = text(0x0C, "First");
  const Bytes attribute = seq({kCommonName, tlv(0x31, concat({second, first}))});
  DecodeSession session(attribute);
  ASN1T_Attribute value;
  ASSERT_EQ(session.decode<ASN1C_Attribute>(value).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_Attribute>(value).bytes, seq({kCommonName, tlv(0x31, concat({first, second}))}));
}

TEST(SetOfOrder, TheCertificateExtensionsModuleWritesStoredOrder) {
  // otherNameForms [1] IMPLICIT SET OF OBJECT IDENTIFIER, out of DER order.
  const Bytes forms = seq({tlv(0xA1, concat({hex("06 03 55 04 0A"), hex("06 03 55 04 03")}))});
  DecodeSession session(forms);
  ASN1T_NameForms value;
  ASSERT_EQ(session.decode<ASN1C_NameForms>(value).status, 0);
  EXPECT_EQ(encodeValue<ASN1C_NameForms>(value).bytes, forms);
}

// -- assignment of control objects --------------------------------------------

TEST(ControlAssignment, TheCopyComesFromTheAssignedObjectsContext) {
  const Bytes policies = fixtureExtensionValue("full_extensions_rsa.der", objId({2, 5, 29, 32}));
  const Bytes purposes = fixtureExtensionValue("full_extensions_rsa.der", objId({2, 5, 29, 37}));
  ASSERT_FALSE(policies.empty());
  ASSERT_FALSE(purposes.empty());

  ASN1BEREncodeBuffer target;
  ASN1CTXT* own = target.getCtxtPtr();
  ASN1T_CertificatePoliciesSyntax policyCopy;
  ASN1T__extKeyUsage_ExtnType purposeCopy;
  ASN1C_CertificatePoliciesSyntax policyControl(target, policyCopy);
  ASN1C__extKeyUsage_ExtnType purposeControl(target, purposeCopy);
  {
    DecodeSession session(policies);
    ASN1T_CertificatePoliciesSyntax source;
    ASSERT_EQ(session.decode<ASN1C_CertificatePoliciesSyntax>(source).status, 0);
    DecodeSession purposeSession(purposes);
    ASN1T__extKeyUsage_ExtnType purposeSource;
    ASSERT_EQ(purposeSession.decode<ASN1C__extKeyUsage_ExtnType>(purposeSource).status, 0);

    ASN1C_CertificatePoliciesSyntax sourceControl(source);
    policyControl = sourceControl;
    ASN1C__extKeyUsage_ExtnType purposeSourceControl(purposeSource);
    purposeControl = purposeSourceControl;

    ASSERT_NE(policyCopy.head, nullptr);
    void* element = policyCopy.head->data;
    EXPECT_TRUE(rtMemHeapCheckPtr(own, policyCopy.head) || rtMemHeapCheckPtr(own, element));
    EXPECT_FALSE(rtMemHeapCheckPtr(session.ctxt(), policyCopy.head) || rtMemHeapCheckPtr(session.ctxt(), element));
    EXPECT_EQ(rtMemHeapCheckPtr(own, purposeCopy.elem), 1);
    EXPECT_EQ(rtMemHeapCheckPtr(purposeSession.ctxt(), purposeCopy.elem), 0);
  }  // the sources' contexts are gone
  EXPECT_EQ(encodeValue<ASN1C_CertificatePoliciesSyntax>(policyCopy).bytes, policies);
  EXPECT_EQ(encodeValue<ASN1C__extKeyUsage_ExtnType>(purposeCopy).bytes, purposes);

  // A time's text alike.
  const char* targetTime = nullptr;
  ASN1C_InvalidityDate timeControl(target, targetTime);
  {
    const char* sourceTime = "20260101000000Z";
    ASN1C_InvalidityDate source(sourceTime);
    timeControl = source;
  }
  ASSERT_NE(targetTime, nullptr);
  EXPECT_STREQ(targetTime, "20260101000000Z");
  EXPECT_EQ(rtMemHeapCheckPtr(own, targetTime), 1);
}

// -- end-of-contents octets ---------------------------------------------------

namespace {

// Decodes BER and writes it again: 0 when all of it was read and the DER
// comes out, else the decoder's status (1: input left over, 2: other octets).
template <class Control, class Value>
int readBack(const Bytes& ber, const Bytes& der) {
  DecodeSession session(ber);
  Value value;
  int status = session.decode<Control>(value).status;
  if (status == 0 && session.consumed() != ber.size()) return 1;
  if (status == 0 && encodeValue<Control>(value).bytes != der) return 2;
  return status;
}

}  // namespace

TEST(EndOfContents, IndefiniteLengthsReadCompletely) {
  Bytes certificate = readFixture("full_extensions_rsa.der");
  Bytes crl = readFixture("crl_rsa_entries.der");
  Bytes subject = fixtureSubject("full_extensions_gost2012_256.der");
  Bytes extension = seq({kKeyUsage, hex("01 01 FF"), tlv(0x04, hex("03 02 05 A0"))});

  struct Case {
    const char* what;
    Bytes der;
    int (*check)(const Bytes&, const Bytes&);
    bool nested;  // holds a constructed element of its own
  };
  const Case cases[] = {
      {"certificate", certificate, readBack<ASN1C_Certificate, ASN1T_Certificate>, true},
      {"CRL", crl, readBack<ASN1C_CertificateList, ASN1T_CertificateList>, true},
      {"name", subject, readBack<ASN1C_Name, ASN1T_Name>, true},
      {"extension", extension, readBack<ASN1C_Extension, ASN1T_Extension>, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.der.empty());
    // Read whole, every component kept: written again it is the DER input.
    EXPECT_EQ(c.check(indefinite(c.der), c.der), 0);
    // Without the outermost end-of-contents, or an inner one.
    EXPECT_EQ(c.check(indefinite(c.der, 0), c.der), ASN1RT_BAD_LENGTH);
    if (c.nested) {
      EXPECT_NE(c.check(indefinite(c.der, 1), c.der), 0);
    }
  }
}

// A typed value received in BER is written back as received (the holder
// keeps octets that stand for its unchanged value); the holder's own
// elements are written in DER.
TEST(EndOfContents, IndefiniteElementsInsideHoldersAreReadWhole) {
  struct Case {
    const char* what;
    Bytes ber, written;
    bool extension;
  };
  const Case cases[] = {
      {"extension value in two segments",
       concat({hex("30 80"), kKeyUsage, hex("24 80 04 02 03 02 04 02 05 A0 00 00 00 00")}),
       seq({kKeyUsage, hex("04 04 03 02 05 A0")}), true},
      {"extension request of indefinite length",
       concat({hex("30 80"), kExtensionRequest, hex("30 80 30 80"), kKeyUsage, hex("04 04 03 02 05 A0 00 00 00 00"),
               hex("00 00")}),
       seq({kExtensionRequest, hex("30 80 30 80"), kKeyUsage, hex("04 04 03 02 05 A0 00 00 00 00")}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DecodeSession session(c.ber);
    Bytes written;
    if (c.extension) {
      ASN1T_Extension ext;
      ASSERT_EQ(session.decode<ASN1C_Extension>(ext).status, 0);
      EXPECT_NE(ext.extnValueOpenType.decoded, nullptr);
      written = encodeValue<ASN1C_Extension>(ext).bytes;
    } else {
      ASN1T_AttributeTypeAndValue pair;
      ASSERT_EQ(session.decode<ASN1C_AttributeTypeAndValue>(pair).status, 0);
      EXPECT_NE(pair.value.decoded, nullptr);
      written = encodeValue<ASN1C_AttributeTypeAndValue>(pair).bytes;
    }
    EXPECT_EQ(session.consumed(), c.ber.size());
    EXPECT_EQ(written, c.written);
    // The outer end-of-contents left out.
    Bytes cut(c.ber.begin(), c.ber.end() - 2);
    ASN1T_AttributeTypeAndValue pair;
    ASN1T_Extension ext;
    int status = c.extension
                     ? decodeThenFree<ASN1C_Extension>(asn1Free_Extension, cut, ext).status
                     : decodeThenFree<ASN1C_AttributeTypeAndValue>(asn1Free_AttributeTypeAndValue, cut, pair).status;
    EXPECT_EQ(status, ASN1RT_BAD_LENGTH);
  }
}

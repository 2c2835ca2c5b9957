// Deep copies, the copying members of the control classes, and frees of the
// GOST types.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "CodecTestSupport.h"
#include "Cryptographic-Gost-Useful-Definitions.h"
#include "Gost28147-89-EncryptionSyntax.h"
#include "GostR3410-2001-PKISyntax.h"
#include "GostR3410-2012-PKISyntax.h"

using namespace asn1data;
using namespace asn1test;

namespace {

// The SEQUENCE holds 16 octets (0x10): a 9-octet parameter-set identifier, then a 7-octet element
// tagged [1] that the type does not define, so it lands in extensionElements.
const Bytes kBlob = hex("30 10 06 07 2A 85 03 02 02 1F 01 A1 05 02 03 01 00 01");
const Bytes kUkm = hex("30 0A 04 08 01 02 03 04 05 06 07 08");

// A context of the test's own, as the copy functions take it.
class Heap {
 public:
  // Takes the test's own reference, so a new Heap has a count of 1, the baseline for the counts
  // below. Declare a Heap before the values that use it: locals are destroyed in reverse order, so
  // the context is then still there when they go.
  Heap() : context_(new ASN1Context()) { context_->_ref(); }
  ~Heap() { context_->_unref(); }
  ASN1CTXT* ctxt() { return context_->getPtr(); }
  ASN1Context* context() { return context_; }

 private:
  ASN1Context* context_;
};

// With one pointer for both arguments the copy must leave the lengths alone and take no further
// reference on the context, hence the count of 1 at the end.
TEST(GostCopy, SameSourceAndDestinationChangesNothing) {
  Heap heap;
  ASN1T_Gost28147_89_EncryptedKey key;
  key.encryptedKey.numocts = 32;
  key.macKey.numocts = 4;
  asn1Copy_Gost28147_89_EncryptedKey(heap.ctxt(), &key, &key);
  EXPECT_EQ(key.encryptedKey.numocts, 32u);
  EXPECT_EQ(heap.context()->getRefCount(), 1u);
}

TEST(GostCopy, AbsentOptionalComponentIsNotTouched) {
  Heap heap;
  ASN1T_Gost28147_89_EncryptedKey source;
  source.encryptedKey.numocts = 32;
  std::memset(source.encryptedKey.data, 0x11, 32);
  source.macKey.numocts = 4;
  source.maskKey.numocts = 32;  // present in memory, absent by its bit
  source.presence.maskKeyPresent = 0;

  ASN1T_Gost28147_89_EncryptedKey copy;
  // A marker: if the copy ignored the presence bit, this 7 would become the source's 32.
  copy.maskKey.numocts = 7;
  asn1Copy_Gost28147_89_EncryptedKey(heap.ctxt(), &source, &copy);
  EXPECT_EQ(copy.presence.maskKeyPresent, 0u);
  EXPECT_EQ(copy.maskKey.numocts, 7u);
  EXPECT_EQ(copy.encryptedKey.numocts, 32u);
  EXPECT_EQ(copy.encryptedKey.data[31], 0x11);
  EXPECT_EQ(copy.macKey.numocts, 4u);
}

// The inner block destroys both the session and the source, so whatever is read after it has to
// live in the outer heap.
TEST(GostCopy, CopyOwnsItsPartsAfterTheSourceIsGone) {
  Heap heap;
  ASN1T_Gost28147_89_BlobParameters copy;
  {
    DecodeSession session(kBlob);
    ASN1T_Gost28147_89_BlobParameters source;
    ASSERT_EQ(session.decode<ASN1C_Gost28147_89_BlobParameters>(source).status, 0);
    asn1Copy_Gost28147_89_BlobParameters(heap.ctxt(), &source, &copy);
  }
  EXPECT_TRUE(copy.encryptionParamSet == id_Gost28147_89_Norvane_A_ParamSet);
  ASSERT_EQ(copy.extensionElements.count, 1u);
  // An extension is kept as a whole element, tag and length included, which is why 7 octets come
  // back and not just the 5 of its contents.
  auto* element = static_cast<ASN1TOpenType*>(copy.extensionElements.head->data);
  EXPECT_EQ(Bytes(element->data, element->data + element->numocts), hex("A1 05 02 03 01 00 01"));
  // The parts were allocated through this context, so they are freed through the same one.
  asn1Free_Gost28147_89_BlobParameters(heap.ctxt(), &copy);
}

TEST(GostControlCopies, GetCopyForms) {
  DecodeSession session(kUkm);
  ASN1T_Gost3412_15_Encryption_Parameters bound;
  ASN1C_Gost3412_15_Encryption_Parameters control(bound);
  ASSERT_EQ(session.decode<ASN1C_Gost3412_15_Encryption_Parameters>(bound).status, 0);

  // Asking for a copy into the bound value itself returns that value.
  EXPECT_EQ(control.getCopy(&bound), &bound);

  // A copy in the heap: same content, parts of its own.
  ASN1T_Gost3412_15_Encryption_Parameters* inHeap = control.getCopy();
  ASSERT_NE(inHeap, nullptr);
  ASSERT_EQ(inHeap->ukm.numocts, 8u);
  // Different pointers with equal octets show a deep copy. Equal octets alone would also pass if
  // both values shared one buffer.
  EXPECT_NE(inHeap->ukm.data, bound.ukm.data);
  EXPECT_EQ(std::memcmp(inHeap->ukm.data, bound.ukm.data, 8), 0);
  EXPECT_EQ(inHeap->getContext(), nullptr);  // a block of the heap holds no reference to it

  // A caller's value without a context gets the control object's; one with a
  // context keeps it.
  ASN1T_Gost3412_15_Encryption_Parameters withoutContext;
  control.getCopy(&withoutContext);
  EXPECT_EQ(withoutContext.getContext(), control.getContext());

  // Declared ahead of withContext so that its context outlives the value that refers to it.
  Heap other;
  ASN1T_Gost3412_15_Encryption_Parameters withContext;
  withContext.setContext(other.context());
  control.getCopy(&withContext);
  EXPECT_EQ(withContext.getContext(), other.context());
}

// The block ends the session, the control object and the bound value. The copy survives because it
// refers to the context itself, and the unique_ptr deletes it at the end of the test.
TEST(GostControlCopies, NewCopyOutlivesTheControlObjectAndBuffer) {
  std::unique_ptr<ASN1T_Gost3412_15_Encryption_Parameters> copy;
  {
    ASN1T_Gost3412_15_Encryption_Parameters bound;
    DecodeSession session(kUkm);
    ASN1C_Gost3412_15_Encryption_Parameters control(bound);
    ASSERT_EQ(session.decode<ASN1C_Gost3412_15_Encryption_Parameters>(bound).status, 0);
    copy.reset(control.newCopy());
    EXPECT_EQ(copy->getContext(), control.getContext());
  }
  ASSERT_EQ(copy->ukm.numocts, 8u);
  EXPECT_EQ(copy->ukm.data[7], 0x08);
  EXPECT_EQ(encodeValue<ASN1C_Gost3412_15_Encryption_Parameters>(*copy).bytes, kUkm);
}

// The context is shared but the value is not. With both presence bits at 0 the encoding is one
// 11-octet identifier (0x0B) inside the SEQUENCE, and it must still name the 256-bit set after
// params has moved on to the 512-bit one.
TEST(GostControlCopies, CopyConstructorSharesTheContext) {
  ASN1T_GostR3410_2012_PublicKeyParameters params;
  params.publicKeyParamSet = id_tc26_gost_3410_2012_256_paramSetA;
  params.presence.digestParamSetPresent = 0;
  params.presence.encryptionParamSetPresent = 0;
  ASN1C_GostR3410_2012_PublicKeyParameters original(params);
  ASN1C_GostR3410_2012_PublicKeyParameters copy(original);
  EXPECT_EQ(copy.getContext(), original.getContext());

  params.publicKeyParamSet = id_tc26_gost_3410_2012_512_paramSetA;  // the copy is its own value
  ASN1BEREncodeBuffer buffer;
  int len = copy.EncodeTo(buffer);
  ASSERT_GT(len, 0);
  EXPECT_EQ(Bytes(buffer.getMsgPtr(), buffer.getMsgPtr() + len), hex("30 0B 06 09 2A 85 03 07 01 02 01 01 01"));
}

// Covers a value of fixed-size octets, and one whose extension list needs memory and which
// therefore has to end up with the control object's context.
TEST(GostControlCopies, ValueConstructorFromControlObject) {
  ASN1T_Gost28147_89_IV iv;
  iv.numocts = 8;
  std::memset(iv.data, 0x42, 8);
  ASN1C_Gost28147_89_IV control(iv);
  ASN1T_Gost28147_89_IV copy(control);
  EXPECT_EQ(copy.numocts, 8u);
  EXPECT_EQ(copy.data[7], 0x42);

  ASN1T_Gost28147_89_BlobParameters blob;
  DecodeSession session(kBlob);
  ASN1C_Gost28147_89_BlobParameters blobControl(blob);
  ASSERT_EQ(session.decode<ASN1C_Gost28147_89_BlobParameters>(blob).status, 0);
  ASN1T_Gost28147_89_BlobParameters blobCopy(blobControl);
  EXPECT_EQ(blobCopy.extensionElements.count, 1u);
  EXPECT_EQ(blobCopy.getContext(), blobControl.getContext());
}

TEST(GostControlCopies, BitStringAssignmentCopiesTheBits) {
  ASN1T_GostR3410_2001_CertificateSignature first;
  first.numbits = 256;
  std::memset(first.data, 0x7E, sizeof first.data);
  ASN1T_GostR3410_2001_CertificateSignature second;
  // Starts empty, so the 256 bits seen later can only come from the assignment through b.
  second.numbits = 0;
  ASN1C_GostR3410_2001_CertificateSignature a(first);
  ASN1C_GostR3410_2001_CertificateSignature b(second);
  b = a;
  EXPECT_EQ(second.numbits, 256u);
  EXPECT_EQ(second.data[31], 0x7E);
  // The length is the highest set bit plus one, not numbits: the last octet, 0x7E, has its top set
  // bit at 6, so 31 * 8 + 6 = 254 gives 255.
  EXPECT_EQ(b.length(), 255u);  // the base sees the bound bits

  ASN1C_GostR3410_2001_CertificateSignature c(a);
  EXPECT_EQ(c.getCapacity(), 512u);
}

TEST(GostFree, PartsAreReleasedAndForgotten) {
  DecodeSession session(kUkm);
  ASN1T_Gost3412_15_Encryption_Parameters params;
  ASSERT_EQ(session.decode<ASN1C_Gost3412_15_Encryption_Parameters>(params).status, 0);
  // Taken before the free, so it still holds the old ukm pointer after params has been cleared.
  ASN1T_Gost3412_15_Encryption_Parameters staleCopy = params;

  asn1Free_Gost3412_15_Encryption_Parameters(session.ctxt(), &params);
  EXPECT_EQ(params.ukm.data, nullptr);
  EXPECT_EQ(params.ukm.numocts, 0u);
  // A second free, or a free through a stale member-wise copy, does nothing.
  asn1Free_Gost3412_15_Encryption_Parameters(session.ctxt(), &params);
  asn1Free_Gost3412_15_Encryption_Parameters(session.ctxt(), &staleCopy);

  ASN1T_Gost28147_89_BlobParameters blob;
  DecodeSession blobSession(kBlob);
  ASSERT_EQ(blobSession.decode<ASN1C_Gost28147_89_BlobParameters>(blob).status, 0);
  asn1Free_Gost28147_89_BlobParameters(blobSession.ctxt(), &blob);
  EXPECT_EQ(blob.extensionElements.count, 0u);
}

// The count goes 1, 2, 1: Heap holds one reference, setContext adds one, and the destructor of
// params gives it back. The source is given no context and its ukm points to a local array, so
// only the copied octets belong to the heap.
TEST(GostFree, ValueWithContextFreesItsPartsWhenDestroyed) {
  Heap heap;
  {
    ASN1T_Gost3412_15_Encryption_Parameters params;
    uint8_t ukm[] = {1, 2, 3};
    ASN1T_Gost3412_15_Encryption_Parameters source;
    source.ukm.numocts = 3;
    source.ukm.data = ukm;
    asn1Copy_Gost3412_15_Encryption_Parameters(heap.ctxt(), &source, &params);
    params.setContext(heap.context());
    EXPECT_EQ(heap.context()->getRefCount(), 2u);
    EXPECT_TRUE(rtMemHeapCheckPtr(heap.ctxt(), params.ukm.data));
  }
  EXPECT_EQ(heap.context()->getRefCount(), 1u);
}

}  // namespace

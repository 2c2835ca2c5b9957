// A whole certificate made by OpenSSL decoded element by element the way
// generated decoders work, then encoded back octet for octet.
#include "rt_fixture.h"
#include "test_certificate.h"
#include "tree_decoder.h"

namespace {

using asn1rt_tree::Node;

// Writes the contents only. Passing ASN1Implicit leaves the tag out, and the returned octet count
// goes to encodeNode, which puts tag and length in front.
int encodePrimitive(ASN1CTXT* ctxt, const Node& node) {
  // This test has to come before the switch: a context tag [2] has the same number as INTEGER, and
  // its octets would be taken for number text.
  if ((node.tag & ASN1RT_CLASS_MASK) != ASN1RT_CLASS_UNIVERSAL)
    return xe_octstr(ctxt, node.u.octets.data, node.u.octets.numocts, ASN1Implicit);
  switch (node.tag & ASN1RT_TAG_NUMBER_MASK) {
    case ASN1RT_ID_INTEGER:
      return xe_bigint(ctxt, node.u.text, ASN1Implicit);
    case ASN1RT_ID_OBJECT_ID:
      return xe_objid(ctxt, node.u.oid, ASN1Implicit);
    case ASN1RT_ID_BIT_STRING:
      return xe_bitstr(ctxt, node.u.bits.data, node.u.bits.numbits, ASN1Implicit);
    case ASN1RT_ID_PRINTABLE_STRING:
    case ASN1RT_ID_UTF8_STRING:
    case ASN1RT_ID_IA5_STRING:
    case ASN1RT_ID_UTC_TIME:
    case ASN1RT_ID_GENERALIZED_TIME:
      return xe_charstr(ctxt, node.u.text, ASN1Implicit, node.tag);
    default:
      return xe_octstr(ctxt, node.u.octets.data, node.u.octets.numocts, ASN1Implicit);
  }
}

// Backwards, as generated encoders: components last to first, then the tag.
int encodeNode(ASN1CTXT* ctxt, const Node& node) {
  int len = 0;
  if (asn1rt_tree::isStructure(node.tag)) {
    // The total doubles as the status: a negative part replaces it and ends the loop, so a failure
    // is not lost in the sum.
    for (ASN1TListNode* item = node.components.tail; item != nullptr && len >= 0; item = item->prev) {
      int part = encodeNode(ctxt, *static_cast<const Node*>(item->data));
      len = part < 0 ? part : len + part;
    }
  } else {
    len = encodePrimitive(ctxt, node);
  }
  // An empty structure arrives with len 0 and still gets its own tag and length.
  return xe_tag_len(ctxt, node.tag, len);
}

using Certificate = RtTest;

TEST_F(Certificate, DecodesAndEncodesBackUnchanged) {
  const Bytes der = asn1rt_tree::makeCertificate();
  ASSERT_GT(der.size(), 300u);
  input(der);
  Node root{};
  ASSERT_EQ(asn1rt_tree::decodeNode(ctxt, &root), ASN1RT_OK);
  EXPECT_EQ(xd_remaining(ctxt), 0u);
  ASSERT_EQ(root.components.count, 3u);  // tbsCertificate, signatureAlgorithm, signature

  ASN1BEREncodeBuffer out;
  int len = encodeNode(out.getCtxtPtr(), root);
  // Fatal on purpose, since a negative len would make the range in the next comparison invalid.
  ASSERT_EQ(len, static_cast<int>(der.size()));
  EXPECT_EQ(Bytes(out.getMsgPtr(), out.getMsgPtr() + len), der);
}

}  // namespace

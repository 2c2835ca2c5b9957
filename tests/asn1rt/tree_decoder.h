// Decodes any BER element into a tree the way generated decoders work: one
// scope per constructed element, one combined list block per component, heap
// copies of primitives chosen by their universal tag. Shared by the tests,
// the benchmark and the fuzz target.
#ifndef TESTS_ASN1RT_TREE_DECODER_H
#define TESTS_ASN1RT_TREE_DECODER_H

#include "asn1rt/asn1rt.h"

namespace asn1rt_tree {

struct Node {
  ASN1TAG tag;
  union {
    ASN1TDynOctStr octets;
    ASN1TDynBitStr bits;
    ASN1OBJID* oid;
    const char* text;
  } u;
  ASN1TSeqOfList components;
};

inline int decodePrimitive(ASN1CTXT* ctxt, Node* node, int len) {
  if ((node->tag & ASN1RT_CLASS_MASK) != ASN1RT_CLASS_UNIVERSAL)
    return xd_octstr(ctxt, &node->u.octets, ASN1Implicit, len);
  switch (node->tag & ASN1RT_TAG_NUMBER_MASK) {
    case ASN1RT_ID_INTEGER:
      return xd_bigint(ctxt, &node->u.text, ASN1Implicit, len);
    case ASN1RT_ID_OBJECT_ID:
      node->u.oid = static_cast<ASN1OBJID*>(rtMemHeapAlloc(ctxt, sizeof(ASN1OBJID)));
      return node->u.oid != nullptr ? xd_objid(ctxt, node->u.oid, ASN1Implicit, len) : ASN1RT_NO_MEMORY;
    case ASN1RT_ID_BIT_STRING:
      node->u.bits.numbits = ASN1RT_ANY_BITS;
      return xd_bitstr(ctxt, &node->u.bits, ASN1Implicit, len);
    case ASN1RT_ID_PRINTABLE_STRING:
    case ASN1RT_ID_UTF8_STRING:
    case ASN1RT_ID_IA5_STRING:
    case ASN1RT_ID_UTC_TIME:
    case ASN1RT_ID_GENERALIZED_TIME:
      return xd_charstr(ctxt, &node->u.text, ASN1Implicit, node->tag, len);
    default:
      return xd_octstr(ctxt, &node->u.octets, ASN1Implicit, len);
  }
}

// Universal strings may come constructed; every other constructed element
// is a structure of components.
inline bool isStructure(ASN1TAG tag) {
  if (!(tag & ASN1RT_CONSTRUCTED)) return false;
  if ((tag & ASN1RT_CLASS_MASK) != ASN1RT_CLASS_UNIVERSAL) return true;
  ASN1TAG number = tag & ASN1RT_TAG_NUMBER_MASK;
  return number == ASN1RT_ID_SEQUENCE || number == ASN1RT_ID_SET || number == ASN1RT_ID_EOC;
}

inline int decodeNode(ASN1CTXT* ctxt, Node* node) {
  int len;
  int stat = xd_tag_len(ctxt, &node->tag, &len);
  if (stat != ASN1RT_OK) return stat;
  if (!isStructure(node->tag)) return decodePrimitive(ctxt, node, len);
  ASN1DecodeScope scope(ctxt, len);
  if (scope.status() != ASN1RT_OK) return scope.status();
  while (!scope.atEnd()) {
    auto* child = static_cast<Node*>(rtDListAllocNodeAndData(ctxt, sizeof(Node)));
    if (child == nullptr) return rtErrSetData(ctxt, ASN1RT_NO_MEMORY);
    stat = decodeNode(ctxt, child);
    if (stat != ASN1RT_OK) return stat;
    rtDListAppendNode(ctxt, &node->components, child);
  }
  return scope.finish();
}

}  // namespace asn1rt_tree

#endif  // TESTS_ASN1RT_TREE_DECODER_H

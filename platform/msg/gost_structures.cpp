#include "gost_structures.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace mavik {
namespace {

// One BER element with its children, as far as they parse. Nothing is
// copied: the node points into the bytes it was read from.
struct Node {
  int tag = 0;
  int cls = 0;
  bool constructed = false;
  const unsigned char* content = nullptr;
  size_t length = 0;
  std::vector<Node> children;
};

// Far deeper than any message nests; OpenSSL's decoder stops earlier.
constexpr int kMaxDepth = 64;

bool ReadNode(const unsigned char*& at, const unsigned char* end, Node& node, int depth);

// Children up to `end`, or up to the end-of-contents octets when `end` is
// null (indefinite length). False when an indefinite content does not end.
bool ReadChildren(const unsigned char*& at, const unsigned char* end, const unsigned char* limit, Node& node,
                  int depth) {
  for (;;) {
    if (end == nullptr && limit - at >= 2 && at[0] == 0 && at[1] == 0) {
      at += 2;
      return true;
    }
    if (end != nullptr && at >= end) return true;
    Node child;
    if (!ReadNode(at, end != nullptr ? end : limit, child, depth + 1)) return end != nullptr;
    node.children.push_back(std::move(child));
  }
}

bool ReadNode(const unsigned char*& at, const unsigned char* end, Node& node, int depth) {
  if (depth > kMaxDepth || at >= end) return false;
  const unsigned char* cursor = at;
  long length = 0;
  int info = ASN1_get_object(&cursor, &length, &node.tag, &node.cls, end - at);
  if (info & 0x80) return false;
  node.constructed = (info & V_ASN1_CONSTRUCTED) != 0;
  node.content = cursor;
  if (info == (V_ASN1_CONSTRUCTED | 1)) {  // indefinite length
    if (!ReadChildren(cursor, nullptr, end, node, depth)) return false;
    node.length = static_cast<size_t>(cursor - 2 - node.content);
    at = cursor;
    return true;
  }
  node.length = static_cast<size_t>(length);
  at = cursor + length;
  if (node.constructed) ReadChildren(cursor, at, at, node, depth);
  return true;
}

bool IsUniversal(const Node& node, int tag, bool constructed) {
  return node.cls == V_ASN1_UNIVERSAL && node.tag == tag && node.constructed == constructed;
}
bool IsContext(const Node& node, int tag, bool constructed) {
  return node.cls == V_ASN1_CONTEXT_SPECIFIC && node.tag == tag && node.constructed == constructed;
}
bool IsSequence(const Node& node) { return IsUniversal(node, V_ASN1_SEQUENCE, true); }
bool IsOctets(const Node& node, size_t length) {
  return IsUniversal(node, V_ASN1_OCTET_STRING, false) && node.length == length;
}
bool IsAlgorithmIdentifier(const Node& node) {
  return IsSequence(node) && !node.children.empty() && node.children.size() <= 2 &&
         IsUniversal(node.children[0], V_ASN1_OBJECT, false);
}

// The content octets of an OBJECT IDENTIFIER in dotted form.
std::string OidContent(const char* dotted) {
  std::vector<unsigned long> arcs;
  for (const char* cursor = dotted; *cursor != 0;) {
    char* next = nullptr;
    arcs.push_back(std::strtoul(cursor, &next, 10));
    cursor = *next == '.' ? next + 1 : next;
  }
  if (arcs.size() < 2) return {};
  std::vector<unsigned long> values{arcs[0] * 40 + arcs[1]};
  values.insert(values.end(), arcs.begin() + 2, arcs.end());
  std::string out;
  for (unsigned long value : values) {
    std::string digits(1, static_cast<char>(value & 0x7F));
    for (value >>= 7; value != 0; value >>= 7) digits.insert(digits.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    out += digits;
  }
  return out;
}

class OidSet {
 public:
  OidSet(std::initializer_list<const char*> dotted) : OidSet(dotted.begin(), dotted.end()) {}
  template <size_t N>
  explicit OidSet(const char* const (&dotted)[N]) : OidSet(dotted, dotted + N) {}
  bool Holds(const Node& oid) const {
    if (!IsUniversal(oid, V_ASN1_OBJECT, false)) return false;
    for (const std::string& known : encoded_)
      if (known.size() == oid.length &&
          known.compare(0, known.size(), reinterpret_cast<const char*>(oid.content), oid.length) == 0)
        return true;
    return false;
  }

 private:
  OidSet(const char* const* first, const char* const* last) {
    for (; first != last; ++first) encoded_.push_back(OidContent(*first));
  }

  std::vector<std::string> encoded_;
};

// The object identifiers the checks know, by what they name.
struct KnownOids {
  OidSet keys256{"1.2.643.2.2.19", "1.2.643.2.2.98", "1.2.643.7.1.1.1.1"};
  OidSet keys512{"1.2.643.7.1.1.1.2"};
  OidSet signatures256{"1.2.643.2.2.3", "1.2.643.7.1.1.3.2"};
  OidSet signatures512{"1.2.643.7.1.1.3.3"};
  OidSet curves256{kGostCurves256};
  OidSet curves512{kGostCurves512};
  OidSet digests{"1.2.643.2.2.30.0", "1.2.643.2.2.30.1", "1.2.643.7.1.1.2.2", "1.2.643.7.1.1.2.3"};
  OidSet cipherParameters{"1.2.643.2.2.31.0", "1.2.643.2.2.31.1", "1.2.643.2.2.31.2",
                          "1.2.643.2.2.31.3", "1.2.643.2.2.31.4", "1.2.643.7.1.2.5.1.1"};
  OidSet gost28147{"1.2.643.2.2.21"};
  OidSet magma{"1.2.643.7.1.1.5.1.1", "1.2.643.7.1.1.5.1.2"};
  OidSet kuznyechik{"1.2.643.7.1.1.5.2.1", "1.2.643.7.1.1.5.2.2"};
  OidSet magmaKeyExport{"1.2.643.7.1.1.7.1.1"};
  OidSet kuznyechikKeyExport{"1.2.643.7.1.1.7.2.1"};
  OidSet keyAgreements{"1.2.643.7.1.1.6.1", "1.2.643.7.1.1.6.2"};
  OidSet envelopedData{"1.2.840.113549.1.7.3"};
};

const KnownOids& Oids() {
  static const KnownOids oids;
  return oids;
}

// Octets of a GOST R 34.10 public key (and of its signatures) for the key
// algorithm `oid`; 0 for other algorithms.
size_t KeySize(const Node& oid) {
  if (Oids().keys256.Holds(oid)) return 64;
  if (Oids().keys512.Holds(oid)) return 128;
  return 0;
}

size_t SignatureSize(const Node& oid) {
  if (Oids().signatures256.Holds(oid)) return 64;
  if (Oids().signatures512.Holds(oid)) return 128;
  return 0;
}

// GostR3410-2001/2012 public-key parameters: the curve, then optionally the
// digest and the cipher parameter sets.
bool KeyParametersWellFormed(const Node& parameters, size_t keySize) {
  const std::vector<Node>& sets = parameters.children;
  if (!IsSequence(parameters) || sets.empty() || sets.size() > 3) return false;
  const OidSet& curves = keySize == 64 ? Oids().curves256 : Oids().curves512;
  return curves.Holds(sets[0]) && (sets.size() < 2 || Oids().digests.Holds(sets[1])) &&
         (sets.size() < 3 || Oids().cipherParameters.Holds(sets[2]));
}

// `size` octets that hold exactly one element, parsed.
bool ParseWhole(const unsigned char* octets, size_t size, Node& inner) {
  const unsigned char* at = octets;
  return ReadNode(at, octets + size, inner, 0) && at == octets + size;
}

// A BIT STRING without unused bits whose octets are `check`ed.
template <typename Check>
bool BitStringOctets(const Node& bits, Check check) {
  if (!IsUniversal(bits, V_ASN1_BIT_STRING, false) || bits.length < 1 || bits.content[0] != 0) return false;
  return check(bits.content + 1, bits.length - 1);
}

bool PublicKeyInfoWellFormed(const Node& info) {
  if (!IsSequence(info) || info.children.size() != 2 || !IsAlgorithmIdentifier(info.children[0])) return false;
  const Node& algorithm = info.children[0];
  const size_t keySize = KeySize(algorithm.children[0]);
  if (keySize == 0) return true;
  if (algorithm.children.size() != 2 || !KeyParametersWellFormed(algorithm.children[1], keySize)) return false;
  return BitStringOctets(info.children[1], [keySize](const unsigned char* octets, size_t size) {
    Node key;
    return ParseWhole(octets, size, key) && IsOctets(key, keySize);
  });
}

// A SubjectPublicKeyInfo that must hold a GOST key (an ephemeral key).
bool GostPublicKeyInfoWellFormed(const Node& info) {
  return PublicKeyInfoWellFormed(info) && KeySize(info.children[0].children[0]) != 0;
}

// Certificates, CRLs and the like: to-be-signed, algorithm, BIT STRING.
bool SignedObjectWellFormed(const Node& object) {
  const std::vector<Node>& parts = object.children;
  if (parts.size() < 3 || !IsSequence(parts[0]) || !IsAlgorithmIdentifier(parts[1]) ||
      !IsUniversal(parts[2], V_ASN1_BIT_STRING, false))
    return true;  // not a signed object
  const size_t size = SignatureSize(parts[1].children[0]);
  return size == 0 || BitStringOctets(parts[2], [size](const unsigned char*, size_t length) { return length == size; });
}

// The content of a primitive OCTET STRING parsed as one element.
bool ParseOctets(const Node& octets, Node& inner) {
  return IsUniversal(octets, V_ASN1_OCTET_STRING, false) && ParseWhole(octets.content, octets.length, inner);
}

// GostR3410-KeyTransport (RFC 4490): the session key encrypted under
// GOST 28147-89 with its MAC, and the transport parameters (cipher parameter
// set, the sender's ephemeral key, UKM).
bool KeyTransportWellFormed(const Node& transport) {
  if (!IsSequence(transport) || transport.children.size() != 2) return false;
  const Node& sessionKey = transport.children[0];
  const Node& parameters = transport.children[1];
  if (!IsSequence(sessionKey) || sessionKey.children.size() != 2 || !IsOctets(sessionKey.children[0], 32) ||
      !IsOctets(sessionKey.children[1], 4))
    return false;
  if (!IsContext(parameters, 0, true) || parameters.children.size() != 3) return false;
  Node ephemeral = parameters.children[1];
  ephemeral.cls = V_ASN1_UNIVERSAL;  // [0] IMPLICIT SubjectPublicKeyInfo
  ephemeral.tag = V_ASN1_SEQUENCE;
  return Oids().cipherParameters.Holds(parameters.children[0]) && IsContext(parameters.children[1], 0, true) &&
         GostPublicKeyInfoWellFormed(ephemeral) && IsOctets(parameters.children[2], 8);
}

// The key export of GOST R 34.10-2012 with Magma or Kuznyechik: the exported
// key with its MAC, the sender's ephemeral key and optionally the UKM.
bool KeyExportWellFormed(const Node& transport, size_t exportedSize) {
  const std::vector<Node>& parts = transport.children;
  return IsSequence(transport) && (parts.size() == 2 || parts.size() == 3) && IsOctets(parts[0], exportedSize) &&
         GostPublicKeyInfoWellFormed(parts[1]) && (parts.size() == 2 || IsOctets(parts[2], 32));
}

// A GOST key transport of one recipient: its key-encryption algorithm and the
// OCTET STRING that holds the encrypted key.
bool RecipientKeyWellFormed(const Node& algorithm, const Node& encryptedKey) {
  const Node& oid = algorithm.children[0];
  const Node* parameters = algorithm.children.size() == 2 ? &algorithm.children[1] : nullptr;
  Node transport;
  if (const size_t keySize = KeySize(oid)) {
    const bool parametersOk = parameters == nullptr || IsUniversal(*parameters, V_ASN1_NULL, false) ||
                              KeyParametersWellFormed(*parameters, keySize);
    return parametersOk && ParseOctets(encryptedKey, transport) && KeyTransportWellFormed(transport);
  }
  const size_t exportedSize = Oids().magmaKeyExport.Holds(oid) ? 40 : 48;
  return parameters != nullptr && IsSequence(*parameters) && parameters->children.size() == 1 &&
         Oids().keyAgreements.Holds(parameters->children[0]) && ParseOctets(encryptedKey, transport) &&
         KeyExportWellFormed(transport, exportedSize);
}

bool IsGostKeyTransportOid(const Node& oid) {
  return KeySize(oid) != 0 || Oids().magmaKeyExport.Holds(oid) || Oids().kuznyechikKeyExport.Holds(oid);
}

// An OpenSSL object as the OBJECT IDENTIFIER node the OID sets compare, so
// that decoded structures are judged by the same lists as raw bytes.
Node ObjectNode(const ASN1_OBJECT* object) {
  Node node;
  node.tag = V_ASN1_OBJECT;
  node.cls = V_ASN1_UNIVERSAL;
  if (object == nullptr) return node;
  node.content = OBJ_get0_data(object);
  node.length = OBJ_length(object);
  return node;
}

// GOST 28147-89: SEQUENCE { iv (8), parameter set }; Magma and Kuznyechik in
// CTR-ACPKM: SEQUENCE { ukm (12 or 16) }.
bool ContentEncryptionWellFormed(const Node& algorithm) {
  const Node& oid = algorithm.children[0];
  const bool gost28147 = Oids().gost28147.Holds(oid);
  const size_t ukmSize = Oids().magma.Holds(oid) ? 12 : Oids().kuznyechik.Holds(oid) ? 16 : 0;
  if (!gost28147 && ukmSize == 0) return true;
  if (algorithm.children.size() != 2 || !IsSequence(algorithm.children[1])) return false;
  const std::vector<Node>& parts = algorithm.children[1].children;
  if (gost28147) return parts.size() == 2 && IsOctets(parts[0], 8) && Oids().cipherParameters.Holds(parts[1]);
  return parts.size() == 1 && IsOctets(parts[0], ukmSize);
}

// EnvelopedData: version, [0] originator information, recipients, the
// encrypted content information, [1] attributes.
bool EnvelopedWellFormed(const Node& enveloped) {
  const std::vector<Node>& parts = enveloped.children;
  size_t at = 1;
  if (at < parts.size() && IsContext(parts[at], 0, true)) ++at;
  if (at + 1 >= parts.size()) return true;  // the decoder refuses it
  for (const Node& recipient : parts[at].children) {
    // Key transport recipients are the untagged ones.
    if (!IsSequence(recipient) || recipient.children.size() != 4) continue;
    const Node& algorithm = recipient.children[2];
    if (IsAlgorithmIdentifier(algorithm) && IsGostKeyTransportOid(algorithm.children[0]) &&
        !RecipientKeyWellFormed(algorithm, recipient.children[3]))
      return false;
  }
  const Node& content = parts[at + 1];
  return !IsSequence(content) || content.children.size() < 2 || !IsAlgorithmIdentifier(content.children[1]) ||
         ContentEncryptionWellFormed(content.children[1]);
}

bool TreeWellFormed(const Node& node) {
  if (IsSequence(node) && node.children.size() == 2 && IsAlgorithmIdentifier(node.children[0]) &&
      IsUniversal(node.children[1], V_ASN1_BIT_STRING, false) && !PublicKeyInfoWellFormed(node))
    return false;
  if (IsSequence(node) && !SignedObjectWellFormed(node)) return false;
  for (const Node& child : node.children)
    if (!TreeWellFormed(child)) return false;
  return true;
}

bool StructuresWellFormed(const unsigned char* der, size_t size) {
  const unsigned char* at = der;
  Node root;
  if (!ReadNode(at, der + size, root, 0)) return true;
  if (!TreeWellFormed(root)) return false;
  // ContentInfo { envelopedData, [0] EXPLICIT EnvelopedData }
  const std::vector<Node>& parts = root.children;
  if (IsSequence(root) && parts.size() == 2 && Oids().envelopedData.Holds(parts[0]) && IsContext(parts[1], 0, true) &&
      parts[1].children.size() == 1)
    return EnvelopedWellFormed(parts[1].children[0]);
  return true;
}

}  // namespace

bool GostStructuresWellFormed(const unsigned char* der, size_t size) {
  if (der == nullptr || size == 0) return true;
  // The header reader queues errors for what does not parse; those are the
  // decoder's to report.
  ERR_set_mark();
  const bool wellFormed = StructuresWellFormed(der, size);
  ERR_pop_to_mark();
  return wellFormed;
}

bool IsGostKeyTransport(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  return IsGostKeyTransportOid(ObjectNode(object));
}

bool GostSignatureLengthFits(const EVP_PKEY* key, const ASN1_STRING* signature) {
  size_t expected = 0;
  switch (key == nullptr ? NID_undef : EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2012_256:
      expected = 64;
      break;
    case NID_id_GostR3410_2012_512:
      expected = 128;
      break;
    default:
      return true;
  }
  return static_cast<size_t>(ASN1_STRING_length(signature)) == expected;
}

}  // namespace mavik

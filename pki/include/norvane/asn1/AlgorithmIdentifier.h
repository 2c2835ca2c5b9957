// Algorithm identifiers (dotted identifier and the parameters' complete
// encoding, checked against the algorithm set when encoded) and the hash
// values of ESS and CAdES certificate identifiers.
#ifndef NORVANE_ASN1_ALGORITHMIDENTIFIER_H
#define NORVANE_ASN1_ALGORITHMIDENTIFIER_H

#include <string>

#include "PKIX1Explicit88.h"
#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

// Parameters are absent when the blob is empty; NULL parameters are the two
// bytes 05 00. Neither part is checked until the identifier is encoded.
class CAlgorithmIdentifier {
 public:
  CAlgorithmIdentifier();
  explicit CAlgorithmIdentifier(const char* algorithm);
  CAlgorithmIdentifier(const CAlgorithmIdentifier& other);
  virtual ~CAlgorithmIdentifier();

  const char* get_algorithm() const { return algorithm_.c_str(); }
  virtual void put_algorithm(const char* algorithm);
  const CBlob& get_parameters() const { return parameters_; }
  void put_parameters(const CBlob& parameters) { parameters_ = parameters; }

  void assign(const CAlgorithmIdentifier& other);
  void swap(CAlgorithmIdentifier& other) noexcept;
  // Completes or leaves the object as it was.
  CAlgorithmIdentifier& operator=(const CAlgorithmIdentifier& other);
  bool operator==(const CAlgorithmIdentifier& other) const;
  bool operator!=(const CAlgorithmIdentifier& other) const;

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  std::string algorithm_;
  CBlob parameters_;
  ReceivedEncoding received_;
};

class COtherHashAlgAndValue {
 public:
  COtherHashAlgAndValue() = default;
  COtherHashAlgAndValue(const CBlob& hashValue, const CAlgorithmIdentifier& hashAlgorithm);

  const CAlgorithmIdentifier& get_hashAlgorithm() const { return hashAlgorithm_; }
  void put_hashAlgorithm(const CAlgorithmIdentifier& algorithm) { hashAlgorithm_ = algorithm; }
  const CBlob& get_hashValue() const { return hashValue_; }
  void put_hashValue(const CBlob& value) { hashValue_ = value; }
  // The hash values alone; the algorithms are not looked at.
  bool compare_hashValue(const COtherHashAlgAndValue& other) const { return hashValue_ == other.hashValue_; }

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  CAlgorithmIdentifier hashAlgorithm_;
  CBlob hashValue_;
  ReceivedEncoding received_;
};

bool operator==(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b);
bool operator!=(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b);

// OtherHash: 1 sha1Hash (the bare hash bytes) or 2 otherHash.
using COtherHashImpl = ChoiceOf<ChoiceValueTraitsT<CBlob, 1>, ChoiceValueTraitsT<COtherHashAlgAndValue, 2>>;

class COtherHash : public ChoiceHolder<COtherHashImpl> {
 public:
  COtherHash() = default;
  explicit COtherHash(const CBlob& sha1Hash);
  explicit COtherHash(const COtherHashAlgAndValue& otherHash);
  COtherHash(const COtherHash& other) = default;
  COtherHash& operator=(const COtherHash& other) = default;
  virtual ~COtherHash();

  const CBlob* get_sha1Hash() const { return impl().valueAs<CBlob>(1); }
  const COtherHashAlgAndValue* get_otherHash() const { return impl().valueAs<COtherHashAlgAndValue>(2); }
  void put_sha1Hash(const CBlob& hash) { impl().put_value(1, &hash); }
  void put_otherHash(const COtherHashAlgAndValue& hash) { impl().put_value(2, &hash); }
  // Same alternative and the same hash bytes, whatever the algorithms.
  bool compare_hashValue(const COtherHash& other) const;

  // One without an alternative throws 0x80093101.
  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

bool operator==(const COtherHash& a, const COtherHash& b);
bool operator!=(const COtherHash& a, const COtherHash& b);

// A generated identifier in ctxt's heap, its parameters (null or empty for
// none) decoded through the algorithm set: a text that is no identifier or
// parameters that are not the algorithm's type throw 0x80093101.
asn1data::ASN1T_AlgorithmIdentifier* ASN1T_AlgorithmIdentifier_set(ASN1CTXT* ctxt, const char* algorithm,
                                                                   const CBlob* parameters);
// The dotted text and the parameters' element as it stands in the value.
void ASN1T_AlgorithmIdentifier_get(CAlgorithmIdentifier& destination,
                                   const asn1data::ASN1T_AlgorithmIdentifier& source);

struct ASN1T_AlgorithmIdentifier_traits {
  using ASN1_T = asn1data::ASN1T_AlgorithmIdentifier;
  using ASN1_C = asn1data::ASN1C_AlgorithmIdentifier;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CAlgorithmIdentifier& source);
  static void get(const ASN1_T& source, CAlgorithmIdentifier& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_OtherHashAlgAndValue_traits {
  using ASN1_T = asn1data::ASN1T_OtherHashAlgAndValue;
  using ASN1_C = asn1data::ASN1C_OtherHashAlgAndValue;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherHashAlgAndValue& source);
  static void get(const ASN1_T& source, COtherHashAlgAndValue& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_OtherHash_traits {
  using ASN1_T = asn1data::ASN1T_OtherHash;
  using ASN1_C = asn1data::ASN1C_OtherHash;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherHash& source);
  static void get(const ASN1_T& source, COtherHash& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_ALGORITHMIDENTIFIER_H

/*
 * Converts algorithm identifiers and hash values between the wrapper objects and the generated
 * ASN.1 structures. A wrapper's encode() and decode() hand the object to its received_ member
 * together with a traits class, whose set and get do the field-by-field work. The traits nest as
 * the types do: those of COtherHash call those of COtherHashAlgAndValue, which in turn rely on the
 * CAlgorithmIdentifier conversions. On the way out, parts are allocated from the ASN1CTXT passed
 * in, so a filled structure must not outlive that context. On the way in, values are read into
 * locals before the destination changes.
 */
#include "norvane/asn1/AlgorithmIdentifier.h"

#include <cstring>

#include "norvane/asn1/TypesTraits.h"
#include "norvane/asn1/Util.h"

namespace Norvane {
namespace ASN1 {

// ---------------------------------------------------------------------------
// CAlgorithmIdentifier
// ---------------------------------------------------------------------------

CAlgorithmIdentifier::CAlgorithmIdentifier() = default;

// A null text is stored as an empty one, here and in put_algorithm.
CAlgorithmIdentifier::CAlgorithmIdentifier(const char* algorithm) : algorithm_(algorithm != nullptr ? algorithm : "") {}

CAlgorithmIdentifier::CAlgorithmIdentifier(const CAlgorithmIdentifier& other)
    : algorithm_(other.algorithm_.c_str()), parameters_(other.parameters_), received_(other.received_) {}

CAlgorithmIdentifier::~CAlgorithmIdentifier() = default;

void CAlgorithmIdentifier::put_algorithm(const char* algorithm) { algorithm_ = algorithm != nullptr ? algorithm : ""; }

// Unlike operator=, this replaces the parts in place, so an exception halfway leaves the earlier
// parts already changed.
void CAlgorithmIdentifier::assign(const CAlgorithmIdentifier& other) {
  algorithm_ = other.algorithm_.c_str();
  parameters_ = other.parameters_;
  received_ = other.received_;
}

void CAlgorithmIdentifier::swap(CAlgorithmIdentifier& other) noexcept {
  algorithm_.swap(other.algorithm_);
  parameters_.swap(other.parameters_);
  received_.swap(other.received_);
}

CAlgorithmIdentifier& CAlgorithmIdentifier::operator=(const CAlgorithmIdentifier& other) {
  // The copy is made before this object is touched and swap is noexcept, so a failed copy leaves
  // the old value whole. A field added to the class must go into both the copy constructor and
  // swap, or assignment loses it.
  if (this != &other) {
    CAlgorithmIdentifier copy(other);
    swap(copy);
  }
  return *this;
}

bool CAlgorithmIdentifier::operator==(const CAlgorithmIdentifier& other) const {
  // received_ takes no part, so identifiers with equal fields are equal whatever encoding they
  // came from. Parameters compare as encoded bytes: absent ones (an empty blob) differ from an
  // explicit NULL (05 00).
  return algorithm_ == other.algorithm_ && parameters_ == other.parameters_;
}

bool CAlgorithmIdentifier::operator!=(const CAlgorithmIdentifier& other) const { return !(*this == other); }

// put_algorithm does not reset received_, so the object with its current fields is passed along on
// each call.
CBlob CAlgorithmIdentifier::encode() const { return received_.encode<ASN1T_AlgorithmIdentifier_traits>(*this); }

void CAlgorithmIdentifier::decode(const CBlob& encoded) {
  received_.decode<ASN1T_AlgorithmIdentifier_traits>(encoded, *this);
}

asn1data::ASN1T_AlgorithmIdentifier* ASN1T_AlgorithmIdentifier_set(ASN1CTXT* ctxt, const char* algorithm,
                                                                   const CBlob* parameters) {
  auto* result = asn1New<asn1data::ASN1T_AlgorithmIdentifier>(ctxt);
  // A text that str2oid refuses throws kHrAsn1Error here, not the 0x80070057 that toASN1OBJID
  // gives for the same text.
  if (str2oid(algorithm, &result->algorithm) != 0) throwHResult(kHrAsn1Error);
  // A null pointer and a zero-length blob both mean no parameters, and the identifier is returned
  // with the algorithm alone. A caller that needs an explicit NULL has to pass its two bytes, 05
  // 00.
  if (parameters == nullptr || parameters->cbData() == 0) return result;
  // Parameters are resolved through the algorithm set.
  setChecked<ASN1T_AlgorithmIdentifier_traits>(ctxt, *result, asn1data::asn1DTC_AlgorithmIdentifier,
                                               [&](ASN1CTXT* scratch, asn1data::ASN1T_AlgorithmIdentifier& value) {
                                                 // The callback fills the value it is handed, not
                                                 // result, so the parsed algorithm is put in again:
                                                 // without it there would be nothing to resolve the
                                                 // parameters by.
                                                 value.algorithm = result->algorithm;
                                                 value.presence.parametersPresent = 1;
                                                 Asn1TObject_traits::set(scratch, value.parameters, *parameters);
                                               });
  return result;
}

void ASN1T_AlgorithmIdentifier_get(CAlgorithmIdentifier& destination,
                                   const asn1data::ASN1T_AlgorithmIdentifier& source) {
  CStringProxy algorithm(nullptr);
  ASN1TObjId_traits::get(source.algorithm, algorithm);
  CBlob parameters;
  // Absent parameters leave this blob empty, and the empty blob is stored below as well, so
  // parameters that destination held before do not survive.
  if (source.presence.parametersPresent) Asn1TObject_traits::get(source.parameters, parameters);
  destination.put_algorithm(algorithm.c_str());
  destination.put_parameters(parameters);
}

void ASN1T_AlgorithmIdentifier_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const CAlgorithmIdentifier& source) {
  // A shallow copy: every part stays in ctxt's heap, and the destination
  // holds no context of its own.
  destination = *ASN1T_AlgorithmIdentifier_set(ctxt, source.get_algorithm(), &source.get_parameters());
}

void ASN1T_AlgorithmIdentifier_traits::get(const ASN1_T& source, CAlgorithmIdentifier& destination) {
  ASN1T_AlgorithmIdentifier_get(destination, source);
}

void ASN1T_AlgorithmIdentifier_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_AlgorithmIdentifier, source, destination);
}

// ---------------------------------------------------------------------------
// COtherHashAlgAndValue, COtherHash
// ---------------------------------------------------------------------------

COtherHashAlgAndValue::COtherHashAlgAndValue(const CBlob& hashValue, const CAlgorithmIdentifier& hashAlgorithm)
    : hashAlgorithm_(hashAlgorithm), hashValue_(hashValue) {}

CBlob COtherHashAlgAndValue::encode() const { return received_.encode<ASN1T_OtherHashAlgAndValue_traits>(*this); }

void COtherHashAlgAndValue::decode(const CBlob& encoded) {
  received_.decode<ASN1T_OtherHashAlgAndValue_traits>(encoded, *this);
}

bool operator==(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b) {
  // The algorithms are compared with their parameters, so the same digest under SHA-256 with NULL
  // parameters and under SHA-256 without parameters gives unequal values.
  return a.get_hashAlgorithm() == b.get_hashAlgorithm() && a.get_hashValue() == b.get_hashValue();
}

bool operator!=(const COtherHashAlgAndValue& a, const COtherHashAlgAndValue& b) { return !(a == b); }

COtherHash::COtherHash(const CBlob& sha1Hash) { put_sha1Hash(sha1Hash); }

COtherHash::COtherHash(const COtherHashAlgAndValue& otherHash) { put_otherHash(otherHash); }

COtherHash::~COtherHash() = default;

bool COtherHash::compare_hashValue(const COtherHash& other) const {
  // The alternatives must match before the contents count: 20 bytes held as sha1Hash do not match
  // the same 20 bytes held in otherHash.
  if (get_type() != other.get_type() || !is_equal_ptr(get_sha1Hash(), other.get_sha1Hash())) return false;
  const COtherHashAlgAndValue* mine = get_otherHash();
  const COtherHashAlgAndValue* theirs = other.get_otherHash();
  // With a null on either side, the answer is whether both are null. Otherwise the inner object's
  // compare_hashValue decides, where operator== goes through is_equal_ptr.
  return mine == nullptr || theirs == nullptr ? mine == theirs : mine->compare_hashValue(*theirs);
}

CBlob COtherHash::encode() const { return received_.encode<ASN1T_OtherHash_traits>(*this); }

void COtherHash::decode(const CBlob& encoded) { received_.decode<ASN1T_OtherHash_traits>(encoded, *this); }

bool operator==(const COtherHash& a, const COtherHash& b) {
  return a.get_type() == b.get_type() && is_equal_ptr(a.get_sha1Hash(), b.get_sha1Hash()) &&
         is_equal_ptr(a.get_otherHash(), b.get_otherHash());
}

bool operator!=(const COtherHash& a, const COtherHash& b) { return !(a == b); }

void ASN1T_OtherHashAlgAndValue_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherHashAlgAndValue& source) {
  ASN1T_AlgorithmIdentifier_traits::set(ctxt, destination.hashAlgorithm, source.get_hashAlgorithm());
  ASN1TDynOctStr_traits::set(ctxt, destination.hashValue, source.get_hashValue());
}

void ASN1T_OtherHashAlgAndValue_traits::get(const ASN1_T& source, COtherHashAlgAndValue& destination) {
  // Both parts are read before either is stored, so an exception in the second read does not leave
  // destination with a new algorithm beside an old hash value.
  CAlgorithmIdentifier algorithm;
  ASN1T_AlgorithmIdentifier_get(algorithm, source.hashAlgorithm);
  CBlob value;
  ASN1TDynOctStr_traits::get(source.hashValue, value);
  destination.put_hashAlgorithm(algorithm);
  destination.put_hashValue(value);
}

void ASN1T_OtherHashAlgAndValue_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_OtherHashAlgAndValue, source, destination);
}

void ASN1T_OtherHash_traits::set(ASN1CTXT* ctxt, ASN1_T& destination, const COtherHash& source) {
  // No alternative stays number 0, which the generated encoder refuses.
  destination.alternative = source.get_type();
  // The union holds pointers, so the chosen member needs an object from ctxt before it can be
  // filled. The branch taken has to agree with the number set above: 1 goes with sha1Hash and 2
  // with otherHash, as get reads them.
  if (const CBlob* sha1Hash = source.get_sha1Hash()) {
    destination.u.sha1Hash = asn1New<ASN1TDynOctStr>(ctxt);
    ASN1TDynOctStr_traits::set(ctxt, *destination.u.sha1Hash, *sha1Hash);
  } else if (const COtherHashAlgAndValue* otherHash = source.get_otherHash()) {
    destination.u.otherHash = asn1New<asn1data::ASN1T_OtherHashAlgAndValue>(ctxt);
    ASN1T_OtherHashAlgAndValue_traits::set(ctxt, *destination.u.otherHash, *otherHash);
  }
}

void ASN1T_OtherHash_traits::get(const ASN1_T& source, COtherHash& destination) {
  // The number is checked before the pointer because a union member has meaning only under its own
  // number. For another number, or a null pointer, nothing is stored and destination keeps the
  // hash it had.
  if (source.alternative == 1 && source.u.sha1Hash != nullptr) {
    CBlob hash;
    ASN1TDynOctStr_traits::get(*source.u.sha1Hash, hash);
    destination.put_sha1Hash(hash);
  } else if (source.alternative == 2 && source.u.otherHash != nullptr) {
    COtherHashAlgAndValue hash;
    ASN1T_OtherHashAlgAndValue_traits::get(*source.u.otherHash, hash);
    destination.put_otherHash(hash);
  }
}

void ASN1T_OtherHash_traits::copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination) {
  copyChecked(ctxt, asn1data::asn1Copy_OtherHash, source, destination);
}

}  // namespace ASN1
}  // namespace Norvane

// Traits of the primitive ASN.1 types, and of certificates and CRLs, which
// the wrappers carry as their encodings.
#ifndef NORVANE_ASN1_TYPESTRAITS_H
#define NORVANE_ASN1_TYPESTRAITS_H

#include "PKIX1Explicit88.h"
#include "norvane/DateTime.h"
#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

// OBJECT IDENTIFIER: dotted narrow text in (0x80070057 when it does not
// parse), CStringProxy out.
struct ASN1TObjId_traits {
  static void set(ASN1CTXT* ctxt, ASN1OBJID& destination, const char* text);
  static void get(const ASN1OBJID& source, CStringProxy& text);
  static void copy(ASN1CTXT* ctxt, const ASN1OBJID& source, ASN1OBJID& destination);
};

struct ASN1TDynOctStr_traits {
  static void set(ASN1CTXT* ctxt, ASN1TDynOctStr& destination, const CBlob& bytes);
  static void get(const ASN1TDynOctStr& source, CBlob& bytes);
  static void copy(ASN1CTXT* ctxt, const ASN1TDynOctStr& source, ASN1TDynOctStr& destination);
};

// Whole bytes: a blob of n bytes is a string of 8n bits; bits beyond the bit
// count of the last byte are taken as they are.
struct ASN1TDynBitStr_traits {
  static void set(ASN1CTXT* ctxt, ASN1TDynBitStr& destination, const CBlob& bytes);
  static void get(const ASN1TDynBitStr& source, CBlob& bytes);
  static void copy(ASN1CTXT* ctxt, const ASN1TDynBitStr& source, ASN1TDynBitStr& destination);
};

// One complete encoded element.
struct ASN1TOpenType_traits {
  static void set(ASN1CTXT* ctxt, ASN1TOpenType& destination, const CBlob& element);
  static void get(const ASN1TOpenType& source, CBlob& element);
  static void copy(ASN1CTXT* ctxt, const ASN1TOpenType& source, ASN1TOpenType& destination);
};

// The encoded part of an open type constrained by an object set; the
// decoded value is left to the set's object.
struct Asn1TObject_traits {
  static void set(ASN1CTXT* ctxt, Asn1TObject& destination, const CBlob& element);
  static void get(const Asn1TObject& source, CBlob& element);
  static void copy(ASN1CTXT* ctxt, const Asn1TObject& source, Asn1TObject& destination);
};

struct ASN1IA5String_traits {
  static void set(ASN1CTXT* ctxt, const char*& destination, const char* text);
  static void get(const char* source, CStringProxy& text);
  static void copy(ASN1CTXT* ctxt, const char* source, const char*& destination);
};

// UTF-8 text held; wide text in (0x80070057 for a character without UTF-8
// form) and out (0x80093101 for text that is not UTF-8).
struct ASN1UTF8String_traits {
  static void set(ASN1CTXT* ctxt, const char*& destination, const wchar_t* text);
  static void get(const char* source, CWStringProxy& text);
  static void copy(ASN1CTXT* ctxt, const char* source, const char*& destination);
};

// GeneralizedTime text held, in whole seconds.
struct ASN1GeneralizedTime_traits {
  static void set(ASN1CTXT* ctxt, const char*& destination, const CDateTime& date);
  static void get(const char* source, CDateTime& date);
  static void copy(ASN1CTXT* ctxt, const char* source, const char*& destination);
  // One GeneralizedTime element (universal tag 24) to or from the buffer.
  static int encode(ASN1BEREncodeBuffer& buffer, const char*& text);
  static int decode(ASN1BERDecodeBuffer& buffer, const char*& text);
};

// A certificate carried as its encoding.
struct ASN1T_Certificate_traits {
  using ASN1_T = asn1data::ASN1T_Certificate;
  using ASN1_C = asn1data::ASN1C_Certificate;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded);
  static void get(const ASN1_T& source, CBlob& encoded);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// A CRL carried as its encoding.
struct ASN1T_CertificateList_traits {
  using ASN1_T = asn1data::ASN1T_CertificateList;
  using ASN1_C = asn1data::ASN1C_CertificateList;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CBlob& encoded);
  static void get(const ASN1_T& source, CBlob& encoded);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// The primitive types have no control class: their encodings are written
// and read by the run-time's primitives directly (explicit tagging).
template <>
CBlob asn1Encode<ASN1TObjId_traits, const char*>(const char* const& text);
template <>
size_t asn1Decode<ASN1TObjId_traits, CStringProxy>(const CBlob& encoded, CStringProxy& text);
template <>
CBlob asn1Encode<ASN1GeneralizedTime_traits, CDateTime>(const CDateTime& date);
template <>
size_t asn1Decode<ASN1GeneralizedTime_traits, CDateTime>(const CBlob& encoded, CDateTime& date);

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_TYPESTRAITS_H

// General names (the e-mail, DNS, directory, URI, IP-address and registered
// identifier forms of GeneralName) and the Time choice of certificates, with
// the OCTET STRING conversions the message-digest attribute uses.
#ifndef NORVANE_ASN1_GENERALNAME_H
#define NORVANE_ASN1_GENERALNAME_H

#include <list>
#include <string>

#include "CertificateExtensions.h"
#include "PKIX1Explicit88.h"
#include "norvane/DateTime.h"
#include "norvane/asn1/Framework.h"

namespace Norvane {
namespace ASN1 {

// Alternatives by GeneralName's numbers: 2 rfc822Name, 3 dNSName and 7
// uniformResourceIdentifier (wide text), 5 directoryName (the Name's
// encoding), 8 iPAddress (the address bytes), 9 registeredID (dotted text).
using CGeneralNameImpl =
    ChoiceOf<ChoiceValueTraitsT<std::wstring, 2>, ChoiceValueTraitsT<std::wstring, 3>, ChoiceValueTraitsT<CBlob, 5>,
             ChoiceValueTraitsT<std::wstring, 7>, ChoiceValueTraitsT<CBlob, 8>, ChoiceValueTraitsT<std::wstring, 9>>;

class CGeneralName : public ChoiceHolder<CGeneralNameImpl> {
 public:
  void put_rfc822Name(const wchar_t* text) { putText(2, text); }
  void put_dNSName(const wchar_t* text) { putText(3, text); }
  void put_uniformResourceIdentifier(const wchar_t* text) { putText(7, text); }
  void put_registeredID(const wchar_t* text) { putText(9, text); }
  // The text when the name is that alternative, else null.
  const wchar_t* get_rfc822Name() const { return text(2); }
  const wchar_t* get_dNSName() const { return text(3); }
  const wchar_t* get_uniformResourceIdentifier() const { return text(7); }
  const wchar_t* get_registeredID() const { return text(9); }
  void put_directoryName(const CBlob& encodedName) { impl().put_value(5, &encodedName); }
  void put_iPAddress(const CBlob& address) { impl().put_value(8, &address); }
  const CBlob* get_directoryName() const { return impl().valueAs<CBlob>(5); }
  const CBlob* get_iPAddress() const { return impl().valueAs<CBlob>(8); }

  // Names of other alternatives, or of none, throw 0x80070057.
  CBlob encode() const;
  void decode(const CBlob& encoded);
  // "rfc822Name: user@example.org", "directoryName: C=RU,CN=Test" and so on.
  CWStringProxy toString() const;

 private:
  void putText(uint32_t alternative, const wchar_t* text);
  const wchar_t* text(uint32_t alternative) const;
  ReceivedEncoding received_;
};

bool operator==(const CGeneralName& a, const CGeneralName& b);
bool operator!=(const CGeneralName& a, const CGeneralName& b);

class CGeneralNames : public std::list<CGeneralName> {};

struct ASN1T_GeneralName_traits {
  using ASN1_T = asn1data::ASN1T_GeneralName;
  using ASN1_C = asn1data::ASN1C_GeneralName;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CGeneralName& source);
  static void get(const ASN1_T& source, CGeneralName& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

struct ASN1T_GeneralNames_traits
    : ASN1TSeqOfList_traits<asn1data::ASN1T_GeneralName, ASN1T_GeneralName_traits, CGeneralName, CGeneralNames> {
  using ASN1_T = asn1data::ASN1T_GeneralNames;
  using ASN1_C = asn1data::ASN1C_GeneralNames;
};

// Time: 1 utcTime, 2 generalTime, both held as a CDateTime (a received text
// as the instant it names, see generalizedTimeInstant) and written in whole
// seconds. The alternative follows the year: UTCTime for 1950 to 2049,
// GeneralizedTime before and after.
using CTimeChoiceImpl = ChoiceOf<ChoiceValueTraitsT<CDateTime, 1>, ChoiceValueTraitsT<CDateTime, 2>>;

class CTimeChoice : public ChoiceHolder<CTimeChoiceImpl> {
 public:
  // 1970-01-01 00:00:00.
  CTimeChoice();
  explicit CTimeChoice(const CDateTime& time);

  void put_time(const CDateTime& time);
  const CDateTime* get_time() const;

  CBlob encode() const;
  void decode(const CBlob& encoded);

 private:
  ReceivedEncoding received_;
};

struct ASN1T_Time_traits {
  using ASN1_T = asn1data::ASN1T_Time;
  using ASN1_C = asn1data::ASN1C_Time;
  static void set(ASN1CTXT* ctxt, ASN1_T& destination, const CTimeChoice& source);
  static void get(const ASN1_T& source, CTimeChoice& destination);
  static void copy(ASN1CTXT* ctxt, const ASN1_T& source, ASN1_T& destination);
};

// The text a run-time time object composes from the date's fields (whole
// seconds).
std::string GetASN1CTimeString(const CDateTime& date, ASN1CTime& time);

// The OCTET STRING element holding the bytes, and the bytes of one.
CBlob toOctetString(const CBlob& bytes);
CBlob fromOctetString(const CBlob& element);

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_GENERALNAME_H

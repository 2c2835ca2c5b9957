// Conversions the wrapper classes share: object identifiers between dotted
// text and the run-time's value, text between wide and narrow forms (the
// process's code set), and instants as GeneralizedTime text.
#ifndef NORVANE_ASN1_UTIL_H
#define NORVANE_ASN1_UTIL_H

#include <string>

#include "asn1rt/asn1rt.h"
#include "norvane/Blob.h"
#include "norvane/DateTime.h"
#include "norvane/StringProxy.h"

namespace Norvane {
namespace ASN1 {

// Dotted decimal text into an identifier: 0 on success, 1 on failure. Each
// arc is decimal digits only and at most 4294967295 (not the last one);
// white space may stand next to the dots and at either end; 128 arcs at most.
int str2oid(const char* text, ASN1OBJID* oid);
// The dotted text, zero-terminated, from the blob's first byte (the blob
// grows as needed and never shrinks). An identifier without arcs gives "".
bool oid2str(CBlob& text, const ASN1OBJID* oid);
// str2oid, failures thrown as 0x80070057.
ASN1OBJID toASN1OBJID(const char* text);
CStringProxy toOID(const ASN1OBJID& oid);

// Wide and narrow text in the process's code set; false when the text does
// not convert (the platform's last error tells why).
bool toNarrow(const wchar_t* text, std::string& narrow);
bool toWide(const char* text, std::wstring& wide);
// The same conversions; a text that does not convert throws the platform's
// error.
std::string tostring(const wchar_t* text);
std::string tostring(const unsigned short* text);
std::wstring towstring(const char* text);
std::string tostring(int number);
std::wstring towstring(int number);

// UTF-8 form of a wide text, zero-terminated, in ctxt's heap; null when a
// character has no UTF-8 form (a negative one).
const char* wideToUTF8(ASN1CTXT* ctxt, const wchar_t* text);
// Wide form of a zero-terminated UTF-8 text; false when it is not UTF-8.
bool utf8ToWide(const char* text, std::wstring& wide);

// GeneralizedTime text of an instant in ctxt's heap; with wholeSeconds the
// instant is rounded to the nearest second (500 ms up) and written without
// fraction.
const char* DateToASN1GeneralizedTime(ASN1CTXT* ctxt, const CDateTime& date, bool wholeSeconds);

// The instant a received time text names, in UTC where a CDateTime lies.
// Every wrapper reads its UTCTime and GeneralizedTime texts here, through the
// run-time's time objects: the fields with their fraction of a second, moved
// by the differential that BER allows (+hhmm, -hhmm, and +hh, -hh in a
// GeneralizedTime; a text without a zone is taken as UTC). A text the time
// object refuses throws 0x80093101; fields the platform refuses (30
// February), the platform's error. CDateTime's own text form is not used: it
// knows no zone and reads whatever follows the seconds as the fraction.
CDateTime generalizedTimeInstant(const char* text);
CDateTime utcTimeInstant(const char* text);

}  // namespace ASN1
}  // namespace Norvane

#endif  // NORVANE_ASN1_UTIL_H

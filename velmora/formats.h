// SSF format names and the length-bounded name match of the property,
// hash and encryption tables.
#ifndef VELMORA_FORMATS_H
#define VELMORA_FORMATS_H

#include <velmora/ssf.h>

namespace velmora {

constexpr char kRawGost[] = "RAW_GOST";
constexpr char kRawGostInverted[] = "RAW_GOST_INVERTED";

// 0 for "CADES", "PKCS7", "PKCS7_CADES" or "PKCS7_ANY" (exact, with the
// CAdES flag set for the CAdES ones), 2 for anything else.
int check_ssf_format(const char* strFormat, int strFormatL, unsigned char* cadesFlag);

// Whether `length` bytes of `text` are exactly `name`, without its zero byte.
bool equalsExactly(const SAP_B8* text, SsfOctetlen length, const char* name);

// Whether the name is exactly one of the raw GOST signature forms.
bool isRawForm(const SAP_B8* strFormat, SsfOctetlen strFormatL);

// A format of check_ssf_format or a raw form.
bool acceptFormatWithRawForms(const SAP_B8* strFormat, SsfOctetlen strFormatL);

// A given name matches a table name when its first min(L, t + 1) bytes equal
// those of the table name followed by its zero byte: a prefix matches, a
// longer name only when its byte t is zero. Negative lengths match nothing.
bool matchesBounded(const SAP_B8* given, SsfOctetlen givenL, const char* tableName);

}  // namespace velmora

#endif

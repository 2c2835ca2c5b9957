// Distinguished names as text: RDNs in encoded order (or reversed) joined
// by ", ", the values of a multi-valued RDN by " + ", each value written
// quoted when its characters would otherwise be read as syntax.
#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "certificate.h"

namespace mavik {
namespace {

// The RDN entries of kTable in oidinfo.cpp hold the same pairs of OID and name; a keyword changed
// in one table alone makes name text and OID look-up disagree.
struct Keyword {
  const char* oid;
  const wchar_t* name;
};

// X.500 keywords; anything else is written "OID.<dotted>".
const Keyword kKeywords[] = {
    {"2.5.4.3", L"CN"},
    {"2.5.4.7", L"L"},
    {"2.5.4.10", L"O"},
    {"2.5.4.11", L"OU"},
    {"1.2.840.113549.1.9.1", L"E"},
    {"2.5.4.6", L"C"},
    {"2.5.4.8", L"S"},
    {"2.5.4.9", L"STREET"},
    {"2.5.4.12", L"T"},
    {"2.5.4.42", L"G"},
    {"2.5.4.43", L"I"},
    {"2.5.4.4", L"SN"},
    {"0.9.2342.19200300.100.1.25", L"DC"},
    {"2.5.4.5", L"SERIALNUMBER"},
    {"1.2.643.100.1", L"OGRN"},
    {"1.2.643.100.5", L"OGRNIP"},
    {"1.2.643.100.3", L"SNILS"},
    {"1.2.643.3.131.1.1", L"INN"},
};

std::wstring AttributeName(const std::string& oid, DWORD stringType) {
  std::wstring wideOid(oid.begin(), oid.end());
  if (stringType != CERT_X500_NAME_STR) return wideOid;
  for (const Keyword& keyword : kKeywords)
    if (oid == keyword.oid) return keyword.name;
  return L"OID." + wideOid;
}

bool NeedsQuotes(const std::wstring& value) {
  // An empty value is written as a pair of quotes. This test must stay first, since front() and
  // back() are undefined on an empty string.
  if (value.empty()) return true;
  if (value.front() == L' ' || value.back() == L' ') return true;
  return value.find_first_of(L",+=\"<>#;\r\n") != std::wstring::npos;
}

// A quote inside the value is doubled, so that it does not end the quoted text: A"B becomes
// "A""B".
std::wstring Quoted(const std::wstring& value) {
  std::wstring quoted = L"\"";
  for (wchar_t c : value) {
    if (c == L'"') quoted += L'"';
    quoted += c;
  }
  return quoted + L"\"";
}

// Writes the whole DER encoding, tag and length included, so the value's type is kept: an octet
// string of bytes 01 02 gives #04020102. When allocation or encoding fails, only "#" is returned.
std::wstring HexOfEncoding(const ASN1_STRING* value) {
  ASN1_TYPE* type = ASN1_TYPE_new();
  std::wstring hex = L"#";
  if (type == nullptr) return hex;
  // ASN1_TYPE_set1 stores a copy, so freeing the wrapper below leaves the caller's value alone.
  if (ASN1_TYPE_set1(type, ASN1_STRING_type(value), value) == 1) {
    unsigned char* der = nullptr;
    int size = i2d_ASN1_TYPE(type, &der);
    const wchar_t* digits = L"0123456789ABCDEF";
    // A failed encoding gives a negative size, which skips the loop.
    for (int i = 0; i < size; ++i) {
      hex += digits[der[i] >> 4];
      hex += digits[der[i] & 0x0F];
    }
    OPENSSL_free(der);
  }
  ASN1_TYPE_free(type);
  return hex;
}

}  // namespace

std::wstring AttributeValueText(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // Stays negative for the binary and constructed types, which are not tried as text, and so sends
  // them to the hex form at the end.
  int size = -1;
  int type = ASN1_STRING_type(value);
  if (type != V_ASN1_OCTET_STRING && type != V_ASN1_BIT_STRING && type != V_ASN1_SEQUENCE &&
      type != V_ASN1_SET)
    size = ASN1_STRING_to_UTF8(&utf8, value);
  std::wstring wide;
  // The size is tested first because a failed conversion leaves no buffer to build a string from.
  bool converted = size >= 0 && Utf8ToWide(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(size)), wide);
  OPENSSL_free(utf8);
  ERR_clear_error();
  return converted ? wide : HexOfEncoding(value);
}

// Keeps the encoded order. Entries of one RDN carry the same set number, which NameText uses to
// join them again.
std::vector<NameAttribute> NameAttributes(const X509_NAME* name) {
  std::vector<NameAttribute> attributes;
  int count = X509_NAME_entry_count(name);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    attributes.push_back({OidText(X509_NAME_ENTRY_get_object(entry)),
                          AttributeValueText(X509_NAME_ENTRY_get_data(entry)), X509_NAME_ENTRY_set(entry)});
  }
  return attributes;
}

namespace {

// Attributes are first gathered into RDN texts, then put in order, then joined. CN=A and OU=B in
// one RDN followed by O=C give "CN=A + OU=B, O=C", or reversed "O=C, CN=A + OU=B": the order
// inside an RDN does not change.
std::wstring NameText(const std::vector<NameAttribute>& attributes, DWORD stringType, bool reverse) {
  std::vector<std::wstring> rdns;
  int currentSet = -1;
  for (const NameAttribute& attribute : attributes) {
    const std::wstring& value = attribute.text;
    std::wstring part = stringType == CERT_SIMPLE_NAME_STR ? value : AttributeName(attribute.oid, stringType) + L"=";
    if (stringType != CERT_SIMPLE_NAME_STR) part += NeedsQuotes(value) ? Quoted(value) : value;
    // Relies on the attributes of one RDN being adjacent, since only the last RDN text is
    // extended.
    if (attribute.set == currentSet && !rdns.empty()) {
      rdns.back() += L" + " + part;
    } else {
      rdns.push_back(part);
      currentSet = attribute.set;
    }
  }
  if (reverse) std::reverse(rdns.begin(), rdns.end());
  std::wstring text;
  for (size_t i = 0; i < rdns.size(); ++i) text += (i == 0 ? L"" : L", ") + rdns[i];
  return text;
}

// Writes as much as fits, always terminated; the count includes the zero.
DWORD WriteOut(const std::wstring& text, LPWSTR buffer, DWORD capacity) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  // A null buffer or zero capacity is a size query: nothing is written and the full length is
  // returned.
  if (buffer == nullptr || capacity == 0) return needed;
  // With "CN=A" five characters are needed; a capacity of 3 stores "CN" and the zero and returns
  // 3. Both operands are at least 1 here, so written - 1 cannot wrap.
  DWORD written = std::min(needed, capacity);
  std::wmemcpy(buffer, text.c_str(), written - 1);
  buffer[written - 1] = L'\0';
  return written;
}

}  // namespace
}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz,
                               DWORD csz) {
  (void)dwCertEncodingType;
  // The low 16 bits choose the form and the bits above are flags, of which only the reverse flag
  // is acted on.
  DWORD stringType = dwStrType & 0xFFFF;
  bool reverse = (dwStrType & CERT_NAME_STR_REVERSE_FLAG) != 0;
  if (pName == nullptr || (stringType != CERT_SIMPLE_NAME_STR && stringType != CERT_OID_NAME_STR &&
                           stringType != CERT_X500_NAME_STR)) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    // Failure still leaves a terminated empty string in a buffer with room and returns 1, not 0;
    // callers tell it from an empty name by the last error.
    return WriteOut(std::wstring(), psz, csz);
  }
  // The subject of a context of ours was decoded with its certificate.
  if (CertDataPtr data = CertDataOfSubject(pName))
    return WriteOut(NameText(data->subjectAttributes, stringType, reverse), psz, csz);
  const unsigned char* cursor = pName->pbData;
  // An empty blob is not passed to the decoder and is reported like one that does not decode.
  X509_NAME* name = pName->cbData ? d2i_X509_NAME(nullptr, &cursor, static_cast<long>(pName->cbData)) : nullptr;
  ERR_clear_error();
  if (name == nullptr) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return WriteOut(std::wstring(), psz, csz);
  }
  // The text holds its own copies of the values, so the decoded name can be freed before the text
  // is written out.
  std::wstring text = NameText(NameAttributes(name), stringType, reverse);
  X509_NAME_free(name);
  return WriteOut(text, psz, csz);
}

}  // extern "C"

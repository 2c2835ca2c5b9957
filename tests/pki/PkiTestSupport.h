// Shared by the value and wrapper tests: blobs written as hexadecimal text,
// the HRESULT an operation throws, and elements taken out of DER that an
// independent implementation wrote.
#ifndef TESTS_PKI_PKITESTSUPPORT_H
#define TESTS_PKI_PKITESTSUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdio>
#include <initializer_list>
#include <string>

#include <mavik/wincrypt.h>

#include "BerTestSupport.h"
#include "norvane/Blob.h"

namespace pkitest {

// "30 06 04 01 AA" (spaces optional) to a blob, parsed here rather than by
// the class under test.
inline Norvane::CBlob blob(const std::string& hexText) {
  std::string bytes;
  int high = -1;
  for (char ch : hexText) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    const int nibble = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::toupper(ch) - 'A' + 10;
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | nibble));
      high = -1;
    }
  }
  return Norvane::CBlob(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Upper-case pairs separated by spaces.
inline std::string hex(const Norvane::CBlob& value) {
  std::string out;
  char pair[4];
  for (unsigned long i = 0; i < value.cbData(); ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", value.pbData()[i]);
    out += pair;
  }
  return out;
}

inline std::string text(const Norvane::CBlob& value) {
  return std::string(reinterpret_cast<const char*>(value.pbData()), value.cbData());
}

// The HRESULT that `operation` throws as ATL::CAtlException; 0 when it throws
// nothing.
template <class Operation>
HRESULT thrownBy(Operation operation) {
  try {
    operation();
  } catch (const ATL::CAtlException& e) {
    return e.m_hr;
  }
  return 0;
}

// LC_ALL switched for one scope.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, name); }
  ~LocaleScope() { std::setlocale(LC_ALL, old_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  std::string old_;
};

// Tests whose narrow texts (identifiers, paths, 8-bit strings) are UTF-8.
class Utf8Locale : public ::testing::Test {
 private:
  LocaleScope locale_{"C.UTF-8"};
};

inline Norvane::CBlob blob(const asn1test::Bytes& bytes) { return Norvane::CBlob(bytes.data(), bytes.size()); }

// A whole file; empty when it cannot be read.
inline Norvane::CBlob fileBlob(const std::string& path) { return blob(asn1test::readFile(path)); }

// The element reached from the outermost one of `der` by child indexes, one
// a level (-1 the last child); the element itself for no index.
inline Norvane::CBlob element(const Norvane::CBlob& der, std::initializer_list<int> path) {
  const asn1test::Bytes bytes(der.pbData(), der.pbData() + der.cbData());
  asn1test::Element at = asn1test::readElement(bytes, 0);
  for (int index : path) {
    const std::vector<asn1test::Element> inside = asn1test::children(bytes, at);
    at = inside.at(index < 0 ? inside.size() - static_cast<size_t>(-index) : static_cast<size_t>(index));
  }
  return blob(asn1test::bytesOf(bytes, at));
}

// The same element under another tag octet (an implicitly tagged SET OF as
// the SET it stands for).
inline Norvane::CBlob retagged(const Norvane::CBlob& element, unsigned char tag) {
  Norvane::CBlob copy(element);
  if (copy.cbData() != 0) copy.pbData()[0] = tag;
  return copy;
}

constexpr HRESULT kAsn1Error = static_cast<HRESULT>(0x80093101u);
constexpr HRESULT kAsn1NoMemory = static_cast<HRESULT>(0x80093106u);
constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);

}  // namespace pkitest

#endif  // TESTS_PKI_PKITESTSUPPORT_H

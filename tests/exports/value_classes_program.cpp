// A program that uses the value classes as any program linking libvelmora.so
// does: by their C++ names, held by value, with the library's exceptions
// caught here. It links the shared library only, and builds against the
// installed headers alone as well (.ci/run). It prints the GeneralizedTime
// text of a date made from its fields.
#include <mavik/wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "norvane/Blob.h"
#include "norvane/DateTime.h"
#include "norvane/StringProxy.h"
#include "norvane/qxalloc.h"

using Norvane::CBlob;
using Norvane::CDateTime;
using Norvane::CDateTimeSpan;
using Norvane::CStringProxy;

// Programs hold these objects by value: the layouts are the interface's.
static_assert(sizeof(CBlob) == 16, "CBlob is a count and a pointer");
static_assert(sizeof(CDateTime) == 8 && sizeof(CDateTimeSpan) == 8, "two 32-bit halves");
static_assert(sizeof(CStringProxy) == sizeof(void*), "one pointer");

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
  if (!condition) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

template <class Operation>
HRESULT thrownBy(Operation operation) {
  try {
    operation();
  } catch (ATL::CAtlException& e) {
    return e;
  }
  return 0;
}

CStringProxy hexOf(CBlob value) { return value.writeToHexString(1); }

}  // namespace

int main() {
  const unsigned char bytes[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  CBlob blob(bytes, sizeof bytes);
  CBlob copy = blob;
  copy += blob;
  expect(copy.cbData() == 10, "append");
  expect(std::strcmp(hexOf(blob).c_str(), "30 03 02 01 05") == 0, "hex text returned by value");
  expect(blob < copy && blob != copy, "order");

  expect(thrownBy([] { CBlob(nullptr, 4); }) == E_INVALIDARG, "a count without bytes refused");

  const CDateTime fields(2024u, 2u, 29u, 23u, 59u, 59u, 999u, 999u);
  const CStringProxy text = fields.getGeneralizedTime();
  std::printf("%s\n", text.c_str());
  expect(std::strcmp(text.c_str(), "20240229235959.999999Z") == 0, "date from its fields");

  const CDateTime epoch(0L, 0u);
  const CDateTime later = Norvane::DateAddA("m", 13, epoch);
  expect(std::strcmp(later.getGeneralizedTime().c_str(), "19710201000000Z") == 0, "DateAddA returned by value");
  expect(later - epoch == CDateTimeSpan::oneDay * 396, "span between dates");
  expect(CDateTime::Now() > later, "Now");
  expect(CDateTimeSpan::OneYear() / CDateTimeSpan::oneDay == 365, "span constants");

  // Exceptions thrown inside the library reach this program's handlers.
  expect(thrownBy([&] { copy.readFromFile("/nonexistent/file"); }) == static_cast<HRESULT>(0x80070002u),
         "file not found caught");
  expect(copy.cbData() == 0, "failed read leaves the blob empty");
  expect(thrownBy([&] { Norvane::DateAddA("q", 1, epoch); }) == E_INVALIDARG, "bad interval caught");
  expect(thrownBy([&] { epoch - later; }) == E_FAIL, "negative span caught");

  void* block = QX_calloc(4, 4);
  expect(block != nullptr, "QX_calloc");
  QX_free(block);

  if (failures == 0) std::printf("value classes: all checks passed\n");
  return failures == 0 ? 0 : 1;
}

/*
 * Implements a byte buffer that owns one heap array, with ordering, appending, hex text and
 * whole-file reading and writing. count_ is the length in use and may be smaller than the array,
 * since shrinking keeps the allocation. After construction data_ is replaced only in assign,
 * resize_to and swap, and the other methods build on these. data_ can be null when count_ is 0,
 * hence the count checks before memcpy and memcmp.
 */
#include "norvane/Blob.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <mavik/wincompat.h>

#include "norvane/HResults.h"

namespace Norvane {

// Order of two blobs: the first differing byte decides; on a common prefix
// the sign of the length difference (taken in 64 bits, so lengths that differ
// by a multiple of 2^32 still order).
int compare(const CBlob& a, const CBlob& b) {
  const unsigned long common = std::min(a.cbData(), b.cbData());
  for (unsigned long i = 0; i < common; ++i) {
    if (a.pbData()[i] != b.pbData()[i]) return a.pbData()[i] < b.pbData()[i] ? -1 : 1;
  }
  if (a.cbData() == b.cbData()) return 0;
  return a.cbData() < b.cbData() ? -1 : 1;
}

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char* skipSpace(const char* p) {
  while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// Closes the file on every path.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A null path gives the same empty File as a failed fopen, so callers have one condition to test.
File openFile(const char* path, const char* mode) { return File(path != nullptr ? std::fopen(path, mode) : nullptr); }

// The narrow form of a wide path in the process's code set, whole: a path
// that does not convert names no file of ours and is refused.
std::string narrowPath(const wchar_t* path) {
  if (path == nullptr) throwHResult(kHrFileNotFound);
  // The first call measures the result without its terminator. The buffer gets one more char for
  // it, a second count that differs is refused, and the final resize drops it again.
  const size_t needed = safe_wcsrtombs(nullptr, path, 0);
  if (needed == static_cast<size_t>(-1)) throwHResult(kHrAsn1Error);
  std::string narrow(needed + 1, '\0');
  if (safe_wcsrtombs(&narrow[0], path, narrow.size()) != needed) throwHResult(kHrAsn1Error);
  narrow.resize(needed);
  return narrow;
}

}  // namespace

CBlob::CBlob() : count_(0), data_(nullptr) {}

CBlob::CBlob(unsigned long size) : count_(size), data_(new unsigned char[size]()) {}

CBlob::CBlob(const unsigned char* data, unsigned long count) : count_(0), data_(nullptr) { assign(data, count); }

CBlob::CBlob(const CBlob& other) : count_(0), data_(nullptr) { assign(other.data_, other.count_); }

CBlob::~CBlob() { delete[] data_; }

void CBlob::assign(const unsigned char* data, unsigned long count) {
  if (data == nullptr && count != 0) throwHResult(kHrInvalidArg);
  // The new copy is made before the old array is freed, so data may point into this very blob, as
  // in self-assignment, and a failed allocation leaves the content as it was.
  unsigned char* copy = nullptr;
  if (count != 0) {
    copy = new unsigned char[count];
    std::memcpy(copy, data, count);
  }
  delete[] data_;
  data_ = copy;
  count_ = count;
}

CBlob& CBlob::operator=(const CBlob& other) {
  assign(other.data_, other.count_);
  return *this;
}

unsigned long CBlob::cbData() const { return count_; }

unsigned char* CBlob::pbData() const { return data_; }

void CBlob::resize_to(unsigned long size) {
  // Only growth reallocates, which invalidates earlier pbData() pointers; octets past the old
  // count are left uninitialised for the caller to fill.
  if (size > count_) {
    auto* grown = new unsigned char[size];
    if (count_ != 0) std::memcpy(grown, data_, count_);
    delete[] data_;
    data_ = grown;
  }
  count_ = size;
}

void CBlob::clear() { resize_to(0); }

void CBlob::swap(CBlob& other) {
  std::swap(count_, other.count_);
  std::swap(data_, other.data_);
}

void CBlob::reverse() {
  if (count_ != 0) std::reverse(data_, data_ + count_);
}

CBlob& CBlob::operator+=(const CBlob& other) {
  // Both counts are saved first: when a blob is appended to itself, resize_to changes other.count_
  // too. AB CD then becomes AB CD AB CD.
  const unsigned long oldCount = count_;
  const unsigned long added = other.count_;
  // Growing may replace the array that `other` (this very blob) reads from,
  // so the appended bytes are taken from the grown array when appending to
  // itself: its first part is the old content.
  const unsigned char* source = &other == this ? nullptr : other.data_;
  resize_to(oldCount + added);
  if (added != 0) std::memcpy(data_ + oldCount, source != nullptr ? source : data_, added);
  return *this;
}

bool CBlob::operator==(const CBlob& other) const {
  return count_ == other.count_ && (count_ == 0 || std::memcmp(data_, other.data_, count_) == 0);
}

bool CBlob::operator!=(const CBlob& other) const { return !(*this == other); }

bool CBlob::operator<(const CBlob& other) const { return compare(*this, other) < 0; }

bool CBlob::operator<=(const CBlob& other) const { return compare(*this, other) <= 0; }

bool CBlob::operator>(const CBlob& other) const { return !(*this <= other); }

bool CBlob::operator>=(const CBlob& other) const { return !(*this < other); }

void CBlob::readFromHexString(const char* text) {
  const unsigned long length = text != nullptr ? std::strlen(text) : 0;
  // Each octet uses up two characters, so length / 2 + 1 is room enough and the loop can store
  // without a bounds check.
  if (count_ < length / 2 + 1) resize_to(length / 2 + 1);
  count_ = 0;
  if (text == nullptr) return;
  // Spaces are skipped between pairs, not inside one. Reading ends at the first thing that is not
  // a pair of digits and keeps what came before: the text 12 3 yields the single octet 12.
  for (const char* p = skipSpace(text); *p != '\0'; p = skipSpace(p + 2)) {
    const int high = hexDigitValue(p[0]);
    const int low = high < 0 ? -1 : hexDigitValue(p[1]);
    if (low < 0) break;
    data_[count_++] = static_cast<unsigned char>(high << 4 | low);
  }
}

CStringProxy CBlob::writeToHexString(unsigned long groupSize) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count_ * 3);
  for (unsigned long i = 0; i < count_; ++i) {
    // With groupSize 2, the octets 0A 1B 2C become 0A1B 2C. A groupSize of 0 means no spaces, and
    // testing it first keeps the modulo from dividing by zero.
    if (groupSize != 0 && i != 0 && i % groupSize == 0) text.push_back(' ');
    text.push_back(kDigits[data_[i] >> 4]);
    text.push_back(kDigits[data_[i] & 0x0F]);
  }
  return CStringProxy(text.c_str());
}

void CBlob::writeToFile(const char* path) const {
  File file = openFile(path, "wb");
  if (!file) throwHResult(kHrFileNotFound);
  if (count_ != 0) std::fwrite(data_, 1, count_, file.get());
}

void CBlob::writeToFile(const wchar_t* path) const { writeToFile(narrowPath(path).c_str()); }

void CBlob::readFromFile(const char* path) {
  File file = openFile(path, "rb");
  if (!file) {
    count_ = 0;
    throwHResult(kHrFileNotFound);
  }
  // A directory opens, but its seek length is no byte count.
  struct stat status {};
  // The length stays negative if a check or seek fails, so one test below covers these cases.
  off_t length = -1;
  if (fstat(fileno(file.get()), &status) == 0 && !S_ISDIR(status.st_mode) && fseeko(file.get(), 0, SEEK_END) == 0) {
    length = ftello(file.get());
  }
  if (length < 0 || fseeko(file.get(), 0, SEEK_SET) != 0) {
    count_ = 0;
    throwHResult(kHrFileCorrupt);
  }
  if (length == 0) {
    assign(nullptr, 0);
    return;
  }
  // The content is read into a separate blob and swapped in only after a full read; a short read
  // empties this blob instead of leaving part of the file in it.
  CBlob content(static_cast<unsigned long>(length));
  if (std::fread(content.data_, 1, content.count_, file.get()) != content.count_) {
    count_ = 0;
    throwHResult(kHrFileCorrupt);
  }
  swap(content);
}

void CBlob::readFromFile(const wchar_t* path) { readFromFile(narrowPath(path).c_str()); }

}  // namespace Norvane

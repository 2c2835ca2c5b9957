// An owned byte string: the carrier of every encoded value and byte field of
// the value and wrapper classes. Programs hold it by value; its layout (count,
// then the array) and every member are part of the library's interface.
#ifndef NORVANE_BLOB_H
#define NORVANE_BLOB_H

#include <cwchar>

#include "norvane/StringProxy.h"
#include "norvane/Visibility.h"

namespace Norvane {

class NORVANE_API CBlob {
 public:
  CBlob();
  // `size` zero bytes.
  explicit CBlob(unsigned long size);
  // A copy of the bytes, as assign.
  CBlob(const unsigned char* data, unsigned long count);
  CBlob(const CBlob& other);
  ~CBlob();

  // Replaces the content with a copy of the bytes; they may lie in this blob.
  // A null pointer with a nonzero count throws 0x80070057 and changes nothing.
  void assign(const unsigned char* data, unsigned long count);
  CBlob& operator=(const CBlob& other);

  unsigned long cbData() const;
  unsigned char* pbData() const;

  // Growing reallocates (the new bytes are not cleared); shrinking keeps the
  // array and only lowers the count.
  void resize_to(unsigned long size);
  void clear();
  void swap(CBlob& other);
  void reverse();
  // Appends the other blob's content as it was before the call (a blob
  // appended to itself doubles).
  CBlob& operator+=(const CBlob& other);

  bool operator==(const CBlob& other) const;
  bool operator!=(const CBlob& other) const;
  // Byte by byte as unsigned numbers; on a common prefix the shorter first.
  bool operator<(const CBlob& other) const;
  bool operator<=(const CBlob& other) const;
  bool operator>(const CBlob& other) const;
  bool operator>=(const CBlob& other) const;

  // Pairs of hexadecimal digits, white space around pairs allowed; reading
  // stops at the first character that does not start a pair.
  void readFromHexString(const char* text);
  // Upper-case digits; with a group size, one space before every group of
  // that many bytes but the first.
  CStringProxy writeToHexString(unsigned long groupSize) const;

  // The content as the whole file. Failures: 0x80070002 when the file
  // cannot be opened, 0x80070570 when it cannot be read whole (the blob is
  // then empty).
  void writeToFile(const char* path) const;
  void writeToFile(const wchar_t* path) const;
  void readFromFile(const char* path);
  void readFromFile(const wchar_t* path);

 private:
  unsigned long count_;
  unsigned char* data_;
};

}  // namespace Norvane

#endif  // NORVANE_BLOB_H

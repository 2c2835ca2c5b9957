// The byte blob, the string proxies and the allocation wrappers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "PkiTestSupport.h"
#include "child_process.h"
#include "norvane/Blob.h"
#include "norvane/StringProxy.h"
#include "norvane/qxalloc.h"

using Norvane::CBlob;
using Norvane::CStringProxy;
using Norvane::CWStringProxy;
using pkitest::blob;
using pkitest::hex;
using pkitest::LocaleScope;

namespace {

using testing_support::TempDir;

// Blobs are filled from hexadecimal text, put through resizing, assignment, comparison, hex and
// file operations, and printed back for comparison; the string proxies and allocation wrappers get
// shorter checks of copying and lifetime. Failures are judged by the HRESULT and by what the blob
// holds afterwards: a refused assign or a failed write leaves the octets, a failed read empties
// the blob. File tests work in a TempDir, and the wide-path test switches the process locale
// through LocaleScope, which puts the old one back.
TEST(Blob, SizesAndGrowth) {
  CBlob none;
  EXPECT_EQ(none.cbData(), 0u);
  EXPECT_EQ(none.pbData(), nullptr);
  // A blob of size zero still has an array, while a default one has a null pointer; code that
  // tests pbData() sees the difference, comparison does not.
  CBlob zeroSized(0ul);
  EXPECT_NE(zeroSized.pbData(), nullptr);

  CBlob three(3ul);
  EXPECT_EQ(hex(three), "00 00 00");
  three.pbData()[0] = 0xAB;
  // After shrinking and growing again only the first octet is checked, the one that stayed within
  // the size throughout.
  three.resize_to(1);
  EXPECT_EQ(three.cbData(), 1u);
  three.resize_to(3);
  EXPECT_EQ(three.cbData(), 3u);
  EXPECT_EQ(three.pbData()[0], 0xAB);
}

TEST(Blob, AssignsItsOwnBytes) {
  CBlob value = blob("01 02 03 04");
  // The source lies inside the blob's own array, so assign must not release or overwrite it before
  // the octets are copied.
  value.assign(value.pbData() + 1, 2);
  EXPECT_EQ(hex(value), "02 03");
  value = value;
  EXPECT_EQ(hex(value), "02 03");
  // Assigning nothing also lets go of the array, so the pointer is null again.
  value.assign(nullptr, 0);
  EXPECT_EQ(value.cbData(), 0u);
  EXPECT_EQ(value.pbData(), nullptr);

  // A count without bytes is refused, never read through.
  value = blob("05 06");
  EXPECT_EQ(pkitest::thrownBy([&] { value.assign(nullptr, 4); }), pkitest::kInvalidArg);
  EXPECT_EQ(hex(value), "05 06");
  EXPECT_EQ(pkitest::thrownBy([] { CBlob(nullptr, 4); }), pkitest::kInvalidArg);
  EXPECT_EQ(CBlob(nullptr, 0).cbData(), 0u);
}

TEST(Blob, Order) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  const Case cases[] = {
      {"01 02", "01 02 03", -1},  // shorter first on a common prefix
      {"02", "01 FF", 1},         // the first differing byte decides
      {"80", "7F", 1},            // bytes are unsigned
      {"", "00", -1},
      {"AB CD", "AB CD", 0},
  };
  // One expected order drives the whole set of operators, so they cannot contradict each other;
  // the last check swaps the operands.
  for (const Case& c : cases) {
    const CBlob a = blob(c.a);
    const CBlob b = blob(c.b);
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(a == b, c.order == 0);
    EXPECT_EQ(a != b, c.order != 0);
    EXPECT_EQ(a < b, c.order < 0);
    EXPECT_EQ(a <= b, c.order <= 0);
    EXPECT_EQ(a > b, c.order > 0);
    EXPECT_EQ(a >= b, c.order >= 0);
    EXPECT_EQ(b<a, c.order> 0);
  }
  // Empty blobs are equal whether or not they hold an array.
  EXPECT_TRUE(CBlob() == CBlob(0ul));
  EXPECT_FALSE(CBlob() < CBlob(0ul));
}

TEST(Blob, ReverseSwapAndAppend) {
  // Lengths 0 and 1 have nothing to exchange and must come back unchanged.
  for (const char* bytes : {"", "01"}) {
    CBlob value = blob(bytes);
    value.reverse();
    EXPECT_EQ(hex(value), hex(blob(bytes)));
  }
  CBlob value = blob("01 02 03");
  value.reverse();
  EXPECT_EQ(hex(value), "03 02 01");

  CBlob other = blob("FF");
  value.swap(other);
  EXPECT_EQ(hex(value), "FF");
  EXPECT_EQ(hex(other), "03 02 01");

  // The octets appended come from the very array that has to grow, so they must still be readable
  // after it does.
  other += other;
  EXPECT_EQ(hex(other), "03 02 01 03 02 01");
  other += CBlob();
  EXPECT_EQ(other.cbData(), 6u);
  value += blob("10 20");
  EXPECT_EQ(hex(value), "FF 10 20");
}

TEST(Blob, ReadsHexText) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  // Reading ends without an error at the first thing that is not a full pair and keeps the pairs
  // before it: 0a1 gives 0A, zz gives nothing.
  const Case cases[] = {
      {" 0a B1\t2c ", "0A B1 2C"},
      {"0a1", "0A"},  // a lone digit ends the text
      {"zz", ""},
      {"0 a", ""},  // no white space inside a pair
      {"", ""},
      {"00ff 7F\n80", "00 FF 7F 80"},
      {"ab cd ef 1", "AB CD EF"},
  };
  for (const Case& c : cases) {
    // Starts with more octets than any case yields, so that leftovers would show.
    CBlob value = blob("99 99 99 99 99 99 99 99");
    value.readFromHexString(c.text);
    EXPECT_EQ(hex(value), c.bytes) << '"' << c.text << '"';
  }
}

TEST(Blob, WritesHexText) {
  struct Case {
    const char* bytes;
    unsigned long group;
    const char* text;
  };
  // `group` counts the octets between spaces, and 0 means no spaces. No space follows the last
  // group, even when it is full, as with four octets in groups of 4.
  const Case cases[] = {
      {"01 AB 2C", 0, "01AB2C"},
      {"00 11 22 33 44", 2, "0011 2233 44"},
      {"00 11 22 33 44 55 66 77", 4, "00112233 44556677"},
      {"00 11 22 33", 4, "00112233"},
      {"0F", 1, "0F"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(blob(c.bytes).writeToHexString(c.group).c_str(), c.text) << c.bytes << " / " << c.group;
  }
}

TEST(Blob, FilesRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("data.bin");
  // Includes zero, CR LF and 1A, octets that text-mode or string handling would change or stop at.
  CBlob written = blob("00 01 FE FF 0D 0A 1A 00");
  written.writeToFile(path.c_str());
  CBlob read = blob("AA");
  read.readFromFile(path.c_str());
  EXPECT_EQ(hex(read), hex(written));

  const std::string empty = dir.file("empty.bin");
  // The file is made and checked first, so a failure to create it is not taken for a result of the
  // read.
  std::ofstream made(empty);
  made.close();
  ASSERT_TRUE(made) << "cannot make " << empty;
  read.readFromFile(empty.c_str());
  EXPECT_EQ(read.cbData(), 0u);
  EXPECT_EQ(read.pbData(), nullptr);
}

TEST(Blob, FileFailures) {
  TempDir dir;
  CBlob value = blob("01 02");
  // The read fails, yet the old octets are gone: a caller cannot keep the previous content by
  // catching the error.
  EXPECT_EQ(pkitest::thrownBy([&] { value.readFromFile(dir.file("missing").c_str()); }), HRESULT(0x80070002u));
  EXPECT_EQ(value.cbData(), 0u);

  value = blob("01 02");
  EXPECT_EQ(pkitest::thrownBy([&] { value.readFromFile(dir.file("").c_str()); }), HRESULT(0x80070570u));
  EXPECT_EQ(value.cbData(), 0u);

  value = blob("01 02");
  // Writing takes nothing from the blob, so its content survives the failure.
  EXPECT_EQ(pkitest::thrownBy([&] { value.writeToFile(dir.file("no/such/dir").c_str()); }), HRESULT(0x80070002u));
  EXPECT_EQ(hex(value), "01 02");
}

TEST(Blob, WidePathsInTheProcessCodeSet) {
  // Set before any path is used, because a wide path is turned into a narrow one by the process
  // locale.
  LocaleScope utf8("C.UTF-8");
  TempDir dir;
  // A long non-ASCII name: its narrow form has twice as many bytes as the
  // wide path has characters.
  const std::string narrow = dir.file("данные-подписи-сертификата.der");
  // Widening char by char is right for ASCII only, so just the directory goes that way and the
  // file name is a wide literal.
  const std::string directory = narrow.substr(0, narrow.find("данные"));
  const std::wstring wide = std::wstring(directory.begin(), directory.end()) + L"данные-подписи-сертификата.der";
  const CBlob written = blob("30 03 02 01 05");
  written.writeToFile(wide.c_str());
  CBlob read;
  read.readFromFile(narrow.c_str());
  EXPECT_EQ(hex(read), hex(written));
  // Emptied so that the second read cannot pass on what the first one left.
  read.clear();
  read.readFromFile(wide.c_str());
  EXPECT_EQ(hex(read), hex(written));

  // A character that the code set cannot hold names no file.
  LocaleScope plain("C");
  // `plain` is destroyed before `utf8`, so the locale goes back to C.UTF-8 and then to the one
  // before the test.
  EXPECT_EQ(pkitest::thrownBy([&] { written.writeToFile(wide.c_str()); }), pkitest::kAsn1Error);
}

TEST(StringProxy, HoldsItsOwnCopy) {
  EXPECT_STREQ(CStringProxy(nullptr).c_str(), "");
  EXPECT_STREQ(CWStringProxy(nullptr).c_str(), L"");

  // The source is deleted before the target is read, so a proxy that shared its pointer would fail
  // here.
  auto* copy = new CStringProxy(CStringProxy("first"));
  CStringProxy other("second");
  other = *copy;
  delete copy;
  EXPECT_STREQ(other.c_str(), "first");
  other = other;
  EXPECT_STREQ(other.c_str(), "first");

  CWStringProxy wide(L"ширина");
  // Taken before `wide` is assigned anew; the copy must keep the old text.
  const CWStringProxy wideCopy(wide);
  wide = CWStringProxy(L"x");
  EXPECT_STREQ(wideCopy.c_str(), L"ширина");
  EXPECT_STREQ(wide.c_str(), L"x");
}

TEST(Allocation, ForwardsToTheHeap) {
  QX_free(nullptr);
  // Reallocating a null pointer allocates a new block, as realloc does.
  auto* block = static_cast<char*>(QX_realloc(nullptr, 4));
  ASSERT_NE(block, nullptr);
  // Four octets include the terminating zero, so the block can be compared as a string after it
  // has grown.
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(QX_realloc(block, 4096));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "abc");
  QX_free(block);

  // 16 elements of 4 octets make the 64 that are checked for zero.
  auto* zeros = static_cast<unsigned char*>(QX_calloc(16, 4));
  ASSERT_NE(zeros, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeros[i], 0);
  QX_free(zeros);
  void* plain = QX_malloc(1);
  EXPECT_NE(plain, nullptr);
  QX_free(plain);
}

}  // namespace

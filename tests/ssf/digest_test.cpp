// SsfDigest: bare hash values against `openssl dgst`, digested messages
// against `openssl cms`, and what the trace shows.
#include <gtest/gtest.h>

#include <string>

#include "der_tree.h"
#include "ssf_helpers.h"

namespace {

using ssftest::contains;
using ssftest::probe;
using ssftest::ProbeRun;
using ssftest::scratchFile;
using ssftest::scratchWith;
using testing_support::bytes;
using testing_support::length;
using testing_support::openssl;
using testing_support::Output;

// What a digest call answered: its result and the bytes it handed out.
struct CallResult {
  // Starts at a value that none of the cases expects, so a result that was never set cannot look
  // like an answer.
  SAPRETURN result = -1;
  std::string output;
};

const std::string kData = "The quick brown fox jumps over the lazy dog";

// Calls SsfDigest in this process, with kData and attached content unless told otherwise. Names
// and data go in with explicit lengths, which is what lets the tests try prefixes and empty
// strings.
CallResult digest(const std::string& format, const std::string& hashName, const std::string& data = kData,
                  unsigned char detached = 0) {
  Output out;
  CallResult done;
  done.result = SsfDigest(bytes(format), length(format), detached, bytes(data), length(data), bytes(hashName),
                          length(hashName), &out.data, &out.length);
  done.output = out.bytes();
  // Holds for every failing call made through this helper, so the rejection cases check the empty
  // output without saying so.
  if (done.result != 0) {
    EXPECT_EQ(out.length, 0);
  }
  return done;
}

// Hashes kData and nothing else, so the result may be compared only with digests of the default
// data. The -binary option gives raw bytes instead of hex text.
std::string opensslDigest(const std::string& algorithm) {
  const std::string file = scratchWith("digest.data", kData);
  return openssl({"dgst", "-" + algorithm, "-binary", file}).output;
}

TEST(SsfDigest, BareHashEqualsOpenSsl) {
  struct Case {
    const char* name;
    const char* opensslAlgorithm;
    size_t size;
  };
  // The last four rows depend on the order in which names are tried. GOST2012 begins both the 256
  // and the 512 name and must give the 32 bytes of the first. G also begins several names and must
  // end at the 1994 hash.
  const Case cases[] = {
      {"SHA1", "sha1", 20},
      {"GOST3411", "md_gost94", 32},
      {"GOST-R-34.11-94", "md_gost94", 32},
      {"GOST2012-256", "md_gost12_256", 32},
      {"GOST-R-34.11-2012-256", "md_gost12_256", 32},
      {"GOST2012-512", "md_gost12_512", 64},
      {"GOST-R-34.11-2012-512", "md_gost12_512", 64},
      {"MD5", "md5", 16},
      // Length-bounded names: a prefix selects the first name it begins.
      {"G", "md_gost94", 32},
      {"SHA", "sha1", 20},
      {"GOST2012", "md_gost12_256", 32},
      {"GOST-R-34.11-2012-", "md_gost12_256", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = opensslDigest(c.opensslAlgorithm);
    // Guards the reference itself: if openssl lacks the algorithm, its output has the wrong size
    // and the test stops here instead of comparing with a useless value.
    ASSERT_EQ(expected.size(), c.size);
    const CallResult raw = digest("RAW_GOST", c.name);
    ASSERT_EQ(raw.result, 0);
    EXPECT_EQ(raw.output, expected);
    // The inverted form hands back the same bytes.
    EXPECT_EQ(digest("RAW_GOST_INVERTED", c.name).output, expected);
  }
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a plain char may be negative from 0x80 on and would index outside
  // the digits. For 0xda the two steps give 13 and 10, hence "da".
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// OpenSSL 3 has no MD2: the digested messages are read field by field.
TEST(SsfDigest, Md2TestVectors) {
  namespace der = testing_support::der;
  // The content of the algorithm field: the encoded OID 1.2.840.113549.2.2 followed by a NULL. The
  // OID bytes contain no zero, so the plain literal reaches the function whole.
  const std::string md2Algorithm = der::element(0x06, "\x2A\x86\x48\x86\xF7\x0D\x02\x02") + der::element(0x05, "");
  // RFC 1319, appendix A.5 (its empty message is no input for SsfDigest).
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
      {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
      {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
      {"abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "da33def2a42df13975352846c30338cd"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "d5976f79d83d3a0dc9806c3c66f3efd8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // The bare hash is compared with the published value first, so a wrong field in the messages
    // below points to the encoding and not to the hash.
    const CallResult raw = digest("RAW_GOST", "MD2", c.data);
    ASSERT_EQ(raw.result, 0);
    EXPECT_EQ(hexOf(raw.output), c.hex);
    for (const char* format : {"PKCS7", "PKCS7_ANY", "CADES", "PKCS7_CADES"}) {
      for (const unsigned char detached : {0, 1}) {
        SCOPED_TRACE(std::string(format) + (detached ? " detached" : ""));
        const CallResult message = digest(format, "MD2", c.data, detached);
        ASSERT_EQ(message.result, 0);
        // ContentInfo { digestedData, [0] { version, algorithm, { data, [0] content }, digest } }
        der::Node digested = der::parse(message.output).at({1, 0});
        // The version is the single byte 0. A plain "\0" literal would become an empty string, so
        // the length is given.
        EXPECT_EQ(digested.at({0}).content, std::string(1, '\0'));
        // Compares the whole encoded field, so a missing NULL parameter fails as well as a wrong
        // OID.
        EXPECT_EQ(der::encode(digested.at({1})), der::element(0x30, md2Algorithm));
        if (detached) {
          // Detached content leaves only the type in this sequence. The attached form has a second
          // child, the [0] wrapper, and the path 2, 1, 0 leads through it to the content bytes.
          EXPECT_EQ(digested.at({2}).children.size(), 1u);
        } else {
          EXPECT_EQ(digested.at({2, 1, 0}).content, c.data);
        }
        EXPECT_EQ(hexOf(digested.at({3}).content), c.hex);
      }
    }
  }
}

TEST(SsfDigest, DigestedMessages) {
  struct Case {
    const char* format;
    const char* hashName;
    const char* oid;
    unsigned char detached;
  };
  // MD2 appears only in a detached row because attached messages are verified by openssl further
  // down, and that needs the hash algorithm.
  const Case cases[] = {
      {"PKCS7", "GOST2012-256", "(1.2.643.7.1.1.2.2)", 0},
      {"PKCS7_ANY", "GOST2012-512", "(1.2.643.7.1.1.2.3)", 0},
      {"CADES", "GOST3411", "(1.2.643.2.2.9)", 0},
      {"PKCS7_CADES", "SHA1", "(1.3.14.3.2.26)", 0},
      {"PKCS7", "GOST2012-256", "(1.2.643.7.1.1.2.2)", 1},
      {"PKCS7_ANY", "MD2", "(1.2.840.113549.2.2)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.hashName + (c.detached ? " detached" : ""));
    const CallResult done = digest(c.format, c.hashName, kData, c.detached);
    ASSERT_EQ(done.result, 0);
    const std::string file = scratchWith("digested.p7", done.output);
    const std::string print = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file}).output;
    EXPECT_TRUE(contains(print, "pkcs7-digestData")) << print;
    EXPECT_TRUE(contains(print, c.oid)) << print;
    // Works in both directions: the marker must be there for detached messages and must be missing
    // for attached ones.
    EXPECT_EQ(contains(print, "eContent: <ABSENT>"), c.detached != 0) << print;
    if (c.detached == 0) {
      const std::string out = scratchFile("digested.out");
      // Here openssl computes the hash again from the content in the message and compares it with
      // the stored one. Detached messages are checked only by their printed structure.
      EXPECT_EQ(openssl({"cms", "-digest_verify", "-inform", "DER", "-in", file, "-out", out}).exitCode, 0);
      EXPECT_EQ(testing_support::readFile(out), kData);
    }
  }
}

TEST(SsfDigest, Rejections) {
  struct Case {
    std::string format;
    std::string hashName;
    std::string data;
    SAPRETURN result;
  };
  // The rows with empty data show the order of the checks: they give 3 whatever the hash name is,
  // while the same empty name with data gives 10. Names must match in case. A shortened hash name
  // is accepted elsewhere in these tests, but one with a letter too many is not, and a format name
  // with an additional character is refused too.
  const Case cases[] = {
      {"RAW_GOST", "sha1", kData, 10},
      {"RAW_GOST", "SHA1X", kData, 10},
      {"RAW_GOST", "", kData, 10},
      {"RAW_GOST", "", "", 3},
      {"RAW_GOST", "nonsense", "", 3},
      {"RAW_GOSTX", "SHA1", kData, 2},
      {"PKCS7 ", "SHA1", kData, 2},
      {"raw_gost", "SHA1", kData, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.format + "' '" + c.hashName + "'");
    EXPECT_EQ(digest(c.format, c.hashName, c.data).result, c.result);
  }
  Output out;
  // Passes a negative data length, which the helper cannot do as it derives lengths from strings.
  // It must be refused with the same 3 as empty data.
  EXPECT_EQ(SsfDigest(bytes("PKCS7"), 5, 0, bytes(kData), -5, bytes("SHA1"), 4, &out.data, &out.length), 3);
}

// The trace of a digest in a host process of its own.
TEST(DigestTrace, UnknownHashNameEndsWithoutTheErrorBanner) {
  struct Case {
    const char* hashName;
    const char* output;
    const char* line;
    bool errorBanner;
  };
  // An empty name takes another path than an unknown one, with a message of its own and the
  // banner. The last row shows that a successful digest names the hash by its OID and has no error
  // banner.
  const Case cases[] = {
      {"sha1", "result=10 length=0\n", "#error#: Invalid HashAlg name\n", false},
      {"", "result=10 length=0\n", "#error#: Invalid HashAlg name length\n", true},
      {"GOST2012-512", "result=0 length=64\n", "#trace# Using hash alg = 1.2.643.7.1.1.2.3.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hashName);
    const ProbeRun run = probe({"digest", "RAW_GOST", c.hashName});
    EXPECT_EQ(run.output, c.output);
    EXPECT_TRUE(contains(run.trace, "****************#start#****************")) << run.trace;
    EXPECT_TRUE(contains(run.trace, c.line)) << run.trace;
    // Compares two booleans, so a banner that appears where none is expected fails just like a
    // missing one.
    EXPECT_EQ(contains(run.trace, "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!"), c.errorBanner) << run.trace;
  }
}

}  // namespace

// The time-stamp client's reader of HTTP replies: valid replies are taken
// however their bytes are cut, broken ones are refused with the cause the
// client traces, the same whole or a byte at a time.
#include "http_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sellow::HttpReplyReader;
using State = HttpReplyReader::State;

// One MiB, 1048576 bytes: the max that both "reply too large" faults below must quote.
constexpr size_t kLongestBody = 1 << 20;
// A whole DER value: the SEQUENCE header 30 03 and the INTEGER 02 01 05, so 2 + 3 = 5 bytes, the
// number that the cases with a matching Content-Length announce.
const std::string kDer("\x30\x03\x02\x01\x05", 5);
const std::string kType = "application/timestamp-reply";

// Copies of the reader's outcome, so that it can be compared after the reader of that one reply is
// gone.
struct Verdict {
  State state;
  std::string fault;
  // The body as a string, so that it compares directly with the DER literals of the cases, zero
  // bytes included.
  std::string body;
};

// `reply` fed at the cuts given (offsets, in order), then the end of the
// connection.
Verdict Read(const std::string& reply, const std::vector<size_t>& cuts) {
  HttpReplyReader reader(kType, kLongestBody);
  size_t from = 0;
  // The cuts name the inner ends only; the reply's size is added as the last end. With no cuts the
  // reply goes in one Take, and an empty reply gives one Take of zero bytes.
  std::vector<size_t> ends = cuts;
  ends.push_back(reply.size());
  for (size_t to : ends) {
    // The piece is the half-open range from `from` to `to`, so the cuts must ascend and stay
    // within the reply: a smaller `to` would wrap the unsigned difference into a huge length.
    reader.Take(reinterpret_cast<const uint8_t*>(reply.data()) + from, to - from);
    from = to;
  }
  // End comes once, after the last byte. It turns a reply that is still being read into a refusal,
  // which the cases cut short in head or body depend on.
  reader.End();
  return {reader.state(), reader.fault(), std::string(reader.body().begin(), reader.body().end())};
}

// Offsets 1 to size - 1; Read adds the size itself, so each Take gets one byte. A reply of five
// bytes gives the cuts 1, 2, 3, 4, and one of zero or one byte gives none.
std::vector<size_t> EveryByte(const std::string& reply) {
  std::vector<size_t> cuts;
  for (size_t at = 1; at < reply.size(); ++at) cuts.push_back(at);
  return cuts;
}

// Each field passed in brings its own line end; the CRLF added here is the empty line that ends
// the head. A last field without its CRLF would run into it and leave the head open.
std::string Head(const std::string& fields) { return "HTTP/1.0 200 OK\r\n" + fields + "\r\n"; }

// What varies is the head's form and how the body's end is known: by Content-Length, or by the
// length in the DER header, where bytes after the value must not reach the body.
TEST(HttpReply, ValidRepliesAreTakenHoweverTheyAreCut) {
  // 0x81 says that one length byte follows, and 0x80 is 128, so the value has 3 + 128 = 131 bytes.
  // It makes the reader handle a DER header longer than two bytes.
  const std::string longBody = std::string("\x30\x81\x80", 3) + std::string(128, '\x05');
  const struct {
    const char* what;
    std::string reply;
    std::string body;
  } cases[] = {
      {"plain", Head("Content-Type: application/timestamp-reply\r\nContent-Length: 5\r\n") + kDer, kDer},
      {"names and type in another case, a parameter, blanks",
       "HTTP/1.1 200 OK\r\ncontent-type: \t Application/TimeStamp-Reply ; charset=binary \r\n"
       "CONTENT-LENGTH:5\r\n\r\n" +
           kDer,
       kDer},
      {"no Content-Length: the DER value ends the body",
       Head("Content-Type: application/timestamp-reply\r\n") + kDer + "trailing bytes", kDer},
      {"a long-form DER length", Head("Content-Type: application/timestamp-reply\r\n") + longBody, longBody},
      {"lines ended by LF alone", "HTTP/1.0 200 OK\nContent-Type: application/timestamp-reply\n\n" + kDer, kDer},
      {"interim heads first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nContent-Type: text/html\r\n\r\n" +
           Head("Content-Type: application/timestamp-reply\r\n") + kDer,
       kDer},
      {"a folded field and an empty reason",
       "HTTP/1.0 200 \r\nX-Note: one\r\n  two\r\nContent-Type: application/timestamp-reply\r\n\r\n" + kDer, kDer},
      {"no reason", "HTTP/1.0 200\r\nContent-Type: application/timestamp-reply\r\n\r\n" + kDer, kDer},
      {"a Content-Length repeated",
       Head("Content-Type: application/timestamp-reply\r\nContent-Length: 5, 5\r\n"
            "Content-Length: 05\r\n") +
           kDer,
       kDer},
  };
  // Each reply is read whole, byte by byte and split in two at each inner offset, so a reply of n
  // bytes is read n + 1 times. The label and the fault in the message tell which reading went
  // wrong.
  for (const auto& c : cases) {
    const Verdict whole = Read(c.reply, {});
    EXPECT_EQ(whole.state, State::complete) << c.what << ": " << whole.fault;
    EXPECT_EQ(whole.body, c.body) << c.what;
    const Verdict bytewise = Read(c.reply, EveryByte(c.reply));
    EXPECT_EQ(bytewise.state, State::complete) << c.what << " byte by byte: " << bytewise.fault;
    EXPECT_EQ(bytewise.body, c.body) << c.what;
    // A single cut is a case of its own: it parts one CR from its LF, or one DER tag from its
    // length, while the bytes on both sides still arrive in bulk, which the bytewise reading does
    // not try.
    for (size_t cut = 1; cut < c.reply.size(); ++cut) {
      const Verdict split = Read(c.reply, {cut});
      EXPECT_EQ(split.state, State::complete) << c.what << " cut at " << cut << ": " << split.fault;
      EXPECT_EQ(split.body, c.body) << c.what << " cut at " << cut;
    }
  }
}

TEST(HttpReply, BrokenRepliesAreRefusedWithTheirCause) {
  // Ends with CRLF, so cases append further fields directly and leave the closing empty line to
  // Head.
  const std::string typed = "Content-Type: application/timestamp-reply\r\n";
  // The fault is compared as exact text, so a change of wording in the reader must be made here
  // too. Control bytes from the server appear escaped, as in Busy\x0Dnow. The size in a fault
  // counts the DER header: the length bytes 00 1E 84 80 are 2000000, and six header bytes make
  // 2000006.
  const struct {
    const char* what;
    std::string reply;
    std::string fault;
  } cases[] = {
      {"server error", "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       "HTTP status code=500, reason=Internal Server Error"},
      {"a reason with a line end of its own", "HTTP/1.0 503 Busy\rnow\r\n\r\n",
       "HTTP status code=503, reason=Busy\\x0Dnow"},
      {"redirection", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n",
       "HTTP redirection, which is not followed"},
      {"another success", "HTTP/1.0 204 No Content\r\n" + typed + "\r\n", "HTTP status code=204, reason=No Content"},
      {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\n\r\n" + Head(typed) + kDer,
       "HTTP status code=101, reason=Switching Protocols"},
      {"wrong type", Head("Content-Type: text/html\r\n") + kDer,
       "wrong content type (expected=application/timestamp-reply, actual=text/html)"},
      {"a type that only begins right", Head("Content-Type: application/timestamp-reply-x\r\n") + kDer,
       "wrong content type (expected=application/timestamp-reply, actual=application/timestamp-reply-x)"},
      {"a type with a zero byte",
       Head("Content-Type: application/timestamp-reply" + std::string(1, '\0') + "\r\n") + kDer,
       "wrong content type (expected=application/timestamp-reply, actual=application/timestamp-reply\\x00)"},
      {"a second type", Head(typed + "Content-Type: text/plain\r\n") + kDer,
       "wrong content type (expected=application/timestamp-reply, actual=text/plain)"},
      {"no type", Head("Content-Length: 5\r\n") + kDer,
       "wrong content type (expected=application/timestamp-reply, none given)"},
      {"too large by its Content-Length", Head(typed + "Content-Length: 2000000\r\n"),
       "reply too large (length=2000000, max=1048576)"},
      {"too large by its DER length", Head(typed) + std::string("\x30\x84\x00\x1E\x84\x80", 6),
       "reply too large (length=2000006, max=1048576)"},
      {"a Content-Length that is no number", Head(typed + "Content-Length: 5x\r\n") + kDer,
       "no HTTP reply: Content-Length is not a number ('5x')"},
      {"Content-Lengths that differ", Head(typed + "Content-Length: 5, 6\r\n") + kDer,
       "no HTTP reply: Content-Length values differ"},
      {"a Content-Length that is not the DER length", Head(typed + "Content-Length: 6\r\n") + kDer + "!",
       "the reply's Content-Length (6) is not the length of its DER value (5)"},
      {"a transfer coding", Head(typed + "Transfer-Encoding: chunked\r\n") + "5\r\n" + kDer + "\r\n0\r\n\r\n",
       "no HTTP reply: Transfer-Encoding chunked in a reply to an HTTP/1.0 request"},
      {"a body that is no DER", Head(typed + "Content-Length: 6\r\n") + "no DER",
       "the reply is not a time-stamp response"},
      {"an indefinite length", Head(typed) + std::string("\x30\x80\x02\x01\x05\x00\x00", 7),
       "the reply is not a time-stamp response"},
      {"an empty body", Head(typed + "Content-Length: 0\r\n"), "the reply is not a time-stamp response"},
      {"not HTTP", "SSH-2.0-server\r\n\r\n", "no HTTP reply: the first line is 'SSH-2.0-server'"},
      {"another version", "HTTP/2 200\r\n\r\n", "no HTTP reply: the first line is 'HTTP/2 200'"},
      {"a header line without a colon", Head(typed + "Content-Length 5\r\n") + kDer,
       "no HTTP reply: a header line has no colon ('Content-Length 5')"},
      {"a head that never ends", "HTTP/1.0 200 OK\r\nX-Long: " + std::string(20000, 'x'),
       "the reply's HTTP head is longer than 16384 bytes"},
      {"interim heads that never end",
       [] {
         // Each interim head is complete and only 25 bytes long, so the limit is reached only if
         // the reader counts the heads together. With the 16384 bytes that the fault quotes, the
         // loop stops after 656 heads, at 16400 bytes.
         std::string heads;
         while (heads.size() <= HttpReplyReader::kLongestHead) heads += "HTTP/1.1 100 Continue\r\n\r\n";
         return heads;
       }(),
       "the reply's HTTP head is longer than 16384 bytes"},
      {"the end within the head", "HTTP/1.0 200 OK\r\nContent-Ty", "the connection ended before a whole reply"},
      {"the end within the body", Head(typed + "Content-Length: 5\r\n") + kDer.substr(0, 3),
       "the connection ended before a whole reply"},
      {"the end within the DER header", Head(typed) + "\x30", "the connection ended before a whole reply"},
      {"the end before any byte", "", "the connection ended before a whole reply"},
  };
  for (const auto& c : cases) {
    // No cuts means the reply whole. For the empty reply both lists are empty, so it is read the
    // same way twice.
    for (const std::vector<size_t>& cuts : {std::vector<size_t>(), EveryByte(c.reply)}) {
      const Verdict verdict = Read(c.reply, cuts);
      EXPECT_EQ(verdict.state, State::failed) << c.what;
      // The same text is required for both readings, so a fault must not depend on how much of the
      // reply had arrived when it was found.
      EXPECT_EQ(verdict.fault, c.fault) << c.what << (cuts.empty() ? "" : " byte by byte");
    }
  }
}

// Covers an IPv6 literal, which keeps its brackets in Host, with a port and a query, and a bare
// host name, for which the path becomes "/" and no port is named.
TEST(HttpReply, TheRequestNamesTheHostAndThePortWhenItIsNotTheDefault) {
  sellow::Endpoint endpoint;
  // An empty string means that the address was accepted and `endpoint` filled in, so the request
  // below is built only after this holds.
  ASSERT_EQ(sellow::AddressFault("http://[::1]:8080/tsa?x=1", endpoint), "");
  // Two bytes, hence Content-Length: 2. The second is zero, so the expected text adds them with an
  // explicit length; a plain literal would end before it.
  const std::vector<uint8_t> body = {0x30, 0x00};
  EXPECT_EQ(sellow::PostRequest(endpoint, "application/timestamp-query", kType, body),
            "POST /tsa?x=1 HTTP/1.0\r\nHost: [::1]:8080\r\nAccept: application/timestamp-reply\r\n"
            "Content-Type: application/timestamp-query\r\nContent-Length: 2\r\nConnection: close\r\n\r\n" +
                std::string("\x30\x00", 2));
  sellow::Endpoint plain;
  ASSERT_EQ(sellow::AddressFault("http://tsa.example", plain), "");
  // The two expected lines take 17 + 19 = 36 characters with their line ends, so a port written
  // after the host would change the compared part.
  EXPECT_EQ(sellow::PostRequest(plain, "application/timestamp-query", kType, body).substr(0, 36),
            "POST / HTTP/1.0\r\nHost: tsa.example\r\n");
}

}  // namespace

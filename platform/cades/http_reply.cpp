/*
 * Builds the POST as one string and parses the reply as a state machine that keeps its place
 * between calls. Take hands bytes to TakeHead, which cuts them into lines; TakeLine holds a field
 * back until the next line shows it is whole, then TakeField records it, and the empty line makes
 * EndHead judge what was recorded. Later bytes go to TakeBody, which finds the body's end by
 * Content-Length or by the DER header. Refusals go through Fail, and no later call leaves the
 * failed state, so the first cause is the one kept.
 */
#include "http_reply.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "mavik_internal.h"

namespace sellow {
namespace {

constexpr char kEnded[] = "the connection ended before a whole reply";
constexpr size_t kShown = 64;  // bytes of an outside text in a cause

bool IsBlank(char character) { return character == ' ' || character == '\t'; }
bool IsDigit(char character) { return character >= '0' && character <= '9'; }

std::string Trimmed(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace

std::string PostRequest(const Endpoint& endpoint, const std::string& contentType, const std::string& acceptedType,
                        const std::vector<uint8_t>& body) {
  // The strings go in as they stand, so none of them may hold a line break: it would end its
  // header line early.
  std::string request = "POST " + endpoint.path + " HTTP/1.0\r\nHost: " + endpoint.hostname;
  if (endpoint.port != "80") request += ":" + endpoint.port;
  request += "\r\nAccept: " + acceptedType + "\r\nContent-Type: " + contentType +
             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // The body may hold zero bytes, so the request must be sent by its size, not as a C string.
  request.append(body.begin(), body.end());
  return request;
}

HttpReplyReader::HttpReplyReader(std::string expectedType, size_t longestBody)
    : expectedType_(std::move(expectedType)), longestBody_(longestBody) {}

HttpReplyReader::State HttpReplyReader::Fail(std::string cause) {
  state_ = State::failed;
  fault_ = std::move(cause);
  // Assigning a new vector gives the memory back, where clear() would keep the capacity.
  body_ = std::vector<uint8_t>();
  return state_;
}

HttpReplyReader::State HttpReplyReader::Take(const uint8_t* bytes, size_t size) {
  if (state_ != State::reading) return state_;
  // One piece may hold the end of the head and the start of the body: of 250 bytes with 200 of
  // head, TakeBody gets the last 50.
  const size_t used = headRead_ ? 0 : TakeHead(bytes, size);
  if (state_ == State::reading && headRead_ && used < size) TakeBody(bytes + used, size - used);
  return state_;
}

// A body without Content-Length is complete as soon as its DER length is reached, so a connection
// that ends while still reading always cut the reply short.
HttpReplyReader::State HttpReplyReader::End() { return state_ == State::reading ? Fail(kEnded) : state_; }

// Takes bytes up to the end of the final head; how many it took.
size_t HttpReplyReader::TakeHead(const uint8_t* bytes, size_t size) {
  size_t used = 0;
  while (used < size && state_ == State::reading && !headRead_) {
    const uint8_t* start = bytes + used;
    const auto* newline = static_cast<const uint8_t*>(std::memchr(start, '\n', size - used));
    const size_t piece = newline != nullptr ? static_cast<size_t>(newline - start) + 1 : size - used;
    // Tested before the bytes are stored, which bounds line_ and field_ too. headBytes_ is not
    // reset after an interim head, so an endless run of 1xx heads also ends here.
    if (headBytes_ + piece > kLongestHead) {
      Fail("the reply's HTTP head is longer than " + std::to_string(kLongestHead) + " bytes");
      return size;
    }
    headBytes_ += piece;
    used += piece;
    line_.append(start, newline != nullptr ? newline : start + piece);
    if (newline != nullptr) {
      // The CR is dropped from line_ and not from the piece, since it may have come with an
      // earlier call. A bare LF ends a line as well.
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      TakeLine();
      // TakeLine may have moved line_ into field_; clearing it gives the next line a defined,
      // empty start.
      line_.clear();
    }
  }
  return used;
}

void HttpReplyReader::TakeLine() {
  if (!statusRead_) {
    statusRead_ = TakeStatusLine();
    return;
  }
  if (line_.empty()) {
    // The last field has no field line after it to push it out, so it is taken here, before
    // EndHead judges the head.
    TakeField();
    if (state_ == State::reading) EndHead();
    return;
  }
  if (IsBlank(line_[0])) {  // an obsolete folded line continues the field before it
    // A line of blanks alone also lands here: it continues the field and does not end the head.
    if (field_.empty()) {
      Fail("no HTTP reply: a continuation line without a field");
    } else {
      field_ += ' ';
      field_ += Trimmed(line_);
    }
    return;
  }
  TakeField();
  field_ = std::move(line_);
}

// HTTP/1.x, a space, three digits, and a space before the reason (which
// may be empty) when there is one.
bool HttpReplyReader::TakeStatusLine() {
  const std::string& line = line_;
  // The size is tested first, so the fixed positions exist: "HTTP/1.1 200" is exactly 12
  // characters, and line[12] is read only when there are more.
  const bool shaped = line.size() >= 12 && line.compare(0, 7, "HTTP/1.") == 0 && IsDigit(line[7]) && line[8] == ' ' &&
                      IsDigit(line[9]) && IsDigit(line[10]) && IsDigit(line[11]) &&
                      (line.size() == 12 || line[12] == ' ');
  if (!shaped) {
    Fail("no HTTP reply: the first line is '" + mavik::Printable(line, kShown) + "'");
    return false;
  }
  status_ = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  reason_ = line.size() > 13 ? line.substr(13) : std::string();
  return true;
}

// The field read last, now that no continuation line follows it.
void HttpReplyReader::TakeField() {
  if (field_.empty()) return;
  const size_t colon = field_.find(':');
  if (colon == std::string::npos) {
    Fail("no HTTP reply: a header line has no colon ('" + mavik::Printable(field_, kShown) + "')");
    return;
  }
  const std::string name = field_.substr(0, colon);
  const std::string value = Trimmed(field_.substr(colon + 1));
  field_.clear();
  if (mavik::SameIgnoringAsciiCase(name, "Content-Type")) {
    typeGiven_ = true;
    const std::string mediaType = Trimmed(value.substr(0, value.find(';')));  // parameters aside
    // A wrong type is only noted, as are length faults, because EndHead looks at the status first:
    // an error page in HTML is then reported by its status and not by its type. One wrong type
    // refuses the reply even beside a right one.
    if (!mavik::SameIgnoringAsciiCase(mediaType, expectedType_) && typeFault_.empty())
      typeFault_ = value.empty() ? "''" : value;
  } else if (mavik::SameIgnoringAsciiCase(name, "Content-Length")) {
    // A list of one value repeated is one value (RFC 9110, 8.6).
    for (size_t start = 0; start <= value.size() && lengthFault_.empty();) {
      // The last item ends at value.size(), which puts start one past it and ends the loop. An
      // empty value or a trailing comma, as in "12,", yields an empty item and so a fault.
      const size_t comma = std::min(value.find(',', start), value.size());
      const std::string text = Trimmed(value.substr(start, comma - start));
      start = comma + 1;
      if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) {
        lengthFault_ = "no HTTP reply: Content-Length is not a number ('" + mavik::Printable(value, kShown) + "')";
        break;
      }
      size_t length = 0;
      // The number stops growing once it is over the limit, so a long run of digits cannot
      // overflow: with a limit of 1000, "123456" stays at 1234.
      for (char digit : text) length = length > longestBody_ ? length : length * 10 + static_cast<size_t>(digit - '0');
      if (lengthGiven_ && length != contentLength_) {
        lengthFault_ = "no HTTP reply: Content-Length values differ";
        break;
      }
      lengthGiven_ = true;
      contentLength_ = length;
      if (length > longestBody_)
        lengthFault_ =
            "reply too large (length=" + mavik::Printable(text, kShown) + ", max=" + std::to_string(longestBody_) + ")";
    }
  } else if (mavik::SameIgnoringAsciiCase(name, "Transfer-Encoding") && transferCoding_.empty()) {
    transferCoding_ = value.empty() ? "''" : value;
  }
}

void HttpReplyReader::EndHead() {
  // 101 is final, since no HTTP reply follows a switch of protocols; it is refused below as a
  // status other than 200.
  if (status_ >= 100 && status_ < 200 && status_ != 101) {  // an interim head: the reply follows
    statusRead_ = false;
    typeFault_.clear();
    typeGiven_ = false;
    lengthFault_.clear();
    lengthGiven_ = false;
    contentLength_ = 0;
    transferCoding_.clear();
    return;
  }
  // Set before the checks, so that headRead() is true for a reply refused by them as well.
  headRead_ = true;
  const int redirections[] = {301, 302, 303, 307, 308};
  if (std::find(std::begin(redirections), std::end(redirections), status_) != std::end(redirections)) {
    Fail("HTTP redirection, which is not followed");
  } else if (status_ != 200) {
    Fail("HTTP status code=" + std::to_string(status_) + ", reason=" + mavik::Printable(reason_, kShown));
  } else if (!transferCoding_.empty()) {
    // Only a reply to an HTTP/1.1 request may have a transfer coding.
    Fail("no HTTP reply: Transfer-Encoding " + mavik::Printable(transferCoding_, kShown) +
         " in a reply to an HTTP/1.0 request");
  } else if (!typeGiven_) {
    Fail("wrong content type (expected=" + expectedType_ + ", none given)");
  } else if (!typeFault_.empty()) {
    Fail("wrong content type (expected=" + expectedType_ + ", actual=" + mavik::Printable(typeFault_, kShown) + ")");
  } else if (!lengthFault_.empty()) {
    Fail(lengthFault_);
  } else if (lengthGiven_) {
    // The length is within longestBody_ here, as a larger one has set lengthFault_. An empty body
    // must be ended at once, because no byte would come to make TakeBody do it.
    body_.reserve(contentLength_);
    if (contentLength_ == 0) EndBody();
  }
}

void HttpReplyReader::TakeBody(const uint8_t* bytes, size_t size) {
  while (size > 0 && state_ == State::reading) {
    // Without Content-Length the DER header, read a byte at a time, says
    // where the body ends.
    const size_t end = lengthGiven_ ? contentLength_ : derLength_ != 0 ? derLength_ : body_.size() + 1;
    // While the state is reading, end lies beyond the bytes held, so each turn takes at least one.
    // For 30 82 01 00 without Content-Length, four turns take one byte each; then derLength_ is
    // 260 and the next takes up to 256.
    const size_t piece = std::min(end - body_.size(), size);
    body_.insert(body_.end(), bytes, bytes + piece);
    bytes += piece;
    size -= piece;
    if (derLength_ == 0) JudgeDerHeader();
    if (state_ == State::reading && body_.size() == (lengthGiven_ ? contentLength_ : derLength_)) EndBody();
  }
}

// A SEQUENCE with a definite length of up to four length bytes, as
// time-stamp responses are; its whole length once the header is read.
void HttpReplyReader::JudgeDerHeader() {
  // Called again from the first byte until derLength_ is set; a return without Fail means that
  // header bytes are still to come.
  if (body_.empty()) return;
  if (body_[0] != 0x30) {
    Fail(kNotAResponse);
    return;
  }
  if (body_.size() < 2) return;
  size_t header = 2;
  size_t length = body_[1];
  if ((body_[1] & 0x80) != 0) {
    // The low bits count the length bytes: 0x82 followed by 01 00 gives 256 and a header of 4. A
    // count of 0 is the indefinite form, which DER does not have.
    const size_t count = body_[1] & 0x7F;
    if (count == 0 || count > 4) {
      Fail(kNotAResponse);
      return;
    }
    if (body_.size() < 2 + count) return;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = (length << 8) | body_[2 + i];
    header += count;
  }
  // The length is tested alone first, so that the second test forms its sum only from a length
  // within the limit.
  if (length > longestBody_ || header + length > longestBody_) {
    Fail("reply too large (length=" + std::to_string(header + length) + ", max=" + std::to_string(longestBody_) + ")");
  } else if (lengthGiven_ && header + length != contentLength_) {
    Fail("the reply's Content-Length (" + std::to_string(contentLength_) + ") is not the length of its DER value (" +
         std::to_string(header + length) + ")");
  } else {
    derLength_ = header + length;
  }
}

void HttpReplyReader::EndBody() {
  // derLength_ is still 0 when Content-Length ends the body before its DER header is whole, as
  // with a length of 0 or 1.
  if (derLength_ == 0 || body_.size() != derLength_) {
    Fail(kNotAResponse);
  } else {
    state_ = State::complete;
  }
}

}  // namespace sellow

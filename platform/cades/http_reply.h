// The time-stamp client's side of HTTP/1.0: the POST request, a reader of
// the reply that takes its bytes in whatever pieces they arrive, and the
// exchange over a connected socket within the request's time limit.
#ifndef SELLOW_HTTP_REPLY_H
#define SELLOW_HTTP_REPLY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tsp_connection.h"

namespace sellow {

constexpr char kNotAResponse[] = "the reply is not a time-stamp response";

// The request: `body` POSTed to the endpoint's path as `contentType`, with
// `acceptedType` the type of reply asked for and the connection closed
// after the reply.
std::string PostRequest(const Endpoint& endpoint, const std::string& contentType, const std::string& acceptedType,
                        const std::vector<uint8_t>& body);

// Reads one reply, fed with the bytes of the connection as they come. The
// reply must have status 200, the content type `expectedType` (parameters
// aside) and a body that is one DER value of at most `longestBody` bytes;
// a body without Content-Length ends with that value (or the connection).
// Interim 1xx heads are skipped. The heads together may take at most
// kLongestHead bytes. Each byte is looked at a bounded number of times,
// whatever the pieces, so the work is linear in the input.
class HttpReplyReader {
 public:
  enum class State { reading, complete, failed };
  static constexpr size_t kLongestHead = 16384;

  HttpReplyReader(std::string expectedType, size_t longestBody);
  // Takes the next bytes of the connection; what comes after a whole reply
  // is ignored.
  State Take(const uint8_t* bytes, size_t size);
  // The connection ended (closed or reset) after the bytes taken.
  State End();

  State state() const { return state_; }
  // Why the reply was refused: the time-stamp client's traced cause.
  const std::string& fault() const { return fault_; }
  // Whether the final head was read whole (its faults then are the
  // service's own answer, such as its HTTP status).
  bool headRead() const { return headRead_; }
  // The body once the reply is complete.
  std::vector<uint8_t>& body() { return body_; }

 private:
  State Fail(std::string cause);
  size_t TakeHead(const uint8_t* bytes, size_t size);
  void TakeLine();
  bool TakeStatusLine();
  void TakeField();
  void EndHead();
  void TakeBody(const uint8_t* bytes, size_t size);
  void JudgeDerHeader();
  void EndBody();

  const std::string expectedType_;
  const size_t longestBody_;
  State state_ = State::reading;
  std::string fault_;

  // The head under way.
  size_t headBytes_ = 0;  // of every head so far
  std::string line_;      // the line being read, without its end
  std::string field_;     // the last field, which continuation lines extend
  bool statusRead_ = false;
  int status_ = 0;
  std::string reason_;
  std::string typeFault_;  // the first wrong content type ('' when empty)
  bool typeGiven_ = false;
  std::string lengthFault_;  // a Content-Length that cannot be taken
  bool lengthGiven_ = false;
  size_t contentLength_ = 0;
  std::string transferCoding_;
  bool headRead_ = false;

  // The body: its DER value's whole length once its header is read.
  std::vector<uint8_t> body_;
  size_t derLength_ = 0;
};

// Sends `request` over `fd` (connected, non-blocking; no write raises
// SIGPIPE) and gives the reply's bytes to `reader` until it is complete or
// failed, all before the deadline. False with the cause when no whole
// reply was taken; a service that ends the connection while the request is
// sent and has answered meanwhile (a refusal, say) is traced with its
// answer.
bool Exchange(int fd, const std::string& request, HttpReplyReader& reader, Clock::time_point deadline, int timeout,
              std::string& cause);

}  // namespace sellow

#endif

// The socket side of http_reply.h: the request written and the reply read
// within the deadline.
#include "http_reply.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace sellow {
namespace {

// False with the cause when the whole request could not be sent.
bool SendAll(int fd, const std::string& request, Clock::time_point deadline, int timeout, std::string& cause) {
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL: the host is someone else's process, which a peer that
    // went away must not end with SIGPIPE.
    const ssize_t put = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (put > 0) {
      sent += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      cause = errno == EPIPE || errno == ECONNRESET ? std::string("the connection ended before the request was sent")
                                                    : std::string("cannot send the request: ") + std::strerror(errno);
      return false;
    }
    const int ready = AwaitSocket(fd, POLLOUT, deadline);
    if (ready == 0) {
      cause = TimeLimitPassed("the request was not taken", timeout);
      return false;
    }
    if (ready < 0) {
      cause = std::string("cannot send the request: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

bool Exchange(int fd, const std::string& request, HttpReplyReader& reader, Clock::time_point deadline, int timeout,
              std::string& cause) {
  uint8_t chunk[16384];
  if (!SendAll(fd, request, deadline, timeout, cause)) {
    // What the service said before it ended the connection, without waiting.
    ssize_t got = 0;
    while (reader.state() == HttpReplyReader::State::reading && (got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
      reader.Take(chunk, static_cast<size_t>(got));
    if (reader.state() == HttpReplyReader::State::failed && reader.headRead()) cause = reader.fault();
    return false;
  }
  while (reader.state() == HttpReplyReader::State::reading) {
    const int ready = AwaitSocket(fd, POLLIN, deadline);
    if (ready == 0) {
      cause = TimeLimitPassed("no reply", timeout);
      return false;
    }
    const ssize_t got = ready < 0 ? -1 : recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      reader.Take(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno == ECONNRESET) {
      reader.End();
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      cause = std::string("cannot read the reply: ") + std::strerror(errno);
      return false;
    }
  }
  if (reader.state() == HttpReplyReader::State::failed) {
    cause = reader.fault();
    return false;
  }
  return true;
}

}  // namespace sellow

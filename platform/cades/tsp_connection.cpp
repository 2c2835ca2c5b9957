#include "tsp_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace sellow {
namespace {

// Letters, digits and inner hyphens, in labels of 1 to 63 characters.
bool IsHostName(const std::string& host) {
  if (host.size() > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= host.size(); ++i) {
    const char character = i < host.size() ? host[i] : '.';
    if (character == '.') {
      if (label == 0 || label > 63 || host[i - 1] == '-' || host[i - label] == '-') return false;
      label = 0;
    } else if ((character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
               (character >= '0' && character <= '9') || character == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string AddressFault(const std::string& address, Endpoint& endpoint) {
  static const char kScheme[] = "http://";
  const size_t schemeLength = sizeof kScheme - 1;
  if (address.empty()) return "it is empty";
  if (address.size() < schemeLength || strncasecmp(address.c_str(), kScheme, schemeLength) != 0)
    return "the scheme is not http://";
  const size_t pathStart = std::min(address.find('/', schemeLength), address.size());
  const std::string authority = address.substr(schemeLength, pathStart - schemeLength);
  if (pathStart < address.size()) endpoint.path = address.substr(pathStart);
  for (char character : endpoint.path) {
    if (character <= ' ' || character >= 0x7F) return "the path holds a space, a control character or non-ASCII";
  }
  if (endpoint.path.find('#') != std::string::npos) return "it has a fragment (#)";
  if (authority.find('@') != std::string::npos) return "it has user information (@)";
  size_t hostEnd = authority.find(':');
  if (!authority.empty() && authority[0] == '[') {
    hostEnd = authority.find(']');
    in6_addr address6;
    if (hostEnd == std::string::npos) return "an IPv6 address without its closing bracket";
    endpoint.host = authority.substr(1, hostEnd - 1);
    if (inet_pton(AF_INET6, endpoint.host.c_str(), &address6) != 1) return "not an IPv6 address in the brackets";
    ++hostEnd;
  } else {
    endpoint.host = authority.substr(0, hostEnd);
    in_addr address4;
    if (endpoint.host.empty()) return "it has no host";
    if (endpoint.host.find_first_not_of("0123456789.") == std::string::npos) {
      if (inet_pton(AF_INET, endpoint.host.c_str(), &address4) != 1) return "not an IPv4 address";
    } else if (!IsHostName(endpoint.host)) {
      return "not a host name, IPv4 address or bracketed IPv6 address";
    }
  }
  endpoint.hostname = authority.substr(0, std::min(hostEnd, authority.size()));
  if (hostEnd < authority.size()) {
    const std::string port = authority.substr(hostEnd);
    const bool decimal = port.size() >= 2 && port.size() <= 6 && port[0] == ':' &&
                         port.find_first_not_of("0123456789", 1) == std::string::npos;
    const long number = decimal ? std::strtol(port.c_str() + 1, nullptr, 10) : 0;
    if (number < 1 || number > 65535) return "the port is not a decimal number from 1 to 65535";
    endpoint.port = port.substr(1);
  }
  return std::string();
}

namespace {

// Waits for a connection under way until the deadline; 0 once made, else
// the errno (ETIMEDOUT when the deadline passed).
int AwaitConnection(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd wanted{fd, POLLOUT, 0};
    const int ready = poll(&wanted, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) return errno;
    if (ready <= 0) continue;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
    return error;
  }
}

}  // namespace

int Connect(const Endpoint& endpoint, Clock::time_point deadline, int timeout, std::string& cause) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked = getaddrinfo(endpoint.host.c_str(), endpoint.port.c_str(), &hints, &found);
  if (looked != 0) {
    cause = "cannot find the host: ";
    cause += looked == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(looked);
    return -1;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
  int error = 0;
  for (const addrinfo* candidate = found; candidate != nullptr; candidate = candidate->ai_next) {
    const int fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          candidate->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    error = connect(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 ? 0 : errno;
    if (error == EINPROGRESS) error = AwaitConnection(fd, deadline);
    if (error == 0) return fd;
    close(fd);
    if (error == ETIMEDOUT && Clock::now() >= deadline) {
      cause = "no connection within " + std::to_string(timeout) + " s (tsp_timeout)";
      return -1;
    }
  }
  cause = std::string("cannot connect: ") + std::strerror(error);
  return -1;
}

}  // namespace sellow

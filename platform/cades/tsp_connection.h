// The time-stamp client's way to a service: the addresses it takes, and a
// connection made within the request's time limit.
#ifndef SELLOW_TSP_CONNECTION_H
#define SELLOW_TSP_CONNECTION_H

#include <chrono>
#include <string>

namespace sellow {

using Clock = std::chrono::steady_clock;

// The parts of http://host[:port][/path] as the client uses them.
struct Endpoint {
  std::string host;      // to connect to: an IPv6 address without its brackets
  std::string hostname;  // for the Host field: as written
  std::string port = "80";
  std::string path = "/";
};

// Empty when `address` is an address the client takes, with its parts in
// `endpoint`, else what is wrong with it. OpenSSL's own parser is lenient
// (no scheme, a space in the path that would go into the request line),
// so the address is judged here.
std::string AddressFault(const std::string& address, Endpoint& endpoint);

// The cause of a step that the time limit of `timeout` seconds cut short:
// "<what> within <timeout> s (tsp_timeout)".
std::string TimeLimitPassed(const char* what, int timeout);

// Waits until `fd` has one of `events` (or an error or hang-up) or the
// deadline passes: the events that came, 0 when the deadline passed, -1
// with errno when the wait failed.
int AwaitSocket(int fd, short events, Clock::time_point deadline);

// The owner of a socket, closed when it goes.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// A non-blocking socket connected to the service before the deadline, or
// -1 with the cause (the limit of `timeout` seconds named when it passed).
// A host name is looked up within the same limit, in one lookup with the
// calls that look it up at the same time, and only while few lookups are
// under way in the process; a numeric address needs no lookup. A refused
// connection fails at once, with its own cause, rather than being tried
// again until the limit.
int Connect(const Endpoint& endpoint, Clock::time_point deadline, int timeout, std::string& cause);

}  // namespace sellow

#endif

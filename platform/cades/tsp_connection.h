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

// A non-blocking socket connected to the service before the deadline, or
// -1 with the cause (the limit of `timeout` seconds named when it passed).
// The client connects itself: OpenSSL's connect retries a refused
// connection until its timeout and then names only the timeout.
int Connect(const Endpoint& endpoint, Clock::time_point deadline, int timeout, std::string& cause);

}  // namespace sellow

#endif

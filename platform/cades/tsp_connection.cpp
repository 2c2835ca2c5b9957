#include "tsp_connection.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ascii_case.h"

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

std::string TimeLimitPassed(const char* what, int timeout) {
  return std::string(what) + " within " + std::to_string(timeout) + " s (tsp_timeout)";
}

int AwaitSocket(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd wanted{fd, events, 0};
    const int ready = poll(&wanted, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) return wanted.revents;
  }
}

Socket::~Socket() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// The addresses to connect to, owned by whatever made them: a numeric
// host's own list, or the record of a lookup that callers share.
using AddressList = std::shared_ptr<const addrinfo>;

// Lookups of different names under way at once in a process. Each holds a
// thread and the resolver's sockets for as long as the resolver takes, so
// under a name server that never answers they would otherwise grow with
// every call.
constexpr size_t kMostLookups = 4;

// A host-name lookup on a thread of its own, so that the caller can stop
// waiting at the deadline: the C library's lookup cannot be interrupted,
// and its resolver may take 10 s for each query that gets no answer. The
// callers that wait for it and the thread share the record; the last to
// let go releases it. (glibc's getaddrinfo_a is no way out: in a child
// forked while its lookup thread is idle, it never runs another lookup.)
// The name alone is looked up, so services on other ports of one host
// share it; the port is set at each connection.
struct Lookup {
  std::string host;
  addrinfo hints{};
  std::condition_variable over;
  bool done = false;
  int status = 0;
  int error = 0;  // the errno of EAI_SYSTEM
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result != nullptr) freeaddrinfo(result);
  }
};

// The lookups under way in this process, one per name. The lock guards the
// table and every lookup's outcome, and is never held across a wait.
struct LookupTable {
  std::mutex lock;
  std::vector<std::shared_ptr<Lookup>> running;
};

void HoldLookupsForFork();
void ReleaseLookupsInParent();
void ForgetLookupsInChild();

// Made once and never destroyed: a lookup thread may still reach it while
// the process exits.
LookupTable& Lookups() {
  static LookupTable* const table = [] {
    auto* made = new LookupTable;
    pthread_atfork(HoldLookupsForFork, ReleaseLookupsInParent, ForgetLookupsInChild);
    return made;
  }();
  return *table;
}

// A child gets a copy of the table without the threads behind it: it
// forgets them, or its calls would wait for lookups that never end and
// count them against the limit. The lock is taken across the fork so that
// the copy is never caught half changed or locked for good.
void HoldLookupsForFork() { Lookups().lock.lock(); }
void ReleaseLookupsInParent() { Lookups().lock.unlock(); }
void ForgetLookupsInChild() {
  Lookups().running.clear();
  Lookups().lock.unlock();
}

void* RunLookup(void* argument) {
  std::shared_ptr<Lookup> lookup = std::move(*static_cast<std::shared_ptr<Lookup>*>(argument));
  delete static_cast<std::shared_ptr<Lookup>*>(argument);
  addrinfo* result = nullptr;
  const int status = getaddrinfo(lookup->host.c_str(), nullptr, &lookup->hints, &result);
  const int error = errno;
  LookupTable& table = Lookups();
  {
    const std::lock_guard<std::mutex> hold(table.lock);
    lookup->status = status;
    lookup->error = error;
    lookup->result = result;
    lookup->done = true;
    table.running.erase(std::remove(table.running.begin(), table.running.end(), lookup), table.running.end());
  }
  lookup->over.notify_all();
  return nullptr;
}

// A lookup thread left behind still runs code of this library after the
// call has returned, so the library stays loaded even when the host
// unloads the provider.
void KeepLibraryLoaded() {
  Dl_info library{};
  if (dladdr(reinterpret_cast<void*>(&RunLookup), &library) != 0 && library.dli_fname != nullptr)
    dlopen(library.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Starts `lookup` on a thread that takes no signal of the host's; 0, or the
// error of pthread_create.
int StartLookup(const std::shared_ptr<Lookup>& lookup, pthread_t& thread) {
  auto* handed = new std::shared_ptr<Lookup>(lookup);
  sigset_t all;
  sigset_t kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  const int started = pthread_create(&thread, nullptr, RunLookup, handed);
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  if (started != 0) delete handed;
  return started;
}

// Looks a host name up within the deadline: joins the lookup of the name
// under way, else starts one while fewer than kMostLookups are.
AddressList LookUp(const Endpoint& endpoint, const addrinfo& hints, Clock::time_point deadline, int timeout,
                   std::string& cause) {
  LookupTable& table = Lookups();
  std::unique_lock<std::mutex> hold(table.lock);
  // A name written in another case is the same name.
  const auto same = std::find_if(table.running.begin(), table.running.end(), [&endpoint](const auto& running) {
    return mavik::SameIgnoringAsciiCase(running->host, endpoint.host);
  });
  std::shared_ptr<Lookup> lookup = same != table.running.end() ? *same : nullptr;
  pthread_t thread{};
  const bool starter = lookup == nullptr;
  if (starter) {
    if (table.running.size() >= kMostLookups) {
      cause = "the host name was not looked up: " + std::to_string(kMostLookups) +
              " lookups of other names, the most at once, are under way";
      return nullptr;
    }
    lookup = std::make_shared<Lookup>();
    lookup->host = endpoint.host;
    lookup->hints = hints;
    const int started = StartLookup(lookup, thread);
    if (started != 0) {
      cause = std::string("cannot look the host up: ") + std::strerror(started);
      return nullptr;
    }
    table.running.push_back(lookup);
  }
  const bool done = lookup->over.wait_until(hold, deadline, [&lookup] { return lookup->done; });
  hold.unlock();
  // The thread is its starter's: joined when it has ended, else left to end
  // by itself.
  if (starter && done) pthread_join(thread, nullptr);
  if (starter && !done) {
    KeepLibraryLoaded();
    pthread_detach(thread);
  }
  if (!done) {
    cause = TimeLimitPassed("the host name was not resolved", timeout);
    return nullptr;
  }
  if (lookup->status != 0) {
    cause = "cannot find the host: ";
    cause += lookup->status == EAI_SYSTEM ? std::strerror(lookup->error) : gai_strerror(lookup->status);
    return nullptr;
  }
  return AddressList(lookup, lookup->result);
}

// The addresses to connect to (without the port): a numeric host as it is,
// a name looked up.
AddressList Addresses(const Endpoint& endpoint, Clock::time_point deadline, int timeout, std::string& cause) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo numericHints = hints;
  numericHints.ai_flags |= AI_NUMERICHOST;
  addrinfo* found = nullptr;
  const int numeric = getaddrinfo(endpoint.host.c_str(), nullptr, &numericHints, &found);
  if (numeric == 0) return AddressList(found, &freeaddrinfo);
  if (numeric != EAI_NONAME) {
    cause = "cannot find the host: ";
    cause += numeric == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(numeric);
    return nullptr;
  }
  return LookUp(endpoint, hints, deadline, timeout, cause);
}

// The candidate's address with the service's port (network byte order).
socklen_t AddressAtPort(const addrinfo& candidate, in_port_t port, sockaddr_storage& address) {
  const socklen_t size = std::min<socklen_t>(candidate.ai_addrlen, sizeof address);
  std::memcpy(&address, candidate.ai_addr, size);
  if (address.ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = port;
  if (address.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = port;
  return size;
}

// Waits for a connection under way until the deadline; 0 once made, else
// the errno (ETIMEDOUT when the deadline passed).
int AwaitConnection(int fd, Clock::time_point deadline) {
  const int ready = AwaitSocket(fd, POLLOUT, deadline);
  if (ready < 0) return errno;
  if (ready == 0) return ETIMEDOUT;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

int Connect(const Endpoint& endpoint, Clock::time_point deadline, int timeout, std::string& cause) {
  const AddressList found = Addresses(endpoint, deadline, timeout, cause);
  if (!found) return -1;
  // AddressFault took the port as a decimal number from 1 to 65535.
  const auto port = htons(static_cast<uint16_t>(std::strtol(endpoint.port.c_str(), nullptr, 10)));
  int error = 0;
  for (const addrinfo* candidate = found.get(); candidate != nullptr; candidate = candidate->ai_next) {
    const int fd =
        socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    sockaddr_storage address{};
    const socklen_t size = AddressAtPort(*candidate, port, address);
    error = connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 ? 0 : errno;
    if (error == EINPROGRESS) error = AwaitConnection(fd, deadline);
    if (error == 0) return fd;
    close(fd);
    if (error == ETIMEDOUT && Clock::now() >= deadline) {
      cause = TimeLimitPassed("no connection", timeout);
      return -1;
    }
  }
  cause = std::string("cannot connect: ") + std::strerror(error);
  return -1;
}

}  // namespace sellow

#include "pin_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace pinline {
namespace {

// Waits until `fd` can be read or the deadline passes; false then. A
// descriptor poll cannot wait for is left to the read that follows.
bool AwaitInput(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = poll(&wanted, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
  }
}

// Waits without a limit until `fd` can be read.
void AwaitInput(int fd) {
  pollfd wanted{fd, POLLIN, 0};
  while (poll(&wanted, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool PinLine::operator==(const PinLine& other) const {
  return size_ == other.size_ && std::memcmp(bytes_, other.bytes_, size_) == 0;
}

void PinLine::Wipe() {
  explicit_bzero(bytes_, sizeof bytes_);
  size_ = 0;
}

Reading ReadPinLine(int fd, PinLine& pin, std::optional<std::chrono::steady_clock::time_point> deadline) {
  pin.Wipe();
  Reading reading;
  size_t used = 0;
  bool any = false;
  for (;;) {
    if (deadline && !AwaitInput(fd, *deadline)) {
      reading.fault = Fault::timedOut;
      break;
    }
    unsigned char byte = 0;
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    // A descriptor in non-blocking mode: its line is waited for, as on a
    // blocking one (with a deadline, by AwaitInput above).
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!deadline) AwaitInput(fd);
      continue;
    }
    if (got < 0) {
      reading = {Fault::unreadable, errno};
      break;
    }
    if (got == 0) {
      if (!any) reading.fault = Fault::noInput;
      break;
    }
    any = true;
    if (byte == '\n') {
      if (used > 0 && pin.bytes_[used - 1] == '\r') --used;
      break;
    }
    // One byte beyond the longest PIN may still be the "\r" of its line end.
    if (used == sizeof pin.bytes_) {
      reading.fault = Fault::tooLong;
      break;
    }
    pin.bytes_[used++] = byte;
  }
  if (reading.fault == Fault::none && used > kLongestPin) reading.fault = Fault::tooLong;
  if (reading.fault == Fault::none && std::memchr(pin.bytes_, 0, used) != nullptr) reading.fault = Fault::zeroByte;
  explicit_bzero(pin.bytes_ + used, sizeof pin.bytes_ - used);
  pin.size_ = used;
  if (reading.fault != Fault::none) pin.Wipe();
  return reading;
}

std::string Describe(const Reading& reading, const std::string& source) {
  switch (reading.fault) {
    case Fault::none:
      return std::string();
    case Fault::unreadable:
      return "cannot read the PIN from " + source + ": " + std::strerror(reading.error);
    case Fault::noInput:
      return "no PIN on " + source + ": the input is empty";
    case Fault::tooLong:
      return "the PIN on " + source + " is too long: a PIN has at most " + std::to_string(kLongestPin) + " bytes";
    case Fault::zeroByte:
      return "the PIN on " + source + " holds a zero byte, where the key provider would end it";
    case Fault::timedOut:
      return "no PIN line came from " + source + " in time";
  }
  return std::string();
}

}  // namespace pinline

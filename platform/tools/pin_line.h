// The one reading of a PIN line, for every program that takes a PIN from
// a descriptor: mavikadm, the key provider's PIN-entry program and the
// example host. The PIN is the first line: the bytes before the first
// "\n", a "\r" just before that "\n" belonging to the line end; an input
// that ends without a "\n" is read whole. It has no zero byte, since the
// key provider takes a PIN as text that ends there, and at most
// kLongestPin bytes.
#ifndef MAVIK_PIN_LINE_H
#define MAVIK_PIN_LINE_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace pinline {

// The longest PIN, in bytes, without its line end.
constexpr size_t kLongestPin = 1024;

enum class Fault {
  none,
  unreadable,  // a read failed; Reading::error has the system's error
  noInput,     // the input ended before its first byte
  tooLong,     // more than kLongestPin bytes before the line end
  zeroByte,    // a zero byte in the line
  timedOut,    // the deadline passed before the line ended
};

struct Reading {
  Fault fault = Fault::none;
  int error = 0;
};

// A PIN as read; its bytes are overwritten when it goes or is read again.
class PinLine {
 public:
  PinLine() = default;
  ~PinLine() { Wipe(); }
  PinLine(const PinLine&) = delete;
  PinLine& operator=(const PinLine&) = delete;

  const unsigned char* data() const { return bytes_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool operator==(const PinLine& other) const;
  void Wipe();

 private:
  friend Reading ReadPinLine(int, PinLine&, std::optional<std::chrono::steady_clock::time_point>);
  unsigned char bytes_[kLongestPin + 1] = {};  // the PIN and, while reading, a "\r" that may end it
  size_t size_ = 0;
};

// Reads the first line of `fd` one byte at a time, so that nothing after
// it is taken from a descriptor the caller shares, and stops there. A
// descriptor in non-blocking mode is waited for as a blocking one. With a
// deadline, a descriptor that has nothing to read is waited for only until
// then (Fault::timedOut).
Reading ReadPinLine(int fd, PinLine& pin,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// What is wrong with the PIN read from `source` ("standard input",
// "descriptor 3", a file name), as a message; empty for Fault::none.
std::string Describe(const Reading& reading, const std::string& source);

}  // namespace pinline

#endif

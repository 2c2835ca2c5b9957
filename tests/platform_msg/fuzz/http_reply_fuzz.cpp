// The time-stamp client's reader of HTTP replies over arbitrary bytes. The
// verdict (state, cause, body) must be the same whether the bytes come
// whole, a byte at a time or in pieces of another size, a refusal always
// has its cause, and a body is never longer than the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http_reply.h"

// Replies read whole, for the replay driver.
size_t fuzzInputsDecoded = 0;

namespace {

using sellow::HttpReplyReader;

// Small, so that bodies the fuzzer writes reach it.
constexpr size_t kLongestBody = 1024;

struct Verdict {
  HttpReplyReader::State state;
  std::string fault;
  std::vector<uint8_t> body;
  bool operator==(const Verdict& other) const {
    return state == other.state && fault == other.fault && body == other.body;
  }
};

Verdict Read(const uint8_t* data, size_t size, size_t piece) {
  HttpReplyReader reader("application/timestamp-reply", kLongestBody);
  for (size_t at = 0; at < size; at += piece) reader.Take(data + at, size - at < piece ? size - at : piece);
  reader.End();
  return {reader.state(), reader.fault(), reader.body()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Verdict whole = Read(data, size, size == 0 ? 1 : size);
  if (whole.state == HttpReplyReader::State::reading) std::abort();  // the end of the connection decides
  if (whole.state == HttpReplyReader::State::failed && whole.fault.empty()) std::abort();
  if (whole.state == HttpReplyReader::State::complete) {
    ++fuzzInputsDecoded;
    if (whole.body.empty() || whole.body.size() > kLongestBody) std::abort();
  }
  for (size_t piece : {size_t{1}, 2 + size % 13})
    if (!(Read(data, size, piece) == whole)) std::abort();
  return 0;
}

// Case folding for names the platform compares (store names, HTTP header
// names, host names), in a header of its own so that code which needs no
// other part of the platform (the time-stamp transport, beside the
// system's socket headers) can use it alone.
#ifndef MAVIK_ASCII_CASE_H
#define MAVIK_ASCII_CASE_H

#include <algorithm>
#include <string>

namespace mavik {

// Whether two names are the same but for the case of ASCII letters. Any
// other byte must be equal: the case of other letters depends on the
// locale and the encoding, and a name must mean the same whatever the host
// set.
inline bool SameIgnoringAsciiCase(const std::string& first, const std::string& second) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace mavik

#endif

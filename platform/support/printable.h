// Outside text as a line of the trace or of standard error may show it.
// The support library's notes and the platform's trace lines both use it.
#ifndef ORTANE_PRINTABLE_H
#define ORTANE_PRINTABLE_H

#include <cstddef>
#include <string>

namespace ortane {

// At most `longest` bytes of `text` (then "..."), each byte that is not
// printable ASCII, and the backslash, as \xNN: nothing read from outside
// can end a line and forge the next, or drive a terminal.
std::string Printable(const std::string& text, size_t longest = 256);

}  // namespace ortane

#endif

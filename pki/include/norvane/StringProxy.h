// Text handed out by the library: the library allocates the string and frees
// it again, so that a program never releases memory of another heap.
#ifndef NORVANE_STRINGPROXY_H
#define NORVANE_STRINGPROXY_H

#include <string>

#include "norvane/Visibility.h"

namespace Norvane {

class NORVANE_API CStringProxy {
 public:
  // A null pointer gives the empty text.
  explicit CStringProxy(const char* text);
  CStringProxy(const CStringProxy& other);
  CStringProxy& operator=(const CStringProxy& other);
  ~CStringProxy();

  // Never null; valid while this proxy lives and is not assigned to.
  const char* c_str() const;

 private:
  std::string* text_;
};

class NORVANE_API CWStringProxy {
 public:
  explicit CWStringProxy(const wchar_t* text);
  CWStringProxy(const CWStringProxy& other);
  CWStringProxy& operator=(const CWStringProxy& other);
  ~CWStringProxy();

  const wchar_t* c_str() const;

 private:
  std::wstring* text_;
};

}  // namespace Norvane

#endif  // NORVANE_STRINGPROXY_H

/*
 * Keeps a narrow or wide string on the heap behind one pointer, with each proxy owning its own
 * copy. Null text becomes an empty string, so a constructed proxy has a string to read.
 */
#include "norvane/StringProxy.h"

namespace Norvane {

CStringProxy::CStringProxy(const char* text) : text_(new std::string(text != nullptr ? text : "")) {}

CStringProxy::CStringProxy(const CStringProxy& other) : text_(new std::string(*other.text_)) {}

CStringProxy& CStringProxy::operator=(const CStringProxy& other) {
  *text_ = *other.text_;
  return *this;
}

CStringProxy::~CStringProxy() { delete text_; }

// The pointer is good only until this proxy is assigned to or destroyed.
const char* CStringProxy::c_str() const { return text_->c_str(); }

CWStringProxy::CWStringProxy(const wchar_t* text) : text_(new std::wstring(text != nullptr ? text : L"")) {}

CWStringProxy::CWStringProxy(const CWStringProxy& other) : text_(new std::wstring(*other.text_)) {}

CWStringProxy& CWStringProxy::operator=(const CWStringProxy& other) {
  *text_ = *other.text_;
  return *this;
}

CWStringProxy::~CWStringProxy() { delete text_; }

const wchar_t* CWStringProxy::c_str() const { return text_->c_str(); }

}  // namespace Norvane

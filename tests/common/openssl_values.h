// OpenSSL values in the tests: owned, read from a PEM file, and encoded.
#ifndef VELMORA_TESTS_OPENSSL_VALUES_H
#define VELMORA_TESTS_OPENSSL_VALUES_H

#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <string>

namespace testing_support {

// A value freed by its OpenSSL function when it goes.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

// The first value of the PEM file `path` that `reader` reads; null when
// there is none.
template <typename T>
Owned<T> readPem(const std::string& path, T* (*reader)(FILE*, T**, pem_password_cb*, void*), void (*free)(T*)) {
  FILE* file = std::fopen(path.c_str(), "r");
  Owned<T> value(file != nullptr ? reader(file, nullptr, nullptr, nullptr) : nullptr, free);
  if (file != nullptr) std::fclose(file);
  return value;
}

// The DER of a value (`encode` is its i2d function); empty when it cannot
// be encoded.
template <typename T>
std::string encoded(const T* value, int (*encode)(const T*, unsigned char**)) {
  unsigned char* bytes = nullptr;
  const int size = encode(value, &bytes);
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size > 0 ? size : 0));
  OPENSSL_free(bytes);
  return out;
}

}  // namespace testing_support

#endif

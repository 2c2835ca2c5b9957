// The certificates, CRLs and keys mavikadm is given, read from DER or PEM
// files.
#ifndef MAVIKADM_INPUT_OBJECTS_H
#define MAVIKADM_INPUT_OBJECTS_H

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mavikadm {

// How one kind of object is read from DER or PEM.
template <typename T>
struct ObjectKind {
  T* (*fromDer)(T**, const unsigned char**, long);
  T* (*fromPem)(BIO*, T**, pem_password_cb*, void*);
  void (*free)(T*);
  const char* name;
};

extern const ObjectKind<X509> kCertificate;
extern const ObjectKind<X509_CRL> kCrl;
extern const ObjectKind<EVP_PKEY> kPrivateKey;

template <typename T>
struct Objects {
  const ObjectKind<T>& kind;
  std::vector<T*> items;
  explicit Objects(const ObjectKind<T>& of) : kind(of) {}
  ~Objects() {
    for (T* item : items) kind.free(item);
  }
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;
};

// Every object of `path`: each of a DER file (objects one after another,
// to its last byte), or each of the PEM blocks of its kind (other blocks
// are passed over), at most `most`. A DER file with bytes after its last
// object, a PEM block of its kind that does not decode, and an encrypted
// key or block fail the whole file: no passphrase is ever asked for.
template <typename T>
bool ReadObjects(const std::string& path, size_t most, Objects<T>& objects, std::string& fault);

extern template bool ReadObjects(const std::string&, size_t, Objects<X509>&, std::string&);
extern template bool ReadObjects(const std::string&, size_t, Objects<X509_CRL>&, std::string&);
extern template bool ReadObjects(const std::string&, size_t, Objects<EVP_PKEY>&, std::string&);

}  // namespace mavikadm

#endif

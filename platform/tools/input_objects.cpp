/*
 * Turns a DER or PEM file into OpenSSL objects of one kind, with an `ObjectKind` table supplying
 * the parse and free functions so that one template serves certificates, CRLs and keys. The file
 * is read whole, tried as DER, and tried as PEM only if DER gave no object. A failure is told in
 * `fault`, and the OpenSSL error queue is cleared once parsing has begun, so no stale error
 * reaches a later call.
 */
#include "input_objects.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <type_traits>

#include "mavik_internal.h"
#include "mavik_openssl.h"

namespace mavikadm {

const ObjectKind<X509> kCertificate{d2i_X509, PEM_read_bio_X509, X509_free, "certificate"};
const ObjectKind<X509_CRL> kCrl{d2i_X509_CRL, PEM_read_bio_X509_CRL, X509_CRL_free, "CRL"};
const ObjectKind<EVP_PKEY> kPrivateKey{d2i_AutoPrivateKey, PEM_read_bio_PrivateKey, EVP_PKEY_free, "private key"};

namespace {

// The bytes of a file, wiped when they go.
struct InputBytes {
  std::vector<unsigned char> bytes;
  // The bytes may be an unencrypted private key; a destructor wipes them on every return path of
  // `ReadObjects`.
  ~InputBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

// The whole file, or what failed, with the system's text.
bool ReadInput(const std::string& path, InputBytes& input, std::string& fault) {
  int error = 0;
  if (mavik::ReadFileBytes(path, input.bytes, &error)) return true;
  const std::string limit = std::to_string(mavik::kLargestFile >> 30) + " GiB";
  struct stat status;
  // This second lookup only supplies a size for the message; what is not a regular file, such as a
  // pipe, has no useful size to name.
  if (error == EFBIG && stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    fault = "cannot read " + path + ": it has " + std::to_string(status.st_size) +
            " bytes, more than a certificate, CRL or key file may have (" + limit + ")";
  } else if (error == EFBIG) {
    fault = "cannot read " + path + ": it holds more than a certificate, CRL or key file may have (" + limit + ")";
  } else {
    fault = "cannot read " + path + ": " + std::strerror(error);
  }
  return false;
}

}  // namespace

// OpenSSL's own callback would ask the terminal for a passphrase, or read
// standard input when there is none, which may hold the PIN: nothing is
// ever asked, and an encrypted PEM block is refused as such.
int RefusePassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  // A negative length makes the PEM read fail, and the flag set above tells an encrypted block
  // from a damaged one.
  return -1;
}

// On false, `objects` may still hold what was read before the fault; its destructor frees that.
// True means at least one object, which lets a caller take `items.front()`.
template <typename T>
bool ReadObjects(const std::string& path, size_t most, Objects<T>& objects, std::string& fault) {
  InputBytes input;
  if (!ReadInput(path, input, fault)) return false;
  const std::vector<unsigned char>& bytes = input.bytes;
  // Keeps the later narrowing of the size to `long` and `int` exact.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    fault = "cannot read " + path + ": too large";
    return false;
  }
  const std::string kind = objects.kind.name;
  // mavikadm takes no passphrase: a key is given decrypted.
  auto encrypted = [&]() {
    return "cannot read " + path + ": " +
           (std::is_same_v<T, EVP_PKEY> ? std::string("the key is encrypted; decrypt it with openssl pkey first")
                                        : kind + " " + std::to_string(objects.items.size() + 1) + " is encrypted");
  };
  const unsigned char* cursor = bytes.data();
  const unsigned char* const end = bytes.data() + bytes.size();
  if (T* object = bytes.empty() ? nullptr : objects.kind.fromDer(nullptr, &cursor, static_cast<long>(bytes.size()))) {
    objects.items.push_back(object);
    // A DER file is read whole: every object it holds is stored, or none.
    while (cursor < end) {
      // Once `most` is reached nothing more is parsed, so leftover bytes fail the file: with
      // `most` 1, even a second valid key is refused.
      T* next = objects.items.size() < most ? objects.kind.fromDer(nullptr, &cursor, end - cursor) : nullptr;
      if (next == nullptr) {
        fault = "cannot read " + path + ": it holds bytes after " + kind + " " + std::to_string(objects.items.size()) +
                " that are no " + kind;
        ERR_clear_error();
        return false;
      }
      objects.items.push_back(next);
    }
  } else if (std::is_same_v<T, EVP_PKEY> && !bytes.empty()) {
    // An encrypted PKCS#8 key in DER.
    cursor = bytes.data();
    // Only the outer structure is parsed, to recognise encryption; nothing is decrypted.
    if (X509_SIG* sealed = d2i_X509_SIG(nullptr, &cursor, static_cast<long>(bytes.size()))) {
      X509_SIG_free(sealed);
      fault = encrypted();
      ERR_clear_error();
      return false;
    }
  }
  if (objects.items.empty()) {
    mavik::BioPtr memory(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // Drops the errors of the DER attempt, so that the one examined after the loop comes from PEM
    // reading.
    ERR_clear_error();
    bool asked = false;
    while (memory && objects.items.size() < most) {
      T* next = objects.kind.fromPem(memory.get(), nullptr, RefusePassphrase, &asked);
      if (next == nullptr) break;
      objects.items.push_back(next);
    }
    const unsigned long error = ERR_peek_last_error();
    // Running out of blocks is the normal end of a PEM file, and OpenSSL reports it as a missing
    // start line.
    const bool clean = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    if (asked) {
      fault = encrypted();
      return false;
    }
    // A loop stopped by `most` leaves no such end error, hence the count test. If two certificates
    // were read and the next fails to decode, the message names certificate 3.
    if (objects.items.size() < most && !clean) {
      fault = "cannot read " + path + ": " + kind + " " + std::to_string(objects.items.size() + 1) + " is damaged";
      return false;
    }
  }
  ERR_clear_error();
  if (objects.items.empty()) fault = "cannot read a " + kind + " from " + path;
  return !objects.items.empty();
}

// The template's body is visible only here, so another kind needs its own line here and in the
// header.
template bool ReadObjects(const std::string&, size_t, Objects<X509>&, std::string&);
template bool ReadObjects(const std::string&, size_t, Objects<X509_CRL>&, std::string&);
template bool ReadObjects(const std::string&, size_t, Objects<EVP_PKEY>&, std::string&);

}  // namespace mavikadm

// Key containers on disk:
//   <root>/keys/<user|machine>/<name>/meta        alg, provtype, keyspec, pin=yes|no
//   <root>/keys/<user|machine>/<name>/public.der  SubjectPublicKeyInfo
//   <root>/keys/<user|machine>/<name>/private.p8  PKCS#8, PBES2-encrypted with the PIN
// The public key is kept in the clear so that a certificate's key can be
// found and compared without the PIN. A container whose folder or private
// key file others can read or write is refused.
#include <sys/stat.h>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "process_files.h"
#include "provider.h"

namespace mavik {
namespace {

EVP_PKEY* DecodePrivateKey(const SecretBytes& file, const SecretBytes* pin) {
  const unsigned char* cursor = file.data();
  long size = static_cast<long>(file.size());
  PKCS8_PRIV_KEY_INFO* info = nullptr;
  if (pin == nullptr) {
    info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, size);
  } else {
    X509_SIG* encrypted = d2i_X509_SIG(nullptr, &cursor, size);
    if (encrypted == nullptr) return nullptr;
    info = PKCS8_decrypt(encrypted, reinterpret_cast<const char*>(pin->data()),
                         static_cast<int>(pin->size()));
    X509_SIG_free(encrypted);
  }
  if (info == nullptr) return nullptr;
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

std::string MetaValue(const ContainerRef& container, const std::string& key) {
  std::vector<unsigned char> bytes;
  if (!ReadRegularFileBytes(ContainerDirectory(container) + "/meta", bytes)) return std::string();
  const std::string meta(bytes.begin(), bytes.end());
  const std::string prefix = key + "=";
  for (size_t start = 0; start < meta.size();) {
    const size_t end = std::min(meta.find('\n', start), meta.size());
    if (meta.compare(start, prefix.size(), prefix) == 0)
      return meta.substr(start + prefix.size(), end - start - prefix.size());
    start = end + 1;
  }
  return std::string();
}

}  // namespace

std::unique_lock<std::mutex> KeyDecodingLock() {
  static std::mutex decoding;
  return std::unique_lock<std::mutex>(decoding);
}

bool ContainerHasPin(const ContainerRef& container, bool& hasPin) {
  if (ContainerDirectory(container).empty()) return false;
  std::string pin = MetaValue(container, "pin");
  if (pin != "yes" && pin != "no") return false;
  hasPin = pin == "yes";
  return true;
}

EVP_PKEY* ReadContainerPublicKey(const ContainerRef& container) {
  std::string directory = ContainerDirectory(container);
  std::vector<unsigned char> der;
  if (directory.empty() || !ReadRegularFileBytes(directory + "/public.der", der) || der.empty())
    return FailNull<EVP_PKEY>(NTE_BAD_KEYSET);
  EnsureEngine();
  const unsigned char* cursor = der.data();
  std::unique_lock<std::mutex> lock = KeyDecodingLock();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size()));
  if (key == nullptr) return FailNull<EVP_PKEY>(NTE_KEYSET_ENTRY_BAD);
  return key;
}

bool GuardedContainer(const ContainerRef& container, SecretBytes* privateKeyFile) {
  std::string directory = ContainerDirectory(container);
  if (directory.empty()) return Fail(NTE_BAD_KEYSET);
  Refusal refusal;
  struct stat status;
  std::string real;
  int held = -1;
  PathCheck check = JudgePath(directory, Guard::secret, refusal, &status, &real, Base(), &held);
  // The key file is the one in the folder judged, whatever its path leads
  // to meanwhile.
  const ortane::Descriptor folder(held);
  const Base judged(real, folder.get());
  if (check == PathCheck::safe && !S_ISDIR(status.st_mode)) check = PathCheck::missing;
  std::vector<unsigned char> raw;
  if (check == PathCheck::safe && privateKeyFile != nullptr) {
    check = ReadJudgedFile("private.p8", Guard::secret, raw, refusal, nullptr, judged);
    privateKeyFile->Assign(raw.data(), raw.size());
    if (!raw.empty()) OPENSSL_cleanse(raw.data(), raw.size());
    if (check == PathCheck::safe && privateKeyFile->empty()) check = PathCheck::missing;
  } else if (check == PathCheck::safe) {
    check = JudgePath("private.p8", Guard::secret, refusal, &status, nullptr, judged);
  }
  if (check == PathCheck::refused) {
    MAVIK_TRACE_REFUSAL("key container", refusal);
    return Fail(static_cast<DWORD>(E_ACCESSDENIED));
  }
  return check == PathCheck::safe || Fail(NTE_BAD_KEYSET);
}

EVP_PKEY* OpenContainerPrivateKey(const ContainerRef& container, const SecretBytes* pin) {
  SecretBytes file;
  if (!GuardedContainer(container, &file)) return nullptr;
  EVP_PKEY* publicKey = ReadContainerPublicKey(container);
  if (publicKey == nullptr) return nullptr;
  EVP_PKEY* key = DecodePrivateKey(file, pin);
  ERR_clear_error();
  // A wrong PIN nearly always breaks the padding; comparing with the public
  // key settles the rare case where garbage decrypts.
  bool matches = key != nullptr && EVP_PKEY_eq(key, publicKey) == 1;
  EVP_PKEY_free(publicKey);
  if (!matches) {
    EVP_PKEY_free(key);
    return FailNull<EVP_PKEY>(pin != nullptr ? SCARD_W_WRONG_CHV : NTE_KEYSET_ENTRY_BAD);
  }
  return key;
}

}  // namespace mavik

#include "key_link.h"

#include <openssl/crypto.h>
#include <unistd.h>
#include <openssl/err.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "file_changes.h"
#include "mavik_openssl.h"
#include "owner_ids.h"
#include "process_files.h"
#include "store_folder.h"

namespace mavikadm {
namespace {

using mavik::Location;

std::string ErrorText(DWORD error) {
  char text[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                     sizeof text, nullptr) == 0)
    return std::string();
  std::string message = text;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

// Whether the account that signs with the container in `real`, held by
// `folder`, can read its key file, read as the platform reads it then:
// what is wrong, or an empty text (also for a missing file, which opening
// the container names).
std::string KeyFileReadable(const std::string& real, int folder) {
  std::vector<unsigned char> keyFile;
  mavik::Refusal refusal;
  const mavik::PathCheck check =
      mavik::ReadJudgedFile("private.p8", mavik::Guard::secret, keyFile, refusal, nullptr, mavik::Base(real, folder));
  if (!keyFile.empty()) OPENSSL_cleanse(keyFile.data(), keyFile.size());
  return check == mavik::PathCheck::refused ? RefusalMessage("key container", refusal) : std::string();
}

// Whether the file `name` of a container held by `folder` (`named` in
// messages) can be read as the platform reads it. What is wrong with the
// system's text, or an empty text (also for a missing file, which opening
// the container names).
std::string Unreadable(int folder, const char* name, const std::string& named) {
  std::vector<unsigned char> bytes;
  int error = 0;
  if (mavik::ReadRegularFileBytesIn(folder, name, bytes, &error) || error == ENOENT) return std::string();
  return "cannot read " + named + ": " + (error == EINVAL ? "it is not a regular file" : std::strerror(error));
}

// The key container a certificate links to, checked as the platform
// checks it when it signs: its folder and key file judged and the key file
// read, for the account that signs with it, and its provider opened with
// the type the link gives (else the key's). The container's public key and
// that type, or null with what is wrong in `fault`.
mavik::PkeyPtr LinkedContainerKey(const mavik::ContainerRef& reference, const std::string& givenType,
                                  DWORD keySpec, DWORD& providerType, std::string& fault) {
  const std::string directory = mavik::ContainerDirectory(reference);
  std::optional<ActingAsOwner> owner;
  if (reference.location == Location::machine) {
    owner.emplace(directory);
    fault = owner->fault();
    if (!fault.empty()) return nullptr;
  }
  std::string real;
  int held = -1;
  // The files read are those of the folder judged.
  fault = Refused("key container", directory, mavik::Guard::secret, &real, &held);
  const ortane::Descriptor folder(held);
  if (fault.empty() && folder.get() >= 0) fault = KeyFileReadable(real, folder.get());
  if (!fault.empty()) return nullptr;
  for (const char* file : {"public.der", "meta"}) {
    if (folder.get() >= 0) fault = Unreadable(folder.get(), file, directory + "/" + file);
    if (!fault.empty()) return nullptr;
  }
  mavik::PkeyPtr key(mavik::ReadContainerPublicKey(reference));
  if (!key) {
    fault = PlatformFault("no key container " + reference.name + " (" + directory + ")", GetLastError());
    return nullptr;
  }
  providerType = givenType.empty() ? ProviderTypeOfKey(key.get()) : static_cast<DWORD>(std::stoul(givenType));
  mavik::PinSource noPin;
  noPin.silent = true;
  ProviderHandle provider;
  provider.handle = mavik::OpenContainerProvider(reference, providerType, keySpec, noPin);
  if (provider.handle == 0) {
    fault = PlatformFault("the platform cannot use the key container " + directory, GetLastError());
    return nullptr;
  }
  return key;
}

}  // namespace

DWORD ProviderTypeOfKey(const EVP_PKEY* key) {
  switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2001:
      return PROV_GOST_2001_DH;
    case NID_id_GostR3410_2012_256:
      return PROV_GOST_2012_256;
    case NID_id_GostR3410_2012_512:
      return PROV_GOST_2012_512;
    default:
      return 0;
  }
}

std::string PlatformFault(const std::string& what, DWORD error) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error));
  const std::string text = ErrorText(error);
  return what + " (" + code + (text.empty() ? "" : ": " + text) + ")";
}

std::string KeyLink(const Options& options, const Objects<X509>& certificates, const std::string& file,
                    std::string& link, std::vector<bool>& linked) {
  linked.assign(certificates.items.size(), false);
  const std::string container = OptionValue(options, "--container");
  if (container.empty()) return std::string();
  const std::string location = OptionValue(options, "--container-location", "user");
  mavik::ContainerRef reference{container, location == "machine" ? Location::machine : Location::user};
  const std::string keySpec = OptionValue(options, "--keyspec", "1");
  DWORD providerType = 0;
  std::string fault;
  mavik::PkeyPtr key = LinkedContainerKey(reference, OptionValue(options, "--provtype"),
                                          static_cast<DWORD>(std::stoul(keySpec)), providerType, fault);
  if (!key) return fault;
  bool any = false;
  for (size_t i = 0; i < certificates.items.size(); ++i) {
    linked[i] = EVP_PKEY_eq(X509_get0_pubkey(certificates.items[i]), key.get()) == 1;
    any = any || linked[i];
  }
  ERR_clear_error();
  if (!any)
    return "the key of container " + container + " is not the key of " +
           (certificates.items.size() == 1 ? "the certificate" : "any certificate") + " in " + file;
  link = "container=" + container + "\nlocation=" + location + "\nprovtype=" + std::to_string(providerType) +
         "\nkeyspec=" + keySpec + "\nprovname=" + OptionValue(options, "--provname") + "\n";
  return std::string();
}

}  // namespace mavikadm

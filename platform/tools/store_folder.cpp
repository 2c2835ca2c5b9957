#include "store_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "mavik_internal.h"
#include "process_files.h"

namespace mavikadm {
namespace {

// The name of the folder of the store `name` in the stores folder `stores`
// (`real` without links, listed through `held`, which holds it): the
// one whose name the platform matches with it, without regard to case, or
// `name` for a new one. What is wrong, or an empty text.
std::string StoreFolderName(const std::string& stores, const std::string& real, int held, const std::string& name,
                            std::string& folder) {
  const mavik::StoreFolderList list = mavik::StoreFolderNames(real, held);
  const std::vector<std::string> folders = mavik::StoreFolders(list, name);
  // Without the listing, a store of the same name in another case may be
  // there already: a new folder beside it would hide what either holds.
  if (folders.empty() && list.error != 0)
    return "cannot list " + stores + ": " + std::strerror(list.error) + "; the store " + name +
           " is made only where a store whose name differs from it only in case can be looked for";
  if (folders.size() > 1)
    return "the store " + name + " is both " + stores + "/" + folders[0] + " and " + stores + "/" + folders[1] +
           ", which differ only in case: the platform refuses it until they are merged into one";
  folder = folders.empty() ? name : folders[0];
  return std::string();
}

// How long a command waits for another that adds to a store of the same
// stores folder.
constexpr int kStoresLockSeconds = 10;

// Whether the store of `location` is judged for every account as well as
// for the one that runs mavikadm. The machine's stores are read by every
// account, which takes from them only what root owns: made by root, they
// must let every account read them. What another account makes there is
// its own, which every other account refuses whatever its modes, so it is
// judged for that account alone, as a user's stores are.
bool ForEveryAccount(mavik::Location location) { return location == mavik::Location::machine && geteuid() == 0; }

}  // namespace

Modes StoreModes(mavik::Location location) { return location == mavik::Location::machine ? kReadable : kPrivate; }

std::string Refused(const char* what, const std::string& path, mavik::Guard guard, std::string* real, int* held) {
  mavik::Refusal refusal;
  if (real != nullptr) real->clear();
  if (mavik::JudgePath(path, guard, refusal, nullptr, real, {}, held) != mavik::PathCheck::refused)
    return std::string();
  return RefusalMessage(what, refusal);
}

std::string JudgeStore(const Target& target) {
  const std::string stores = mavik::StoresDirectory(target.location);
  if (stores.empty()) return "no root for the stores: set MAVIK_ROOT or HOME";
  std::string real;
  int held = -1;
  std::string fault = Refused("certificate store", stores, mavik::Guard::shared, &real, &held);
  const ortane::Descriptor folder(held);
  if (fault.empty() && !real.empty() && folder.get() >= 0) {
    std::string name;
    fault = StoreFolderName(stores, real, folder.get(), target.name, name);
    if (fault.empty()) fault = Refused("certificate store", stores + "/" + name, mavik::Guard::shared);
    if (fault.empty()) fault = Refused("certificate store", stores + "/" + name + "/crl", mavik::Guard::shared);
  }
  mavik::Refusal refusal;
  if (fault.empty() && mavik::StoreRefused(target.location, target.name, refusal))
    fault = RefusalMessage("certificate store", refusal);
  // Also where the stores folder is yet to be made: a root or stores/
  // that exists may still keep every other account out.
  if (fault.empty() && ForEveryAccount(target.location) &&
      mavik::StoreRefusedForEveryAccount(target.location, target.name, refusal))
    fault = RefusalMessage("certificate store", refusal);
  return fault;
}

const Folder* OpenRoot(Changes& changes, const char* what, mavik::Location location, std::string& fault) {
  return changes.OpenFolders(what, mavik::LocationRoot(location), kReadable.folder, fault);
}

const Folder* OpenStoreFolder(Changes& changes, const Target& target, std::string& fault) {
  const Modes modes = StoreModes(target.location);
  // stores/ holds the machine's stores whichever location makes it: it is
  // made as the root is, and the folder of the location with its modes.
  const std::string path = mavik::StoresDirectory(target.location);
  const size_t slash = path.rfind('/');
  const Folder* stores = changes.OpenFolders("certificate store", path.substr(0, slash), kReadable.folder, fault);
  if (stores != nullptr) stores = changes.OpenFolder(*stores, path.substr(slash + 1), modes.folder, fault);
  if (stores == nullptr) return nullptr;
  fault = changes.Lock(*stores, kStoresLockSeconds);
  std::string name;
  if (fault.empty()) fault = StoreFolderName(stores->path, stores->real, stores->fd, target.name, name);
  if (!fault.empty()) return nullptr;
  return changes.OpenFolder(*stores, name, modes.folder, fault);
}

std::string Unlisted(const Folder& folder) {
  const int fd = openat(folder.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return std::string();
  }
  return "cannot list " + folder.path + ": " + std::strerror(errno) + "; the platform would never see what is added there";
}

}  // namespace mavikadm

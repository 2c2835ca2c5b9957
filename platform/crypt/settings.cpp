// Where the platform keeps its stores and key containers, and its settings
// file. Everything is read at call time so one process can switch roots,
// and a changed settings file counts from the next call on.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "mavik_internal.h"

namespace mavik {
namespace {

// A setuid or setgid process (secure execution) reads nothing here: whoever
// starts it must not choose the stores, keys and settings it uses.
const char* NonEmptyEnvironment(const char* name) {
  const char* value = secure_getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Without $HOME, the home folder of the effective user: the account whose
// files the platform accepts (see JudgePath) and whose permissions it has.
std::string HomeDirectory() {
  if (const char* home = NonEmptyEnvironment("HOME")) return home;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    return found->pw_dir;
  return std::string();
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string LocationRoot(Location location) {
  if (const char* root = NonEmptyEnvironment("MAVIK_ROOT")) return root;
  if (location == Location::machine) return "/var/lib/mavik";
  if (const char* data = NonEmptyEnvironment("XDG_DATA_HOME")) return std::string(data) + "/mavik";
  std::string home = HomeDirectory();
  if (home.empty()) return std::string();
  return home + "/.local/share/mavik";
}

bool ConfigValue(const std::string& key, std::string& value) {
  value.clear();
  std::string root = LocationRoot(Location::user);
  if (root.empty()) return true;
  std::vector<unsigned char> bytes;
  Refusal refusal;
  switch (ReadJudgedFile(root + "/config", Guard::shared, bytes, refusal)) {
    case PathCheck::missing:
      return true;
    case PathCheck::refused:
      MAVIK_TRACE_REFUSAL("settings file", refusal);
      return Fail(static_cast<DWORD>(E_ACCESSDENIED));
    case PathCheck::safe:
      break;
  }
  // Editors that save "UTF-8 with BOM" put one before the first key.
  const size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  std::istringstream config(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end()));
  std::string line;
  while (std::getline(config, line)) {
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    if (Trim(line.substr(0, equals)) == key) {
      value = Trim(line.substr(equals + 1));
      return true;
    }
  }
  return true;
}

bool ConfigSeconds(const std::string& key, int least, int most, int fallback, int& seconds) {
  seconds = fallback;
  std::string text;
  if (!ConfigValue(key, text)) return false;
  if (text.empty()) return true;
  // Digits only, so that "2abc", "1.9", "-5" and "0x10" are not read as a
  // number they start with; counting stops above `most`, so no length of
  // digits can wrap around into the range.
  long long value = 0;
  bool digits = true;
  for (char character : text) {
    if (character < '0' || character > '9') {
      digits = false;
      break;
    }
    if (value <= most) value = value * 10 + (character - '0');
  }
  if (digits && value >= least && value <= most) {
    seconds = static_cast<int>(value);
    return true;
  }
  MAVIK_TRACE("#error#: settings file: %s=%s is not a whole number of seconds from %d to %d; %d is used instead",
              key.c_str(), Printable(text).c_str(), least, most, fallback);
  return true;
}

bool MakeDirectories(const std::string& path, mode_t mode, std::vector<std::string>* made) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (mkdir(prefix.c_str(), mode) == 0) {
      if (made != nullptr) made->push_back(prefix);
      if (chmod(prefix.c_str(), mode) != 0) return false;  // the umask has no say
    } else if (errno != EEXIST) {
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

std::string StoresDirectory(Location location) {
  std::string root = LocationRoot(location);
  if (root.empty()) return std::string();
  return root + (location == Location::machine ? "/stores/machine" : "/stores/user");
}

std::string ContainerDirectory(const ContainerRef& container) {
  if (!IsSafeName(container.name)) return std::string();
  std::string root = LocationRoot(container.location);
  if (root.empty()) return std::string();
  const char* location = container.location == Location::machine ? "machine" : "user";
  return root + "/keys/" + location + "/" + container.name;
}

bool IsSafeName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool ListFolder(int folder, std::vector<ListedEntry>& entries) {
  entries.clear();
  const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char block[32768];
  ssize_t got = 0;
  while ((got = getdents64(fd, block, sizeof block)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      at += entry->d_reclen;
      const std::string name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({name, entry->d_type});
    }
  }
  const int error = errno;
  close(fd);
  if (got == 0) return true;
  errno = error;
  return false;
}

StoreFolderList StoreFolderNames(const std::string& stores, int held) {
  StoreFolderList list;
  list.stores = stores;
  std::vector<ListedEntry> entries;
  if (!ListFolder(held, entries)) {
    list.error = errno;
    entries.clear();
  }
  for (const ListedEntry& entry : entries) {
    if (!IsSafeName(entry.name)) continue;
    // A link, or a type readdir does not tell, is a store when it leads to a folder.
    struct stat status;
    if (entry.type == DT_DIR || ((entry.type == DT_LNK || entry.type == DT_UNKNOWN) &&
                                 fstatat(held, entry.name.c_str(), &status, 0) == 0 && S_ISDIR(status.st_mode)))
      list.names.push_back(entry.name);
  }
  if (list.error != 0) {
    // A part of the names would pass for all of them. A folder that can be
    // entered but not read (mode 0311) still gives the store of the exact
    // name; only folders that differ from it in case stay unknown.
    list.names.clear();
    MAVIK_TRACE("#warn#: stores folder %s cannot be listed: %s; a store there is found by its exact name only, "
                "and folders whose names differ from it in case cannot be looked for",
                Printable(stores).c_str(), std::strerror(list.error));
  }
  std::sort(list.names.begin(), list.names.end());
  return list;
}

std::vector<std::string> StoreFolders(const StoreFolderList& list, const std::string& name) {
  std::vector<std::string> folders;
  if (list.error != 0) {
    struct stat status;
    if (stat((list.stores + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode)) folders.push_back(name);
    return folders;
  }
  for (const std::string& folder : list.names)
    if (SameIgnoringAsciiCase(folder, name)) folders.push_back(folder);
  return folders;
}

}  // namespace mavik

#include "folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "ending_signals.h"
#include "file_steps.h"
#include "file_owners.h"
#include "process_files.h"

namespace mavikadm {
namespace {

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string Child(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// As many links as the kernel follows in one lookup.
constexpr int kMostLinks = 40;

// The target of the link `name` in the folder `folder`.
bool ReadLinkAt(int folder, const std::string& name, std::string& target) {
  char buffer[PATH_MAX];
  const ssize_t size = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
  if (size <= 0 || static_cast<size_t>(size) == sizeof buffer) return false;
  target.assign(buffer, static_cast<size_t>(size));
  return true;
}

}  // namespace

std::string RefusalMessage(const std::string& what, const mavik::Refusal& refusal) {
  const std::string fix = mavik::RefusalFix(refusal);
  return what + " refused: " + refusal.path + " " + refusal.reason + "; the platform reads nothing from there" +
         (fix.empty() ? std::string() : " (" + fix + ")");
}

OpenedFolders::~OpenedFolders() {
  for (const Folder& folder : folders_) close(folder.fd);
}

const Folder* OpenedFolders::Judged(mavik::PathCheck check, const mavik::Refusal& refusal, const std::string& what,
                                    const std::string& path, const std::string& real, const struct stat& status,
                                    int held, std::string& fault) {
  ortane::Descriptor folder(held);
  switch (check) {
    case mavik::PathCheck::refused:
      fault = RefusalMessage(what, refusal);
      return nullptr;
    case mavik::PathCheck::missing:
      return nullptr;
    case mavik::PathCheck::safe:
      break;
  }
  if (!S_ISDIR(status.st_mode)) {
    fault = "cannot create the folder " + path + ": " + SystemText(ENOTDIR);
    return nullptr;
  }
  folders_.push_back({folder.release(), what, path, real});
  return &folders_.back();
}

const Folder* OpenedFolders::OpenFolders(const std::string& what, const std::string& path, mode_t mode,
                                         std::string& fault) {
  mavik::Refusal refusal;
  struct stat status;
  std::string real;
  int held = -1;
  const mavik::PathCheck check = mavik::JudgePath(path, mavik::Guard::shared, refusal, &status, &real, {}, &held);
  if (check == mavik::PathCheck::missing) return Walk(what, path, mode, fault);
  return Judged(check, refusal, what, path, real, status, held, fault);
}

// The path is never looked up again as a whole, since another account may
// have put a link or a folder of its own where a part was missing: it is
// walked from "/" one folder at a time, each held by its descriptor. What
// is there, or appears meanwhile, is judged before it is entered, as the
// platform judges the rest of the path from the folder before it (a folder
// on the way as such, the end as what it reads); what is missing is made
// in the folder held, and is the caller's.
const Folder* OpenedFolders::Walk(const std::string& what, const std::string& path, mode_t mode,
                                  std::string& fault) {
  const std::string cannot = "cannot create the folder " + path + ": ";
  // The elements still to go, the next one last, each with the path that
  // names it in messages; those a link leads to must be there.
  struct Element {
    std::string name;
    std::string shown;
    bool throughLink;
  };
  std::vector<Element> ahead;
  const bool absolute = !path.empty() && path[0] == '/';
  if (!absolute) {
    std::unique_ptr<char, decltype(&std::free)> working(getcwd(nullptr, 0), &std::free);
    if (!working) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    std::string shown;
    for (const std::string& part : Components(working.get())) {
      shown += "/" + part;
      ahead.push_back({part, shown, false});
    }
  }
  std::string shown = absolute ? "/" : "";
  for (const std::string& part : Components(path)) {
    shown += (shown.empty() || shown == "/" ? "" : "/") + part;
    ahead.push_back({part, shown, false});
  }
  std::vector<Element> pending(ahead.rbegin(), ahead.rend());
  // Nobody but the caller and root can move what is theirs out of a folder
  // that passed the judging, or put something else in its place.
  const ortane::Owners owners;

  mavik::Refusal refusal;
  struct stat status;
  std::string real;
  int held = -1;
  const mavik::PathCheck top = mavik::JudgePath("/", mavik::Guard::shared, refusal, &status, &real, {}, &held);
  // The folders from "/" to where the walk is, as ".." takes them.
  std::vector<const Folder*> trail{Judged(top, refusal, what, "/", real, status, held, fault)};
  if (top == mavik::PathCheck::missing) fault = cannot + SystemText(ENOENT);
  bool made = false;
  int links = 0;
  while (!pending.empty() && trail.back() != nullptr) {
    const Element next = std::move(pending.back());
    pending.pop_back();
    if (next.name == ".") continue;
    if (next.name == "..") {
      // Out of a folder made here, which would be left for nothing.
      if (made) {
        fault = cannot + SystemText(ENOENT);
        return nullptr;
      }
      if (trail.size() > 1) trail.pop_back();
      continue;
    }
    const Folder& parent = *trail.back();
    bool exists = fstatat(parent.fd, next.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    if (!exists && next.throughLink) {
      fault = cannot + "it is a link to nothing, or went while it was judged";
      return nullptr;
    }
    if (!exists) {
      const Folder* folder = MakeFolder(parent, next.name, next.shown, mode, exists, fault);
      if (!exists) {
        trail.push_back(folder);
        made = true;
        continue;
      }
      // Made by someone else since it was looked at.
      if (fstatat(parent.fd, next.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        fault = cannot + "it went while it was judged";
        return nullptr;
      }
    }
    std::string rest = next.name;
    for (auto after = pending.rbegin(); after != pending.rend(); ++after) rest += "/" + after->name;
    struct stat judged;
    const mavik::PathCheck check =
        mavik::JudgePath(rest, mavik::Guard::shared, refusal, &judged, &real, mavik::Base(parent.real, parent.fd), &held);
    // All the rest is there by now.
    if (check != mavik::PathCheck::missing) return Judged(check, refusal, what, path, real, judged, held, fault);
    // It passed as a folder on the way, if it was there while it was
    // judged: it was when it is still what was looked at before and only
    // the caller or root could have moved that away and back.
    const std::string replaced = "the folder " + next.shown + " was replaced while it was judged";
    if (S_ISLNK(status.st_mode)) {
      std::string target;
      if (!owners.trusted(status.st_uid) || !ReadLinkAt(parent.fd, next.name, target)) {
        fault = replaced;
        return nullptr;
      }
      if (++links > kMostLinks) {
        fault = cannot + SystemText(ELOOP);
        return nullptr;
      }
      if (target[0] == '/') trail.resize(1);
      const std::vector<std::string> parts = Components(target);
      for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_back({*part, next.shown, true});
      continue;
    }
    const int fd = openat(parent.fd, next.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened;
    if (fd < 0 || fstat(fd, &opened) != 0) {
      fault = cannot + SystemText(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
    if (!ortane::SameFile(opened, status) || !owners.folderTrusted(opened)) {
      close(fd);
      fault = replaced;
      return nullptr;
    }
    folders_.push_back({fd, what, next.shown, Child(parent.real, next.name)});
    trail.push_back(&folders_.back());
  }
  return trail.back();
}

const Folder* OpenedFolders::MakeFolder(const Folder& parent, const std::string& name, const std::string& path,
                                        mode_t mode, bool& exists, std::string& fault) {
  const std::string cannot = "cannot create the folder " + path + ": ";
  int error = 0;
  {
    // Made and registered at once, so that a signal never leaves it.
    endings::Hold hold;
    if (mkdirat(parent.fd, name.c_str(), mode) == 0) {
      made_.push_back({parent.fd, name, path});
    } else {
      error = errno;
    }
  }
  exists = error == EEXIST;
  if (error != 0) {
    if (!exists) fault = cannot + SystemText(error);
    return nullptr;
  }
  // The umask has no say.
  const int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || fchmod(fd, mode) != 0) {
    fault = cannot + SystemText(errno);
    if (fd >= 0) close(fd);
    return nullptr;
  }
  folders_.push_back({fd, parent.what, path, Child(parent.real, name)});
  return &folders_.back();
}

const Folder* OpenedFolders::OpenFolder(const Folder& parent, const std::string& name, mode_t mode,
                                        std::string& fault) {
  const std::string path = parent.path + "/" + name;
  const std::string cannot = "cannot create the folder " + path + ": ";
  struct stat status;
  if (fstatat(parent.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      fault = cannot + SystemText(errno);
      return nullptr;
    }
    bool exists = false;
    const Folder* made = MakeFolder(parent, name, path, mode, exists, fault);
    if (!exists) return made;
  }
  // There already, or made by someone else since it was looked at: it is
  // judged as the platform judges it, and entered as it was judged.
  mavik::Refusal refusal;
  std::string real;
  int held = -1;
  const mavik::PathCheck check =
      mavik::JudgePath(name, mavik::Guard::shared, refusal, &status, &real, mavik::Base(parent.real, parent.fd), &held);
  if (check == mavik::PathCheck::missing) fault = cannot + "it is a link to nothing, or went while it was judged";
  return Judged(check, refusal, parent.what, path, real, status, held, fault);
}

void OpenedFolders::RemoveMade(std::string* failures) const {
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
    if (unlinkat(folder->parent, folder->name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && failures != nullptr)
      *failures += "; cannot remove the folder " + folder->path + ": " + SystemText(errno);
  }
}

void OpenedFolders::ForgetMade() { made_.clear(); }

}  // namespace mavikadm

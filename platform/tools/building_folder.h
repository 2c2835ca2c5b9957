// The building folder of a new key container: the container is written
// whole under a temporary name beside its place and renamed into place, and
// what a command that was killed left is removed by the next one.
#ifndef MAVIKADM_BUILDING_FOLDER_H
#define MAVIKADM_BUILDING_FOLDER_H

#include <optional>
#include <string>
#include <vector>

#include "ending_signals.h"
#include "file_changes.h"

namespace mavikadm {

// The files a key container holds, the only ones a building folder is
// given.
inline constexpr const char* kContainerFiles[] = {"public.der", "private.p8", "meta"};

// A key container being made under a temporary name in the folder of its
// location: removed with what was written in it unless it is moved into
// place and kept there. It is locked for as long as it is built, so that a
// building folder nobody holds is known to be left by a command that was
// killed.
class BuildingFolder {
 public:
  BuildingFolder();
  BuildingFolder(const BuildingFolder&) = delete;
  BuildingFolder& operator=(const BuildingFolder&) = delete;
  ~BuildingFolder();

  std::string Make(const Folder& parent);
  // The name the platform knows the container by while it is made.
  const std::string& name() const { return name_; }

  std::string Write(const std::string& file, const unsigned char* data, size_t size);

  // Renames it to `name` in its parent, never over a container that came
  // meanwhile. Until it is kept, it is removed from there as it would have
  // been from its temporary name, so that the caller can report it first.
  std::string MoveTo(const std::string& name);
  // Keeps the container that was moved into place.
  void Keep();

  // As Changes::Undo.
  std::string Undo();

  // Removes the building folders in `parent` that no command holds, with
  // the container files in them, never following a link; one that holds
  // anything else is left. What could not be removed, one text each.
  static std::vector<std::string> RemoveLeftovers(const Folder& parent);

 private:
  void Remove(std::string* failures) const;
  static void RemoveOnSignal(const void* self);

  // Read by the signal step: changed only under endings::Hold.
  int parent_ = -1;
  std::string parentPath_;
  int fd_ = -1;
  std::string name_;  // empty when there is none, or it was kept
  std::string path_;
  std::vector<std::string> files_;
  std::optional<endings::Step> step_;
};

}  // namespace mavikadm

#endif

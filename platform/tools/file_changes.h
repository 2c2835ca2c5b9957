// mavikadm's file transactions. Whatever a command refuses or fails, the
// root is left as it was: store files are made under temporary names and
// renamed into place only when all of them are written, and a key container
// is built in a folder of its own that is renamed into place whole.
#ifndef MAVIKADM_FILE_CHANGES_H
#define MAVIKADM_FILE_CHANGES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace mavikadm {

// Modes of what mavikadm creates: private to the account that runs it,
// except the machine's stores, which every account may read. Set
// explicitly, whatever the umask.
struct Modes {
  mode_t folder;
  mode_t file;
};
inline constexpr Modes kPrivate{0700, 0600};
inline constexpr Modes kReadable{0755, 0644};

// Fills a file just made (`fd`, closed here) with `data` and gives it
// `mode`: 0, or the errno of what failed.
int FillFile(int fd, const unsigned char* data, size_t size, mode_t mode);

// The changes of one command: folders made and files written under
// temporary names, put in place together by Commit. Until then, and when
// anything fails, none of it is left: files Commit replaced get their old
// content back, and the folders made go again.
class Changes {
 public:
  Changes() = default;
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
  ~Changes();

  // Makes a folder and its missing parents; what failed, or an empty text.
  std::string MakeFolders(const std::string& path, mode_t mode);

  // Writes the content of `path` beside it. A file that already holds
  // exactly these bytes is left alone.
  std::string Write(const std::string& path, const unsigned char* data, size_t size, mode_t mode);
  std::string Write(const std::string& path, const std::string& text, mode_t mode);

  // Puts every file in place, in the order written; what failed, or an
  // empty text. Afterwards nothing is undone.
  std::string Commit();

 private:
  struct File {
    std::string temporary;
    std::string path;
    bool replaces = false;
    std::string backup;
  };
  std::vector<File> files_;
  std::vector<std::string> folders_;
};

// A key container being made under a temporary name in the folder of its
// location: removed with what was written in it unless it is moved into
// place.
class BuildingFolder {
 public:
  BuildingFolder() = default;
  BuildingFolder(const BuildingFolder&) = delete;
  BuildingFolder& operator=(const BuildingFolder&) = delete;
  ~BuildingFolder();

  std::string Make(const std::string& parent);
  // The name the platform knows the container by while it is made.
  std::string name() const { return path_.substr(path_.rfind('/') + 1); }

  std::string Write(const std::string& file, const unsigned char* data, size_t size);

  // Never over a container that came meanwhile.
  std::string MoveTo(const std::string& place);

 private:
  std::string path_;
  std::vector<std::string> files_;
};

}  // namespace mavikadm

#endif

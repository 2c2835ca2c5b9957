// Whose a file, a folder or a link is, as far as the caller can tell: the
// one judgement of ownership that the platform's files (settings, stores,
// key containers, the PIN-entry program and the links to them, and the
// name a PIN-entry script is handed to its interpreter by), mavikadm's
// walk, the example host's --out and the support library's trace file all
// go by.
//
// A static library with hidden names, linked into each library and
// program that judges files: none of it is exported.
#ifndef ORTANE_FILE_OWNERS_H
#define ORTANE_FILE_OWNERS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process_files.h"

namespace ortane {

// Why accounts other than the caller and root may change what the
// caller's root folder holds (Owners::othersMayChange, which takes no
// root on trust): "the root folder / belongs to an account the user
// namespace does not map", say. Whatever the system looks up by an
// absolute name, such as a program's loader, is found through it. Empty
// where only the caller and root may.
std::string RootFolderFault();
// The same, with the caller's root folder held as it was judged.
Descriptor JudgedRootFolder(std::string& why);

// The owners of files as the caller's user namespace shows them. Where it
// does not map every id (any namespace but the initial one, whose uid_map
// maps them all), the kernel shows every account the namespace does not
// map as the overflow id (/proc/sys/kernel/overflowuid, 65534), and those
// accounts share the namespace's file systems: an owner shown so is
// unknown, and never taken for the caller, for root or for the owner of a
// folder. So is any owner outside the map. Where the caller's own id is
// unknown (a namespace whose maps are not written yet, or a container's
// 65534 where the overflow id is 65534), nothing is the caller's and
// nothing is root's.
//
// The map and the overflow id are read through the process file system
// the caller's root holds, checked to be one and with nothing mounted over
// the files read; the map, which never changes once written, is kept while
// the process stays in its user namespace (whose identity is read there
// too). Where the map cannot be read so, only the overflow id is unknown;
// where /proc is missing, is not the kernel's or does not show the caller,
// whether the caller runs in a user namespace at all cannot be told, and
// the refusals say so, and why; where the overflow id
// cannot be read, the id the kernel uses unless its administrator changes
// it (65534) stands for it.
class Owners {
 public:
  Owners();

  // Whether `id` is one account, as the caller's user namespace shows it.
  bool known(uid_t id) const;
  bool callerKnown() const { return known(caller_); }
  bool callers(uid_t id) const { return id == caller_ && known(id); }
  bool roots(uid_t id) const { return id == 0 && known(id) && callerKnown(); }
  // The caller's or root's: what the caller may rely on as its own.
  bool trusted(uid_t id) const { return callers(id) || roots(id); }
  bool same(uid_t one, uid_t other) const { return one == other && known(one); }

  // Whether the caller's root or /dev, found by what they are and not by
  // a path, is `folder`.
  bool isRoot(const struct stat& folder) const;
  bool isDevices(const struct stat& folder) const;

  // Whether `folder` is the caller's own or root's, or, where its owner is
  // unknown or root while the caller is not known, the caller's root or
  // /dev: whoever laid out the caller's root chose those along with all
  // the caller runs, and a rootless container's root shows them as the
  // overflow id. A /dev or root of another account the namespace maps is
  // that account's, as anywhere.
  bool folderTrusted(const struct stat& folder) const;
  // Whether accounts other than the caller (and root) may change what
  // `folder` holds: group or others by its mode, or its owner.
  bool othersMayWrite(const struct stat& folder) const {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !folderTrusted(folder);
  }
  // Why accounts other than the caller and root may change what `folder`
  // (shown as `shown`) holds, taking no folder on trust: it is neither
  // the caller's nor root's as trusted() tells (an owner the caller
  // cannot tell from another account is not taken for root's here, not
  // even that of the caller's root or /dev, which folderTrusted() judges
  // by its mode), or its group or others may write it, sticky or not
  // (whoever may write a folder may rename away what is in it that is
  // its own, and put anything there). "/ belongs to another account",
  // "/ belongs to an account the user namespace does not map", "/ is
  // writable by group or others", or, where the caller's own id is not
  // known, "/ cannot be told to be the caller's or root's: the user
  // namespace does not map the caller"; empty where only the caller and
  // root may change it.
  std::string othersMayChange(const std::string& shown, const struct stat& folder) const;

  // For refusals. An owner that is not known: "an account the user
  // namespace does not map", or, where the overflow id may also be an
  // account it maps, "an account the overflow id 65534 stands for (...)";
  // where /proc cannot show the map, "an account the id 65534 may stand
  // for (...)", with why whether there is a user namespace cannot be told.
  std::string unknownOwner(uid_t id) const;
  // The same as the owner of a folder: "whose owner the user namespace
  // does not map", "whose owner the overflow id 65534 stands for", "whose
  // owner the id 65534 may stand for (...)".
  std::string unknownFolderOwner(uid_t id) const;
  // Why the caller's own id is not known: "the user namespace does not
  // map the caller", "the caller's id is the overflow id 65534, ...", or,
  // where /proc cannot show the map, "the caller's id is 65534, ...", with
  // why whether there is a user namespace cannot be told.
  std::string unknownCaller() const;
  // Whether the caller's id is not known because the namespace maps no id
  // of the caller's at all (its maps are not written).
  bool callerUnmapped() const;
  // Where /proc cannot show the caller's map (ProcessFilesFault), why
  // whether it runs in a user namespace cannot be told; empty elsewhere.
  std::string namespaceUnknown() const;

 private:
  bool inMap(uid_t id) const;
  uid_t overflow() const;

  static constexpr uid_t kUsualOverflow = 65534;

  uid_t caller_;
  bool mapRead_ = false;
  bool mapsEveryId_ = false;
  // The ranges of the map as ids inside the namespace: first and count.
  std::vector<std::pair<unsigned long long, unsigned long long>> ranges_;
  mutable bool overflowLooked_ = false;
  mutable uid_t overflow_ = kUsualOverflow;
  void findRoot() const;
  mutable bool rootLooked_ = false;
  mutable bool rootKnown_ = false;
  mutable struct stat root_ {};
  mutable bool devicesKnown_ = false;
  mutable struct stat devices_ {};
};

// The judgements made on one thread while a SharedReading lives (the
// opening of every store a chain reads, say) share one reading of the user
// namespace: its identity, its map and its overflow id are read once for
// that piece of work instead of once for each path judged, which the
// platform does for every file it reads. A reading within another shares
// the outer one. The piece of work is one call of the platform: what its
// judgements found (the folders the platform's walk judged, the /proc that
// names the store folders it watches) may be taken again within it
// without a second look.
class SharedReading {
 public:
  SharedReading();
  ~SharedReading();
  SharedReading(const SharedReading&) = delete;
  SharedReading& operator=(const SharedReading&) = delete;

  // The piece of work of the reading that lives on this thread: a number
  // no other piece of work of the process had, or 0 where none lives.
  static unsigned long long Work();

 private:
  std::optional<Owners> owners_;  // none where an outer reading lives
};

// The owners one judgement goes by: those of the SharedReading that lives
// on this thread, or else read for it alone.
class JudgementOwners {
 public:
  JudgementOwners();
  const Owners& get() const { return shared_ != nullptr ? *shared_ : *own_; }

 private:
  const Owners* shared_;
  std::optional<Owners> own_;
};

}  // namespace ortane

#endif

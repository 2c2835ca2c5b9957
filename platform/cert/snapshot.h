// Store snapshots: what a store directory holds, read once per process and
// kept while nothing in the directory, its crl/ folder or what their links
// lead to has changed.
#ifndef MAVIK_SNAPSHOT_H
#define MAVIK_SNAPSHOT_H

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "certificate.h"
#include "process_files.h"

namespace mavik {

// The certificates (with their key links), the CRLs and the look-up indexes
// of one store directory. Nothing changes a snapshot once it is made; a
// changed directory gets a new one.
struct StoreSnapshot {
  std::string directory;
  uint64_t generation = 0;  // unique in the process: names this content
  std::vector<CertDataPtr> certificates;  // in store order
  std::vector<std::shared_ptr<const KeyProvInfo>> keyLinks;  // per certificate; null without a .prov file
  std::vector<X509_CRL*> crls;  // owned

  // Positions in store order (ascending) by key.
  using Positions = std::vector<uint32_t>;
  std::unordered_map<std::string, Positions> bySha1;
  std::unordered_map<std::string, Positions> byIssuerSerial;
  std::unordered_map<std::string, Positions> bySubjectKeyId;
  std::unordered_map<std::wstring, Positions> bySubjectAttribute;

  StoreSnapshot() = default;
  StoreSnapshot(const StoreSnapshot&) = delete;
  StoreSnapshot& operator=(const StoreSnapshot&) = delete;
  ~StoreSnapshot();

  // Appends a certificate in store order, with its key link (or null), to
  // the certificates and every index.
  void Add(CertDataPtr data, std::shared_ptr<const KeyProvInfo> keyLink);

  // The positions of a key, or null.
  template <typename Map, typename Key>
  static const Positions* Find(const Map& index, const Key& key) {
    auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second;
  }
};
using SnapshotPtr = std::shared_ptr<const StoreSnapshot>;


// A store as it is now: its snapshot, or why there is none.
struct StoreLookup {
  SnapshotPtr snapshot;  // null: no such store, or refused
  bool refused = false;  // the store, a file in it or a folder on the way to
                         // it could be changed by others (traced)
  Refusal refusal;       // what was refused
};
// The stores folder of a location, judged (with every folder on the way)
// and listed once for the opens of one call.
class StoresFolder {
 public:
  explicit StoresFolder(Location location);
  // The snapshot of a store as it is now. When nothing changed this costs
  // the judging of the store's folder and a look at the changes the kernel
  // reported. The store is the folder whose name matches without regard to
  // the case of ASCII letters; two such folders are refused (traced with
  // both names).
  StoreLookup Open(const std::string& name) const;

 private:
  std::string named_;  // <root>/stores/<user|machine>
  std::string real_;   // the same without links; empty when there is none
  ortane::Descriptor held_;  // that folder, as judged
  StoreFolderList folders_;  // the folders in it
  bool refused_ = false;
  Refusal refusal_;
};
StoreLookup StoreSnapshotOf(Location location, const std::string& name);

// Index keys.
std::string Sha1Key(const BYTE* sha1);
std::string IssuerSerialKey(const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial);
std::wstring SubjectAttributeKey(const std::string& oid, const std::wstring& text);

}  // namespace mavik

#endif

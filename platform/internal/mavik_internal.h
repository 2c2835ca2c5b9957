// Interfaces shared by the platform's own libraries (libmavik10, libmavik20
// and the CAdES library). Host code never includes this: it speaks only the
// documented CryptoAPI of <mavik/wincrypt.h>. None of these functions is
// exported: each library holds the stateless ones itself (platform_common)
// and reaches the others' through their call tables (mavik_calls.h).
#ifndef MAVIK_INTERNAL_H
#define MAVIK_INTERNAL_H

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ascii_case.h"
#include "certificate_index.h"
#include "mavik/wincrypt.h"
#include "mavik_openssl.h"
#include "mavik_util.h"

namespace mavik {

// ---- Settings (libmavik10) ------------------------------------------------

enum class Location { user, machine };

// Directory that holds the stores and containers of a location:
// $MAVIK_ROOT when set (read on every call), else the per-user data
// directory or the system directory. A setuid or setgid process reads no
// setting of the environment: its user's data directory is under the home
// folder of its effective user's passwd entry.
std::string LocationRoot(Location location);
// A value of <user root>/config ("key=value" lines); empty when unset or
// when there is no settings file. False (last error E_ACCESSDENIED, traced)
// when the settings file is refused (see JudgePath).
bool ConfigValue(const std::string& key, std::string& value);
// <root>/stores/<user|machine>; empty when the location has no root.
std::string StoresDirectory(Location location);
// A time limit of the settings file in whole seconds: `seconds` is the
// value of `key` when it is a decimal number from `least` to `most`, else
// `fallback` (unset or empty: silently; any other value with a trace line
// that names the setting and the value). False as for ConfigValue.
bool ConfigSeconds(const std::string& key, int least, int most, int fallback, int& seconds);
// True for a store or container name that can be used as one path element.
bool IsSafeName(const std::string& name);
// The folders (and links to folders) of the real folder `stores`.
struct StoreFolderList {
  std::string stores;
  std::vector<std::string> names;  // in name order
  int error = 0;                   // why `stores` could not be listed (names is then empty); 0: it was
};
// An entry of a folder: its name, and its type as the file system tells
// it (DT_UNKNOWN where it does not).
struct ListedEntry {
  std::string name;
  unsigned char type = 0;
};
// The entries of the folder `folder` holds (any descriptor of it, O_PATH
// too), "." and ".." left out; false with errno where it cannot be read
// whole.
bool ListFolder(int folder, std::vector<ListedEntry>& entries);
// Lists `stores`, through `held`, by which the caller holds that folder; a
// folder that cannot be listed is traced once.
StoreFolderList StoreFolderNames(const std::string& stores, int held);
// Those of `list` that hold the store `name`: store names are matched
// without regard to the case of ASCII letters, so every folder whose name
// differs from it only so. More than one is a store nobody can tell apart,
// which the platform refuses. When `stores` could not be listed, the folder
// of exactly that name, if there is one.
std::vector<std::string> StoreFolders(const StoreFolderList& list, const std::string& name);
// The largest file the platform reads (a certificate, a CRL, a key, the
// settings): larger ones fail with EFBIG.
constexpr size_t kLargestFile = size_t{1} << 30;
// The whole content of a file; false when it cannot be read, with the
// errno of the failure in `*error` (0 on success) when `error` is given.
// Whatever was read is wiped before it is dropped, as it may be a key.
bool ReadFileBytes(const std::string& path, std::vector<unsigned char>& bytes, int* error = nullptr);
// The same for a file of the platform's own (a key container's public key
// and description): opened without waiting, so that a FIFO put there cannot
// hold the caller, and read only when it is a regular file (else EINVAL).
bool ReadRegularFileBytes(const std::string& path, std::vector<unsigned char>& bytes, int* error = nullptr);
// The same for the file `name` in the folder held by `folder`.
bool ReadRegularFileBytesIn(int folder, const std::string& name, std::vector<unsigned char>& bytes,
                            int* error = nullptr);
// Creates a directory and its missing parents, those it creates with
// `mode` whatever the umask, and adds each it made to `*made`, parents
// first. False with errno set when one cannot be made.
bool MakeDirectories(const std::string& path, mode_t mode, std::vector<std::string>* made = nullptr);

// ---- Files the platform relies on ----------------------------------------

// What a file must be kept from: trust material, the settings and the
// PIN-entry program must not be writable by anyone but their owner and
// root; a key container must not be open to anyone but its owner at all.
enum class Guard { shared, secret };

enum class PathCheck { safe, missing, refused };

// The element of a path that was refused and what is wrong with it.
struct Refusal {
  std::string path;
  std::string reason;
};

// A real folder judged before, that a relative path is followed from:
// the descriptor `fd` by which the caller holds it, so that the path is
// followed beneath that very folder whatever its name leads to meanwhile,
// and its real path `real`, which names it in refusals. None (the default)
// follows a relative path from the working folder.
struct Base {
  Base() = default;
  explicit Base(std::string path, int held) : real(std::move(path)), fd(held) {}
  std::string real;
  int fd = -1;
};

// Follows `path` (relative to `base`, or to the working folder when `base`
// is empty) link by link as the kernel does, each folder held by a
// descriptor as it is entered, and judges every element on the way: each folder passed through
// and each link followed must belong to the caller or root, and a folder
// must not be writable by group or others unless it is sticky (as /tmp,
// where nobody can replace what others own). The object itself must belong
// to the caller or root and is judged by `guard`. On success `status` is
// the object's (links followed) and `real` its path without links; where
// `held` is not null, it receives a descriptor (O_PATH) of the object
// judged, opened beneath the folder held, for the caller to close (-1
// unless safe).
// `missing`: some element does not exist (nothing was refused before it).
PathCheck JudgePath(const std::string& path, Guard guard, Refusal& refusal, struct stat* status = nullptr,
                    std::string* real = nullptr, const Base& base = Base(), int* held = nullptr);
// What the platform does with the object of a path when it reads a store:
// lists a folder or reads a file.
enum class Use { list, read };
// JudgePath for every account that can reach `base` (a real folder judged
// before), not only for the caller: the platform, run by an account that is
// neither the owner nor root, has only the permissions of the group (or of
// others, outside the group), and reads nothing it cannot get to. So `base`
// and each folder passed on the way must let group and others enter, and
// the object must let them do `use`. The folders above `base` are not
// judged for them: whether others reach it is decided there, by their
// owners. Refusals name what every account cannot enter, list or read;
// `held` is as for JudgePath.
PathCheck JudgePathForEveryAccount(const std::string& path, const Base& base, Use use, Refusal& refusal,
                                   struct stat* status = nullptr, std::string* real = nullptr, int* held = nullptr);
// JudgePath for a regular file, which is then opened with `flags` (and
// O_NOFOLLOW, O_CLOEXEC) beneath the folder the walk held, and judged again
// as opened, so that nothing put in its place after the judging is used:
// `fd` is that descriptor (-1 unless safe), the caller's to close, and
// `status` its state.
PathCheck OpenJudgedFile(const std::string& path, Guard guard, int flags, int& fd, Refusal& refusal,
                         struct stat* status = nullptr, const Base& base = Base());
// JudgePath for a regular file, which is then read whole; `status` is the
// state of the file read.
PathCheck ReadJudgedFile(const std::string& path, Guard guard, std::vector<unsigned char>& bytes, Refusal& refusal,
                         struct stat* status = nullptr, const Base& base = Base());

// How the owner of a refused path mends it (a command, or what to do);
// empty when that depends on more than the path.
std::string RefusalFix(const Refusal& refusal);

// Writes "#error#: <what> refused: <path> <reason>" to the platform's trace
// (module "mavik", level 8) when trace is on.
void TraceRefusal(const char* function, int line, const char* what, const Refusal& refusal);
#define MAVIK_TRACE_REFUSAL(what, refusal) ::mavik::TraceRefusal(__func__, __LINE__, what, refusal)
// Writes one line of printf-style text to the platform's trace (module
// "mavik", level 8) when trace is on.
void TraceLine(const char* function, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
#define MAVIK_TRACE(...) ::mavik::TraceLine(__func__, __LINE__, __VA_ARGS__)
// Outside text as a trace line may show it: at most `longest` bytes, each
// byte that is not printable ASCII (and the backslash) as \xNN, so that
// nothing read from outside can forge a line or drive a terminal.
std::string Printable(const std::string& text, size_t longest = 256);

// ---- Engine and digests (libmavik10) -------------------------------------

// Loads the GOST engine once per process and makes it the default for its
// algorithms. Returns false when the engine is not available.
bool EnsureEngine();
// Decoding GOST keys (in certificates, SubjectPublicKeyInfo or PKCS#8)
// goes through engine code that is not safe to run from several threads at
// once; every decode of such data holds this lock.
std::unique_lock<std::mutex> KeyDecodingLock();
// The OpenSSL digest of a hash ALG_ID, or null (MD2 is not an OpenSSL
// digest: see CryptCreateHash).
const EVP_MD* DigestForAlgId(ALG_ID algId);
// The MD2 digest (RFC 1319) of `data`, computed by the platform.
std::vector<unsigned char> Md2Digest(const unsigned char* data, size_t size);
// The dotted text of an OID (empty when it does not fit).
std::string OidText(const ASN1_OBJECT* object);

// ---- Key containers (libmavik10) -----------------------------------------

struct ContainerRef {
  std::string name;
  Location location = Location::user;
};

// Where the PIN of a container comes from.
struct PinSource {
  bool explicitPin = false;  // PP_KEYEXCHANGE_PIN data was given
  SecretBytes pin;
  bool silent = false;  // no PIN-entry program may be asked
};

// A provider handle bound to a key container. The public key is read and
// compared by the caller; the private key is opened lazily with the PIN.
// Null with the last error set when the container does not exist.
HCRYPTPROV OpenContainerProvider(const ContainerRef& container, DWORD provType,
                                                DWORD keySpec, const PinSource& pin);
// The directory of a container, or empty for an unusable name.
std::string ContainerDirectory(const ContainerRef& container);
// The container's public key (SubjectPublicKeyInfo copy kept beside the
// encrypted private key); null + last error when missing.
EVP_PKEY* ReadContainerPublicKey(const ContainerRef& container);
// The private key of a provider handle, opened with its PIN on first use
// (borrowed; lives as long as the handle). Null + last error: no container
// key, wrong PIN (SCARD_W_WRONG_CHV), cancelled prompt.
EVP_PKEY* ProviderPrivateKey(HCRYPTPROV provider);

// ---- Certificates (libmavik20) -------------------------------------------

// Whether the platform refuses the store `name` of `location` as it is
// now: its folder, a folder on the way to it, case twins, or a file of the
// store it would read (traced as every refusal). True with what was
// refused; false also for a store that does not exist.
bool StoreRefused(Location location, const std::string& name, Refusal& refusal);

// StoreRefused judges for the caller; this judges the store `name` of
// `location` as it is now for every account that can reach the root and is
// neither the owner nor root, which the platform would refuse it, or show
// less of it, unless the root and every folder on the way let them enter,
// the stores folder, the store's folder and its crl/ folder let them list,
// and every file of the store that the platform reads lets them read
// (JudgePathForEveryAccount). True with what was refused; false also for
// what does not exist yet. Not traced: nobody was refused yet.
bool StoreRefusedForEveryAccount(Location location, const std::string& name, Refusal& refusal);

// The OpenSSL certificate behind a context (borrowed), or null.
X509* CertX509(PCCERT_CONTEXT context);
// A new context for a certificate (the context takes its own reference).
PCCERT_CONTEXT CertContextFromX509(X509* certificate);
// The context whose pCertInfo this is (borrowed), or null for a CERT_INFO
// the platform did not hand out.
PCCERT_CONTEXT CertContextOfInfo(const CERT_INFO* info);

// Trust material of the stores: anchors from the Root stores,
// intermediates from CA, My and Addressbook, CRLs of all of them, in that
// order (user before machine). One object serves every caller until one of
// those stores changes; what it points to lives as long as it does.
struct TrustMaterial {
  std::vector<X509*> anchors;
  std::vector<X509*> intermediates;
  std::vector<X509_CRL*> crls;
  // The same certificates indexed for signer and issuer look-ups.
  CertificateIndex anchorIndex;
  CertificateIndex intermediateIndex;
  TrustMaterial() = default;
  TrustMaterial(const TrustMaterial&) = delete;
  TrustMaterial& operator=(const TrustMaterial&) = delete;
  virtual ~TrustMaterial() = default;
};
std::shared_ptr<const TrustMaterial> CurrentTrustMaterial();

// MessageNamesOf over the stores' intermediates of `trust`, which it holds.
inline std::shared_ptr<MessageNames> MessageNamesOf(const std::shared_ptr<const TrustMaterial>& trust,
                                                    const std::shared_ptr<const CertificateIndex>& message) {
  return MessageNamesOf(std::shared_ptr<const CertificateIndex>(trust, &trust->intermediateIndex), message);
}

// The CERT_TRUST_* error bits of a chain, by depth from its leaf.
using ErrorsByDepth = std::map<int, DWORD>;

// How the revocation of a chain is judged: on each chain that the search
// for a chain that passes tries (issuer_choice.h, IssuerSearch), beside
// OpenSSL's checks, so that where the chain through one certificate of an
// issuer's name is refused for its revocation and the chain through another
// passes, the one that passes is taken. The chain engine judges by the
// CERT_CHAIN_REVOCATION_* flags and the CRLs at hand, the CAdES library by
// the evidence of a signer.
class ChainRevocationJudgement {
 public:
  virtual ~ChainRevocationJudgement() = default;
  // Everything the judgement reads besides the chain and the time judged
  // (its CRLs, its rule, the words of its trace), so that two judgements
  // of one key judge every chain alike: the chain results kept are found
  // by it.
  virtual std::string Key() const = 0;
  // Judges the chain `built` (leaf first) at `when`, `errors` holding what
  // OpenSSL's checks found of it: adds the bits of what it refuses at their
  // depths and a trace line for each to `refusals`; `read` receives the
  // CRLs it read, whose dates may change its verdict.
  virtual void Judge(const std::vector<X509*>& built, time_t when, ErrorsByDepth& errors,
                     std::vector<std::string>& refusals, std::vector<X509_CRL*>& read) const = 0;
};

// The CERT_TRUST_* error bits of a chain built for `certificate` with the
// store material, `extraCertificates` and the certificates of the message
// `carried` (null: none), checked at `when` (0: now), its revocation judged
// by `revocation` on every chain tried; `chain`, when given, receives the
// chain that was built and judged, leaf first, and `errors` its bits by
// depth. Of a message, only the certificates that can lie on the path take
// part, found once for all the signers whose certificates one issuer's name
// issued and that are given the same `extraCertificates`.
DWORD ChainErrorStatus(X509* certificate, const std::vector<X509*>& extraCertificates,
                       const std::shared_ptr<const CertificateIndex>& carried,
                       const ChainRevocationJudgement& revocation, time_t when, std::vector<X509Ptr>* chain = nullptr,
                       ErrorsByDepth* errors = nullptr);

}  // namespace mavik

#endif

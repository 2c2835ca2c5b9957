// Certificate selection: the store a profile names, candidates by hash or by
// distinguished name, the chain check, the PIN and the private key, and the
// key's default hash algorithm.
#include "selection.h"

#include <mavik/wincompat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "names.h"
#include "handle_owners.h"
#include "records.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr wchar_t StoreMy[] = L"My";
// Signing keeps the store alive until its last selected context goes.
constexpr DWORD kSigningStoreFlags = CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG;
// The silent flag makes the provider fail rather than show a PIN dialog, which fits a PIN given in
// the record. The compare flag makes the acquisition fail when the container's public key is not
// the certificate's, so a stale container reference is not used for signing.
constexpr DWORD kSilentAcquireFlags =
    CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG | CRYPT_ACQUIRE_SILENT_FLAG;
constexpr DWORD kPromptingAcquireFlags = CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_COMPARE_KEY_FLAG;
constexpr size_t kTimeStampedProfileDigits = 14;

// A location flag for CertOpenStore with the bare store name, the profile's prefix already
// removed.
struct StoreLocation {
  DWORD location;
  std::string name;
};

// The size test comes first because begin() + count would otherwise point past the end of a short
// text.
bool startsWithDigits(const std::string& text, size_t count) {
  return text.size() >= count &&
         std::all_of(text.begin(), text.begin() + static_cast<long>(count),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The profile rule: 'm' names a store of the local machine, 'u', "<TIME>" or
// a 14-digit time stamp one of the current user; other text is the name.
StoreLocation storeOfProfile(const std::string& profile) {
  // The prefix is case-sensitive: "mRoot" gives the local machine's store "Root", while "My"
  // starts with a capital and falls through to the last return as a whole name. A store whose own
  // name starts with a lower-case 'm' or 'u' needs a prefix before it, since its first letter is
  // cut off here.
  if (!profile.empty() && profile[0] == 'm') return {CERT_SYSTEM_STORE_LOCAL_MACHINE, profile.substr(1)};
  if (!profile.empty() && profile[0] == 'u') return {CERT_SYSTEM_STORE_CURRENT_USER, profile.substr(1)};
  if (profile.compare(0, 6, "<TIME>") == 0) return {CERT_SYSTEM_STORE_CURRENT_USER, profile.substr(6)};
  // Something must follow the digits: "12345678901234My" gives "My", but exactly 14 digits are
  // taken as the store's name by the last return.
  if (profile.size() > kTimeStampedProfileDigits && startsWithDigits(profile, kTimeStampedProfileDigits)) {
    return {CERT_SYSTEM_STORE_CURRENT_USER, profile.substr(kTimeStampedProfileDigits)};
  }
  return {CERT_SYSTEM_STORE_CURRENT_USER, profile};
}

// A store name in wide text; false when the name does not convert whole, so
// that no store opens under a truncated name.
bool wideStoreName(const std::string& name, std::wstring& wide) {
  // A wide character takes at least one byte of the source, so the byte count plus one for the
  // terminator is room enough. The trailing () zero-fills the buffer, which assign below reads up
  // to its first zero.
  std::unique_ptr<wchar_t[]> buffer(new wchar_t[name.size() + 1]());
  const size_t converted = safe_mbsrtowcs(buffer.get(), name.c_str(), name.size() + 1);
  if (converted == static_cast<size_t>(-1)) return false;
  wide.assign(buffer.get());
  return true;
}

// Decides between the two kinds of user id. "0a ff" counts as a hash, while the '=' of a
// distinguished name is no hexadecimal digit and makes the text a name. Digits that do not pair up
// still count as a hash here and are refused later by parse_CertHashID. The length must not be
// negative.
bool isHashId(const SAP_B8* text, SsfOctetlen length) {
  return std::all_of(text, text + length,
                     [](SAP_B8 c) { return std::isxdigit(c) != 0 || std::isspace(c) != 0; });
}

// The password leaves the PIN to the key provider when it is '!' with up to
// two more bytes, or empty when the configuration asks for a prompt then.
bool isPinExplicit(const SigRcpSsfInformation& record) {
  // "!" and "!ab" leave the PIN to the provider, but "!abc" has four bytes and is a PIN of its
  // own. An empty password with askPinWhenEmpty at 0 counts as explicit, so the key is opened
  // silently without a PIN. The length is tested before the first byte is read, so an empty
  // password may have no buffer.
  const SsfOctetlen length = record.strSigRcpPasswordL;
  if (length >= 1 && length <= 3 && record.strSigRcpPassword[0] == '!') return false;
  if (length == 0 && gConfig.askPinWhenEmpty != 0) return false;
  return true;
}

// A zero-filled block for secrets, overwritten before it is freed.
class SecretBlock {
 public:
  // Size 0 still allocates one byte, because calloc(0) may answer null and that would be taken for
  // exhausted memory. size_ keeps the size asked for, which is what the destructor passes on for
  // wiping.
  explicit SecretBlock(size_t size) : data_(static_cast<SAP_B8*>(std::calloc(size > 0 ? size : 1, 1))), size_(size) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~SecretBlock() { velmora::wipeAndFree(data_, static_cast<SsfOctetlen>(size_)); }
  SecretBlock(const SecretBlock&) = delete;
  SecretBlock& operator=(const SecretBlock&) = delete;
  SAP_B8* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  SAP_B8* data_;
  size_t size_;
};

// A name part "OID=value" as a subject attribute the store can look up:
// a dotted OID and a value in wide text. Values with the characters of the
// name texts' syntax ('"', '\\', '+') are compared as texts only, since a
// name text may join or escape attributes around them.
bool lookupAttributeOf(const std::string& part, std::string& oid, std::wstring& value) {
  const size_t equals = part.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 >= part.size()) return false;
  oid = part.substr(0, equals);
  const std::string text = part.substr(equals + 1);
  const bool dotted = std::all_of(oid.begin(), oid.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
  if (!dotted || oid.front() == '.' || oid.back() == '.' || text.find_first_of("\"+\\") != std::string::npos) {
    return false;
  }
  // With -1 as length the count includes the terminator: "Test" gives 5 and the result is cut to
  // 4. The terminator has to go because addLookupAttributes derives the attribute's byte length
  // from the string's size.
  const int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (count < 1) return false;
  std::wstring wide(static_cast<size_t>(count), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], count) != count) return false;
  wide.resize(static_cast<size_t>(count - 1));
  value = std::move(wide);
  return true;
}

// A length of zero or less gives an empty string without touching the pointer, which may then be
// null.
std::string counted(const SAP_B8* text, SsfOctetlen length) {
  return length > 0 ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length)) : std::string();
}

}  // namespace

// Frees the contexts but leaves the pointers in the list, so the caller has to empty it before
// anything walks it again.
void freeCertContexts(std::list<const CERT_CONTEXT*>& list) {
  for (const CERT_CONTEXT* context : list) {
    if (context != nullptr) CertFreeCertificateContext(context);
  }
}

// A return of 0 means that a chain was built, not that it is trusted; the trust errors are in
// `status`, which the caller has to judge as well. `additional` offers further certificates for
// building the chain and may be null. When no chain can be built, the error code is returned and
// `status` says that revocation is unknown, so it is not left at zero.
int VerifyCertificate(void* certificate, unsigned int flags, unsigned int* status, HCERTSTORE additional) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  // No usage identifiers are listed, so the chain is built without asking for a purpose;
  // chainAccepted checks the use separately through validForSigningData.
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (CertGetCertificateChain(nullptr, static_cast<PCCERT_CONTEXT>(certificate), nullptr, additional, &parameters,
                              flags, nullptr, &chain)) {
    *status = chain->TrustStatus.dwErrorStatus;
    CertFreeCertificateChain(chain);
    return 0;
  }
  DWORD error = GetLastError();
  VTRACE(__func__, "CertGetCertificateChain failed. Err = 0x%x, Chain->TrustStatus.dwErrorStatus = 0x%x", error,
         CERT_TRUST_REVOCATION_STATUS_UNKNOWN);
  *status = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  // A failure must never read as a chain without errors.
  if (error == 0) {
    error = static_cast<DWORD>(E_UNEXPECTED);
    SetLastError(error);
  }
  ErrorHandleEx(__FILE__, __LINE__, -1, static_cast<const char*>(nullptr));
  return static_cast<int>(error);
}

// Follows the calling pattern of CertNameToStr: a null buffer asks for the size, terminator
// included, so "CN=A" answers 5. A buffer that is too small gets 0 and stays untouched instead of
// receiving a cut name. Standard exceptions also end as 0, with the buffer emptied and the last
// error set.
unsigned int localCertNameToStr(unsigned int encoding, CRYPTOAPI_BLOB* name, unsigned int stringType, char* buffer,
                                unsigned int size) {
  try {
    std::string text;
    if (!velmora::formatCertificateName(encoding, name, stringType, text)) return 0;
    const size_t written = text.size() + 1;
    if (buffer == nullptr) return static_cast<unsigned int>(written);
    if (written > size) return 0;
    std::memcpy(buffer, text.c_str(), written);
    return static_cast<unsigned int>(written);
  } catch (const std::exception&) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    SetLastError(ERROR_INTERNAL_ERROR);
    return 0;
  }
}

// A forced close frees the store's contexts even while references to them remain, so certificates
// found in these stores must be finished with before this object is destroyed.
StoreCloser::~StoreCloser() {
  for (HCERTSTORE store : stores_) CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
}

namespace velmora {

bool formatCertificateName(unsigned int encoding, const CRYPTOAPI_BLOB* name, unsigned int stringType,
                           std::string& text) {
  // Names fit the first buffer; only a longer one is formatted twice.
  CRYPTOAPI_BLOB* blob = const_cast<CRYPTOAPI_BLOB*>(name);
  constexpr DWORD kFirst = 512;
  wchar_t first[kFirst];
  DWORD count = CertNameToStrW(encoding, blob, stringType, first, kFirst);
  const wchar_t* wide = first;
  std::unique_ptr<wchar_t[]> longer;
  // A count of 512 may be an exact fit or a cut name, and the two cannot be told apart. The name
  // is therefore measured and formatted again into a buffer of the right size.
  if (count >= kFirst) {
    count = CertNameToStrW(encoding, blob, stringType, nullptr, 0);
    longer.reset(new wchar_t[count]());
    count = CertNameToStrW(encoding, blob, stringType, longer.get(), count);
    wide = longer.get();
  }
  if (count == 0) return false;
  // Four bytes for each wide character cover the multi-byte code pages, UTF-8 included. The -1
  // converts the terminator too, so `written` counts it and the final resize takes it off.
  text.assign(4 * static_cast<size_t>(count), '\0');
  const int written =
      WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  if (written < 1) return false;
  text.resize(static_cast<size_t>(written) - 1);
  return true;
}

// A name that cannot be formatted comes back as empty text, which callers cannot tell from an
// empty name.
std::string certificateNameText(const CRYPTOAPI_BLOB* name, unsigned int stringType) {
  std::string text;
  if (!formatCertificateName(kEncoding, name, stringType, text)) text.clear();
  return text;
}

// Writes the bytes 0x0A 0xFF as "0a ff", a form that isHashId and parse_CertHashID accept back as
// a user id. The first property call asks for the size; a failure of either call gives empty text.
std::string certificateHashText(const CERT_CONTEXT* certificate) {
  static const char kDigits[] = "0123456789abcdef";
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, nullptr, &size) || size == 0) return {};
  std::vector<BYTE> hash(size);
  if (!CertGetCertificateContextProperty(certificate, CERT_HASH_PROP_ID, hash.data(), &size)) return {};
  std::string text;
  for (DWORD i = 0; i < size; ++i) {
    if (i != 0) text += ' ';
    text += kDigits[hash[i] >> 4];
    text += kDigits[hash[i] & 0x0F];
  }
  return text;
}

// True for length 0 as well. A negative length would run past the text, which is why select
// refuses lengths below 1 before it calls this.
bool isAllBlanks(const SAP_B8* text, SsfOctetlen length) {
  return std::all_of(text, text + length, [](SAP_B8 c) { return c == ' '; });
}

// The list is emptied right after the contexts are freed, so a second clear cannot free them
// again. The last error survives, so an operation can clean up before it reports its failure.
void SelectedCertificates::clear() {
  releaseKeepingError([this] { freeCertContexts(contexts_); });
  contexts_.clear();
}

// The configured value is a mask of tolerated error bits. With 0x40 tolerated, status 0x40 leaves
// 0 and passes, while 0x41 leaves 0x01 and is refused. Status 0 passes under any mask.
bool chainStatusAccepted(unsigned int status) { return (status & ~gConfig.verifyCertAcceptableStatus) == 0; }

// Applies two independent rules: the key usage bits must allow signatures, and the enhanced key
// usages must not all be purposes other than signing data. A certificate without either extension
// is unrestricted and passes. searchCandidates reaches this through maySign before it touches a
// key.
bool validForSigningData(const CERT_CONTEXT* certificate) {
  BYTE keyUsage[2] = {};
  if (CertGetIntendedKeyUsage(kEncoding, certificate->pCertInfo, keyUsage, sizeof keyUsage)) {
    // One of the two bits is enough. When the call fails with last error 0, the certificate has no
    // key usage extension and the check goes on; another error refuses the certificate.
    if ((keyUsage[0] & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE)) == 0) return false;
  } else if (GetLastError() != 0) {
    return false;
  }
  constexpr DWORD kExtensionOnly = CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG;
  DWORD size = 0;
  if (!CertGetEnhancedKeyUsage(certificate, kExtensionOnly, nullptr, &size) || size < sizeof(CERT_ENHKEY_USAGE)) {
    return false;
  }
  std::vector<BYTE> buffer(size);
  auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
  if (!CertGetEnhancedKeyUsage(certificate, kExtensionOnly, usage, &size)) return false;
  // An empty list has two meanings that only the last error separates: CRYPT_E_NOT_FOUND stands
  // for no extension and so no restriction, 0 for a certificate valid for no use. No call may come
  // between the query and this line. Leaving here also matters because all_of below would be true
  // for an empty list.
  if (usage->cUsageIdentifier == 0) return GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND);
  static const char* const kUsesBesidesSigningData[] = {szOID_PKIX_KP_SERVER_AUTH, szOID_PKIX_KP_CODE_SIGNING,
                                                        szOID_PKIX_KP_TIMESTAMP_SIGNING, szOID_PKIX_KP_OCSP_SIGNING};
  const auto besidesSigningData = [](const char* purpose) {
    return std::any_of(std::begin(kUsesBesidesSigningData), std::end(kUsesBesidesSigningData),
                       [purpose](const char* use) { return std::strcmp(purpose, use) == 0; });
  };
  // One purpose outside the list is enough to pass: server authentication with client
  // authentication is accepted, server authentication with code signing is refused.
  return !std::all_of(usage->rgpszUsageIdentifier, usage->rgpszUsageIdentifier + usage->cUsageIdentifier,
                      besidesSigningData);
}

// The chain is built even for a certificate whose use is then refused, so `status` carries the
// chain's own errors together with the usage bit. That refusal returns directly and does not pass
// through chainStatusAccepted, so a configured mask that tolerates the usage bit cannot undo it.
bool chainAccepted(const CERT_CONTEXT* certificate, unsigned int flags, HCERTSTORE message, unsigned int& status) {
  status = 0;
  const bool built = VerifyCertificate(const_cast<CERT_CONTEXT*>(certificate), flags, &status, message) == 0;
  if (!validForSigningData(certificate)) {
    status |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    return false;
  }
  return built && chainStatusAccepted(status);
}

// Reads the id, opens the profile's store and takes the first matching certificate whose key
// opens. The record's result starts as unknown and later steps replace it, so after a failed
// search it shows the last problem a candidate recorded. `entry` is filled just before success; on
// a false answer it must not be used.
bool SignerSelector::select(SigRcpSsfInformation& record, int index, CMSG_SIGNER_ENCODE_INFO& entry) {
  record.sigRcpResult = SSF_API_SIGRCP_UNKNOWN;
  if (record.strSigRcpIdL < 1) {
    VTRACE(operation_, "%s", "#error#: strSigRcpIdL <= 0\n");
    return false;
  }
  if (isAllBlanks(record.strSigRcpId, record.strSigRcpIdL)) {
    VTRACE(operation_, "%s", "#error#: Empty strSigRcpId\n");
    return false;
  }

  StoreHandle store(openProfileStore(record, index));
  if (!store) {
    if (purpose_ == SelectionFor::coSigning) {
      VTRACE(operation_, "%s", "#error#: Invalid Store in user's profile\n");
    } else {
      VTRACE(operation_, "%s", "#error#: Invalid store in user's profile\n");
    }
    record.sigRcpResult = SSF_API_SIGRCP_INVALID_PROFILE;
    return false;
  }

  const std::string shownId = velmora::printable(record.strSigRcpId, record.strSigRcpIdL);
  VTRACE(operation_, "#info#: Searched userID (%s)\n", shownId.c_str());
  CertificateQuery query(operation_);
  if (!query.read(record)) {
    VTRACE(operation_, "#error#: Invalid user's ID (%s)\n", shownId.c_str());
    return false;
  }

  VTRACE(operation_, "%s", "#trace# Search Signer's certificate.\n");
  const CERT_CONTEXT* selected = searchCandidates(store.get(), query, record, entry);
  // Closing without the force flag leaves `selected` usable, since a context found in a store is a
  // counted reference of its own.
  store.reset();
  if (selected == nullptr) {
    if (purpose_ == SelectionFor::coSigning) {
      VTRACE(operation_, "%s", "#error#: Signer's certificate with supplied pin code not found\n");
    } else {
      VTRACE(operation_, "#error# Signer's (%d) Certificate with supplied pin code NOT FOUND.\n", index);
    }
    return false;
  }
  // The entry borrows its certificate information and the cached key handle from this context, so
  // it must not be used after certificates_ has been cleared.
  certificates_.add(selected);
  record.sigRcpResult = SSF_API_SIGRCP_OK;
  return true;
}

// A failed name conversion happens before any store call, so the last error is set here to give
// the caller a reason for the null answer.
HCERTSTORE openStoreOfProfile(const std::string& profile, DWORD openFlags) {
  const StoreLocation store = storeOfProfile(profile);
  std::wstring name;
  if (!wideStoreName(store.name, name)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, store.location | openFlags, name.c_str());
}

// Only signing keeps the store open until its last selected context goes;
// the other operations open existing stores plainly.
HCERTSTORE SignerSelector::openProfileStore(const SigRcpSsfInformation& record, int index) {
  const DWORD flags = purpose_ == SelectionFor::signing ? kSigningStoreFlags : CERT_STORE_OPEN_EXISTING_FLAG;
  if (record.strSigRcpProfileL <= 0) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | flags, StoreMy);
  }
  // Passing through c_str() cuts the counted text at its first zero byte, so a length that
  // includes a terminator names the same store as one that does not.
  const std::string profile = counted(record.strSigRcpProfile, record.strSigRcpProfileL).c_str();
  const std::string shown = velmora::printable(profile);
  if (purpose_ == SelectionFor::signing) VTRACE(operation_, "#trace# Signer %d Store = %s.\n", index, shown.c_str());
  if (purpose_ == SelectionFor::coSigning) VTRACE(operation_, "#trace# Signer's Store = %s.\n", shown.c_str());
  return openStoreOfProfile(profile, flags);
}

// Chooses how next will search: by hash, by subject attributes, or through the whole store when no
// name part can serve as an attribute. In the last two cases the attributes merely narrow the
// search, and nameMatches decides on the full list of parts.
bool CertificateQuery::read(const SigRcpSsfInformation& record) {
  const char* id = reinterpret_cast<const char*>(record.strSigRcpId);
  if (isHashId(record.strSigRcpId, record.strSigRcpIdL)) return parse_CertHashID(id, record.strSigRcpIdL);

  // parse_dn_string takes a writable buffer, so it works on a copy and the record's id stays as
  // the host passed it.
  std::string name = counted(record.strSigRcpId, record.strSigRcpIdL);
  if (parse_dn_string(&name[0], static_cast<int>(name.size()), searchedName_) != 0) return false;
  // A name without any part would match every certificate of the store.
  if (searchedName_.empty()) return false;
  addLookupAttributes();
  findType_ = attributes_.empty() ? CERT_FIND_ANY : CERT_FIND_SUBJECT_ATTR;
  return true;
}

// Reads the text twice, first to validate and count, then to fill: "0a ff" counts 2 and stores the
// bytes 0x0A and 0xFF. The second read needs no check because the same text has already passed the
// first.
bool CertificateQuery::parse_CertHashID(const char* id, int length) {
  unsigned int count = 0;
  // Digits that do not pair up, or no digits at all, name no certificate.
  if (readFromHexString(id, length, nullptr, &count) != 0 || count == 0) return false;
  try {
    hash_.assign(count, 0);
  } catch (const std::bad_alloc&) {
    VTRACE(__func__, "#error#: Failed to allocate buffer of %d chars\n", static_cast<int>(count));
    return false;
  }
  readFromHexString(id, length, hash_.data(), &count);
  hashBlob_.cbData = count;
  // The blob points into hash_, so that vector must not be resized or replaced while the query is
  // in use.
  hashBlob_.pbData = hash_.data();
  findType_ = CERT_FIND_SHA1_HASH;
  return true;
}

void CertificateQuery::addLookupAttributes() {
  for (const std::string& part : searchedName_) {
    std::string oid;
    std::wstring value;
    if (!lookupAttributeOf(part, oid, value)) continue;
    attributeOids_.push_back(std::move(oid));
    attributeValues_.push_back(std::move(value));
  }
  // A second loop is needed because the attributes hold pointers into the strings. Were they taken
  // while the vectors still grew, a reallocation would move the strings and leave the pointers
  // dangling. For the same reason the three vectors must stay unchanged once subject_ is set.
  for (size_t i = 0; i < attributeOids_.size(); ++i) {
    CERT_RDN_ATTR attribute{};
    attribute.pszObjId = &attributeOids_[i][0];
    // Any value type is accepted, so the same text matches whether the certificate encodes it as a
    // printable or a UTF-8 string.
    attribute.dwValueType = CERT_RDN_ANY_TYPE;
    // The length is in bytes and leaves out the terminator: "Test" gives 8 where a wide character
    // takes two bytes.
    attribute.Value.cbData = static_cast<DWORD>(attributeValues_[i].size() * sizeof(wchar_t));
    attribute.Value.pbData = reinterpret_cast<BYTE*>(&attributeValues_[i][0]);
    attributes_.push_back(attribute);
  }
  subject_.cRDNAttr = static_cast<DWORD>(attributes_.size());
  subject_.rgRDNAttr = attributes_.data();
}

// `previous` is given up by the call and must not be freed or used afterwards; null starts a new
// search. The returned context belongs to the caller until it is passed back in. A null answer
// means the search is over and leaves nothing to release.
const CERT_CONTEXT* CertificateQuery::next(HCERTSTORE store, SigRcpSsfInformation& record,
                                           const CERT_CONTEXT* previous) {
  const void* findParameter = findType_ == CERT_FIND_SHA1_HASH    ? static_cast<const void*>(&hashBlob_)
                              : findType_ == CERT_FIND_SUBJECT_ATTR ? static_cast<const void*>(&subject_)
                                                                    : nullptr;
  // Tells the store that the attribute values are wide text; without the flag they would be
  // compared as byte strings and miss.
  const DWORD findFlags = findType_ == CERT_FIND_SUBJECT_ATTR ? CERT_UNICODE_IS_RDN_ATTRS_FLAG : 0;
  const CERT_CONTEXT* candidate = previous;
  // Each call hands the previous candidate back to the store, which releases it.
  while ((candidate = CertFindCertificateInStore(store, kEncoding, findFlags, findType_, findParameter, candidate)) !=
         nullptr) {
    if (findType_ == CERT_FIND_SHA1_HASH || nameMatches(candidate, record)) return candidate;
  }
  return nullptr;
}

bool CertificateQuery::nameMatches(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record) {
  // The name is formatted with OIDs as keywords so that both lists hold OID=value strings. If it
  // does not parse, the record is marked but the search continues, and a later candidate can still
  // succeed and replace that result.
  std::string text = certificateNameText(&candidate->pCertInfo->Subject, CERT_OID_NAME_STR);
  std::list<std::string> candidateName;
  if (parse_dn_string(text.data(), static_cast<int>(text.size()), candidateName) != 0) {
    VTRACE(operation_, "%s", "#error#: Invalid certificate DN\n");
    record.sigRcpResult = SSF_API_SIGRCP_NOT_OK;
    return false;
  }
  return is_equal_dns(searchedName_, candidateName);
}

const CERT_CONTEXT* SignerSelector::searchCandidates(HCERTSTORE store, CertificateQuery& query,
                                                     SigRcpSsfInformation& record, CMSG_SIGNER_ENCODE_INFO& entry) {
  const CERT_CONTEXT* candidate = nullptr;
  // A rejected candidate goes back to next, which releases it, so neither `continue` nor a failed
  // check may free it. An accepted one is returned before that happens and belongs to the caller.
  // The checks run in this order so that no key is opened for a certificate that is passed over or
  // may not sign.
  while ((candidate = query.next(store, record, candidate)) != nullptr) {
    if (passedOver(candidate)) continue;
    if (maySign(candidate) && acquireKey(candidate, record, entry)) return candidate;
  }
  return nullptr;
}

// Keeps a copy of the encoded certificate rather than the pointer, since a later search finds the
// same certificate as a different context.
void SignerSelector::passOver(const CERT_CONTEXT* candidate) {
  passedOver_.emplace_back(reinterpret_cast<const char*>(candidate->pbCertEncoded), candidate->cbCertEncoded);
}

bool SignerSelector::passedOver(const CERT_CONTEXT* candidate) const {
  if (passedOver_.empty()) return false;
  const std::string encoding(reinterpret_cast<const char*>(candidate->pbCertEncoded), candidate->cbCertEncoded);
  return std::find(passedOver_.begin(), passedOver_.end(), encoding) != passedOver_.end();
}

// The use rule of verification comes first and holds whatever the
// configuration says of the chain check: a certificate that verification
// refuses for its use is never selected, and its key is never asked for. It
// is passed over as one whose chain is not valid for the use. The chain is
// then judged as verification judges a signer's, a co-signer's on what the
// message it joins carries besides the stores.
bool SignerSelector::maySign(const CERT_CONTEXT* candidate) {
  // This start value is what the trace shows when the use check fails, because chainAccepted then
  // never runs to set a status of its own.
  unsigned int status = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
  if (validForSigningData(candidate)) {
    if (gConfig.verifyCertOnSign == 0) return true;
    if (chainAccepted(candidate, gConfig.verifyCertFlagsOnSelect, joined_, status)) return true;
  }
  if (purpose_ != SelectionFor::coSigning) {
    VTRACE(operation_, "#trace# Signer's certificate Not verified. Check result = 0x%x\n", status);
  } else {
    VTRACE(operation_, "#trace# One of Signer's certificate found, but it isn't valid. Skipping... Check result = 0x%x\n",
           status);
  }
  return false;
}

// Works in three steps whose order matters: the PIN is attached to the candidate, the provider is
// acquired with it, and the container is queried. A failure at any step returns false, which lets
// searchCandidates go on to the next certificate. For SelectionFor::developing most of the trace
// lines are left out.
bool SignerSelector::openKey(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record, HCRYPTPROV& provider,
                             DWORD& keySpec) {
  const bool quiet = purpose_ == SelectionFor::developing;
  if (!quiet) VTRACE(operation_, "%s", "#trace# One of Signer's certificate found. Trying to acquire private key.\n");
  const bool explicitPin = isPinExplicit(record);
  if (!quiet) VTRACE(operation_, "#trace# Explicit pin code? IsPinExplicit = %d.\n", explicitPin ? 1 : 0);
  if (!attachPin(candidate, record, explicitPin)) return false;

  // With the cache flag the handle is kept by the certificate context, which releases it when it
  // is freed. callerFree therefore comes back FALSE, and releasing the provider here would break
  // the cached copy.
  BOOL callerFree = FALSE;
  const DWORD flags = explicitPin ? kSilentAcquireFlags : kPromptingAcquireFlags;
  if (!CryptAcquireCertificatePrivateKey(candidate, flags, nullptr, &provider, &keySpec, &callerFree)) {
    record.sigRcpResult = SSF_API_SIGRCP_INVALID_PROFILE;
    if (purpose_ == SelectionFor::coSigning) {
      VTRACE(operation_, "#info# Can not AcquireCertificatePrivateKey. Trying to search another certificate. %08x\n",
                      GetLastError());
    } else if (!quiet) {
      VTRACE(operation_, "#trace# Can not AcquireCertificatePrivateKey. Trying to search another certificate. %08x\n",
                      GetLastError());
    }
    return false;
  }
  BYTE opened[8] = {};
  DWORD openedLength = sizeof opened;
  // An acquired handle does not yet settle that the PIN was right. A failure of this query marks
  // the password as invalid, while a failed acquisition above marks the profile; the bytes it
  // returns are not used.
  if (!CryptGetProvParam(provider, PP_MAVIK_OPEN_CONTAINER, opened, &openedLength, 0)) {
    record.sigRcpResult = SSF_API_SIGRCP_INVALID_PASSWORD;
    if (purpose_ == SelectionFor::coSigning) {
      VTRACE(operation_, 
          "#info# Can not Acquire Private Key with supplied pin code. Trying to search another certificate. %08x\n",
          GetLastError());
    } else {
      VTRACE(operation_, 
          "#trace# Can not Acquire Private Key with supplied pin code. Trying to search another certificate. %08x\n",
          GetLastError());
    }
    return false;
  }
  return true;
}

bool SignerSelector::acquireKey(const CERT_CONTEXT* candidate, SigRcpSsfInformation& record,
                                CMSG_SIGNER_ENCODE_INFO& entry) {
  HCRYPTPROV provider = 0;
  DWORD keySpec = 0;
  if (!openKey(candidate, record, provider, keySpec)) return false;

  VTRACE(operation_, "%s", "#trace# Private Key successfully acquired.\n");
  // The hash algorithm follows from the certificate's public key algorithm, so it suits the key
  // that will sign. A key without a default hash makes the search try another candidate.
  const CRYPT_OID_INFO* hash =
      QXCryptGetDefaultHashOIDInfo(candidate->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId);
  if (hash == nullptr) {
    VTRACE(operation_, "#error#: %08x\n", GetLastError());
    ErrorHandleEx(__FILE__, __LINE__, kErrBadSignatureAlgorithm, static_cast<const char*>(nullptr));
    record.sigRcpResult = SSF_API_SIGRCP_NOT_OK;
    return false;
  }
  VTRACE(operation_, "#trace# Using hash alg = %s.\n", hash->pszOID);
  // Zeroing the entry first drops anything left from earlier use and leaves the hash algorithm's
  // parameters empty.
  entry = CMSG_SIGNER_ENCODE_INFO{};
  entry.cbSize = sizeof entry;
  entry.pCertInfo = candidate->pCertInfo;
  entry.hCryptProv = provider;
  entry.dwKeySpec = keySpec;
  entry.HashAlgorithm.pszObjId = const_cast<LPSTR>(hash->pszOID);
  return true;
}

// Rewrites the candidate's key provider information so that it carries the PIN, which
// CryptAcquireCertificatePrivateKey hands to the provider when it opens it. It must therefore run
// before the acquisition in openKey. Both the information and the PIN copy are held in blocks that
// are wiped on every way out.
bool SignerSelector::attachPin(const CERT_CONTEXT* candidate, const SigRcpSsfInformation& record, bool explicitPin) {
  DWORD size = 0;
  // Asking for the size also sorts out certificates without a reference to a private key, since
  // they lack this property.
  if (!CertGetCertificateContextProperty(candidate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    VTRACE(operation_, "%s",
                    "#trace# Can not CertGetCertificateContextProperty. Trying to search another certificate.\n");
    return false;
  }
  // The property may already carry a PIN of an earlier attempt.
  SecretBlock information(size);
  if (!CertGetCertificateContextProperty(candidate, CERT_KEY_PROV_INFO_PROP_ID, information.data(), &size)) {
    VTRACE(operation_, "%s",
                    "#trace# Can not CertGetCertificateContextProperty. Trying to search another certificate.\n");
    return false;
  }

  const bool withPin = explicitPin && record.strSigRcpPasswordL > 0;
  // One byte is added for the terminator, which the zero-filled block supplies: a PIN of four
  // characters gives length 5 with 4 bytes copied. Without an explicit PIN the length is 0 and the
  // parameter carries a null pointer.
  const size_t pinLength = withPin ? static_cast<size_t>(record.strSigRcpPasswordL) + 1 : 0;
  SecretBlock pin(pinLength);
  if (withPin) std::memcpy(pin.data(), record.strSigRcpPassword, pinLength - 1);

  CRYPT_KEY_PROV_PARAM pinParameter{};
  pinParameter.dwParam = PP_KEYEXCHANGE_PIN;
  pinParameter.pbData = withPin ? pin.data() : nullptr;
  pinParameter.cbData = static_cast<DWORD>(pinLength);
  auto* providerInformation = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(information.data());
  // The structure is edited in place, so the container and provider names it points to, stored in
  // the same block, stay valid. Its parameter list is replaced rather than extended, so a PIN set
  // by an earlier attempt is not used again.
  providerInformation->cProvParam = 1;
  providerInformation->rgProvParam = &pinParameter;
  // The PIN stays with this context in memory only; nothing reaches the store.
  if (!CertSetCertificateContextProperty(candidate, CERT_KEY_PROV_INFO_PROP_ID, CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG,
                                         providerInformation)) {
    VTRACE(operation_, 
        "#trace# Can not CertSetCertificateContextProperty. Trying to search another certificate. %08x\n",
        GetLastError());
    return false;
  }
  return true;
}

}  // namespace velmora

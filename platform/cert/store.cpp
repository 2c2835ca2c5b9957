// System certificate stores kept on disk:
//   <root>/stores/<user|machine>/<Store>/NNNN-<sha1>.cer   DER certificate
//   <root>/stores/<user|machine>/<Store>/NNNN-<sha1>.prov  its key container
//   <root>/stores/<user|machine>/<Store>/crl/<name>.crl    DER CRL
// NNNN is the insertion number, which gives the enumeration order. An open
// store shows the snapshot of its directory taken when it was opened
// (snapshot.cpp); nothing writes back. Besides them: the store of a
// message's certificates, and memory stores, which grow by additions.
#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>

#include "certificate.h"
#include "certificate_index.h"
#include "der.h"
#include "mavik_msg.h"
#include "snapshot.h"

namespace mavik {
namespace {

HandleRegistry<Store> stores;

const DWORD kKnownOpenFlags = CERT_SYSTEM_STORE_LOCATION_MASK | CERT_STORE_OPEN_EXISTING_FLAG |
                              CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG | CERT_STORE_READONLY_FLAG |
                              CERT_STORE_CREATE_NEW_FLAG;
const size_t kNone = static_cast<size_t>(-1);

Store* LookupStore(HCERTSTORE handle) { return stores.Contains(handle) ? static_cast<Store*>(handle) : nullptr; }

Store* NewStore(SnapshotPtr snapshot, std::shared_ptr<StoreSnapshot> additions = nullptr,
               std::shared_ptr<const CertificateIndex> carried = nullptr,
               std::shared_ptr<const CrlIndex> carriedCrls = nullptr) {
  auto* store = new Store;
  store->snapshot = std::move(snapshot);
  store->additions = std::move(additions);
  store->carried = std::move(carried);
  store->carriedCrls = std::move(carriedCrls);
  if (store->carried) store->carriedData.resize(store->carried->size());
  stores.Add(store);
  return store;
}

// The certificates of a message, in its order, and its CRLs. The store is
// a view of the message's indexes: opening it copies nothing.
HCERTSTORE OpenMessageStore(HCRYPTMSG message) {
  std::shared_ptr<const CertificateIndex> carried = MessageCertificates(message);
  std::shared_ptr<const CrlIndex> crls = MessageCrls(message);
  if (!carried || !crls) return nullptr;
  return NewStore(std::make_shared<StoreSnapshot>(), nullptr, std::move(carried), std::move(crls));
}

HCERTSTORE OpenMemoryStore() {
  auto snapshot = std::make_shared<StoreSnapshot>();
  return NewStore(snapshot, snapshot);
}

// The store's mutex is held by these.
size_t CertificateCount(const Store& store) {
  return store.carried ? store.carried->size() : store.snapshot->certificates.size();
}

const CertDataPtr& DataAt(Store& store, size_t position) {
  if (!store.carried) return store.snapshot->certificates[position];
  CertDataPtr& data = store.carriedData[position];
  if (!data) data = NewCertData(store.carried->at(position));
  return data;
}

// The context of a position of the store: one per certificate while the
// store is open, made when first asked for.
CertElement* ElementAt(Store& store, size_t position) {
  auto found = store.elements.find(position);
  if (found != store.elements.end()) return found->second;
  CertElement* element = NewCertElement(DataAt(store, position), &store, position);
  const std::shared_ptr<const KeyProvInfo> link = store.carried ? nullptr : store.snapshot->keyLinks[position];
  if (link) element->keyProvInfo = std::make_unique<KeyProvInfo>(*link);
  store.elements.emplace(position, element);
  return element;
}

// Hands out, with a new reference, the context at the first position from
// the one after `previous` (from the start without one) that `next` gives;
// `next(from)` answers kNone when no position at or after `from` matches.
// `previous` is released.
template <typename Next>
PCCERT_CONTEXT NextContext(Store& store, PCCERT_CONTEXT previous, Next next) {
  CertElement* previousElement = LookupCertElement(previous);
  // A stale previous context would restart the search and never end it.
  if (previous != nullptr && previousElement == nullptr)
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  CertElement* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(store.mutex);
    const size_t count = CertificateCount(store);
    size_t from = 0;
    if (previousElement != nullptr) from = previousElement->store == &store ? previousElement->storeIndex + 1 : count;
    const size_t position = store.open && from < count ? next(from) : kNone;
    if (position != kNone) {
      found = ElementAt(store, position);
      AddRefElement(found);
    }
  }
  if (previousElement != nullptr) ReleaseElement(previousElement);
  if (found == nullptr) return FailNull<const CERT_CONTEXT>(CRYPT_E_NOT_FOUND);
  return &found->context;
}

// The first of the ascending positions at or after `from`.
template <typename Positions>
size_t FirstFrom(const Positions* positions, size_t from) {
  if (positions == nullptr) return kNone;
  auto at = std::lower_bound(positions->begin(), positions->end(), from);
  return at == positions->end() ? kNone : *at;
}

// ---- CERT_FIND_SUBJECT_ATTR ----------------------------------------------

struct WantedAttribute {
  const char* oid;    // null: any attribute
  DWORD valueType;    // CERT_RDN_ANY_TYPE or the string type it must have
  bool anyValue;
  std::wstring text;  // wide values
  std::string bytes;  // 8-bit values: the value's content octets
};

struct SubjectQuery {
  std::vector<WantedAttribute> attributes;
  bool wide = false;
  bool ignoreCase = false;
};

bool ReadQuery(const CERT_RDN* rdn, DWORD flags, SubjectQuery& query) {
  if (rdn == nullptr || (rdn->cRDNAttr > 0 && rdn->rgRDNAttr == nullptr)) return false;
  query.wide = (flags & CERT_UNICODE_IS_RDN_ATTRS_FLAG) != 0;
  query.ignoreCase = (flags & CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG) != 0;
  for (DWORD i = 0; i < rdn->cRDNAttr; ++i) {
    const CERT_RDN_ATTR& given = rdn->rgRDNAttr[i];
    WantedAttribute wanted{given.pszObjId, given.dwValueType, given.Value.pbData == nullptr, {}, {}};
    if (!wanted.anyValue && query.wide) {
      const auto* text = reinterpret_cast<const wchar_t*>(given.Value.pbData);
      size_t length = given.Value.cbData / sizeof(wchar_t);
      while (length > 0 && text[length - 1] == L'\0') --length;
      wanted.text.assign(text, length);
    } else if (!wanted.anyValue) {
      wanted.bytes.assign(reinterpret_cast<const char*>(given.Value.pbData), given.Value.cbData);
    }
    query.attributes.push_back(std::move(wanted));
  }
  return true;
}

int Asn1TypeOfValueType(DWORD valueType) {
  switch (valueType) {
    case CERT_RDN_OCTET_STRING: return V_ASN1_OCTET_STRING;
    case CERT_RDN_NUMERIC_STRING: return V_ASN1_NUMERICSTRING;
    case CERT_RDN_PRINTABLE_STRING: return V_ASN1_PRINTABLESTRING;
    case CERT_RDN_TELETEX_STRING: return V_ASN1_T61STRING;
    case CERT_RDN_IA5_STRING: return V_ASN1_IA5STRING;
    case CERT_RDN_UNIVERSAL_STRING: return V_ASN1_UNIVERSALSTRING;
    case CERT_RDN_BMP_STRING: return V_ASN1_BMPSTRING;
    case CERT_RDN_UTF8_STRING: return V_ASN1_UTF8STRING;
    default: return -1;
  }
}

bool EqualText(const std::wstring& first, const std::wstring& second, bool ignoreCase) {
  if (!ignoreCase) return first == second;
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin(),
                    [](wchar_t a, wchar_t b) { return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b)); });
}

bool EntryMatches(const X509_NAME_ENTRY* entry, const NameAttribute& attribute, const WantedAttribute& wanted,
                  const SubjectQuery& query) {
  if (wanted.oid != nullptr && attribute.oid != wanted.oid) return false;
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  if (wanted.valueType != CERT_RDN_ANY_TYPE && ASN1_STRING_type(value) != Asn1TypeOfValueType(wanted.valueType))
    return false;
  if (wanted.anyValue) return true;
  if (query.wide) return EqualText(attribute.text, wanted.text, query.ignoreCase);
  std::string content(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                      static_cast<size_t>(ASN1_STRING_length(value)));
  if (!query.ignoreCase) return content == wanted.bytes;
  // Every octet counts: a zero octet inside a value does not end it.
  return SameIgnoringAsciiCase(content, wanted.bytes);
}

// Every wanted attribute is among the subject's attributes.
bool SubjectMatches(const CertData& data, const SubjectQuery& query) {
  const X509_NAME* subject = X509_get_subject_name(data.x509);
  return std::all_of(query.attributes.begin(), query.attributes.end(), [&](const WantedAttribute& wanted) {
    for (size_t i = 0; i < data.subjectAttributes.size(); ++i) {
      if (EntryMatches(X509_NAME_get_entry(subject, static_cast<int>(i)), data.subjectAttributes[i], wanted, query))
        return true;
    }
    return false;
  });
}

// The index positions of one wanted attribute that names OID and text,
// when the query can use the index at all; null: every position is a
// candidate.
const StoreSnapshot::Positions* IndexedCandidates(const StoreSnapshot& snapshot, const SubjectQuery& query,
                                                  bool& indexed) {
  indexed = false;
  if (!query.wide || query.ignoreCase) return nullptr;
  for (const WantedAttribute& wanted : query.attributes) {
    if (wanted.oid == nullptr || wanted.anyValue) continue;
    indexed = true;
    return StoreSnapshot::Find(snapshot.bySubjectAttribute, SubjectAttributeKey(wanted.oid, wanted.text));
  }
  return nullptr;
}

PCCERT_CONTEXT FindSubject(Store& store, const CERT_RDN* rdn, DWORD flags, PCCERT_CONTEXT previous) {
  SubjectQuery query;
  if (!ReadQuery(rdn, flags, query)) {
    CertFreeCertificateContext(previous);
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  }
  return NextContext(store, previous, [&](size_t from) {
    // A message store has no subject index: its certificates are searched.
    bool indexed = false;
    const StoreSnapshot::Positions* candidates =
        store.carried ? nullptr : IndexedCandidates(*store.snapshot, query, indexed);
    if (!indexed) {
      for (size_t i = from; i < CertificateCount(store); ++i)
        if (SubjectMatches(*DataAt(store, i), query)) return i;
      return kNone;
    }
    if (candidates == nullptr) return kNone;
    for (auto at = std::lower_bound(candidates->begin(), candidates->end(), from); at != candidates->end(); ++at)
      if (SubjectMatches(*DataAt(store, *at), query)) return static_cast<size_t>(*at);
    return kNone;
  });
}

// A serial number as CryptoAPI gives it (little-endian two's complement)
// as OpenSSL holds it.
ASN1_INTEGER* IntegerOf(const CRYPT_INTEGER_BLOB& blob) {
  std::vector<BYTE> content = NormalisedInteger(blob);
  std::reverse(content.begin(), content.end());
  const der::Bytes encoded = der::Element(der::kInteger, content);
  const unsigned char* cursor = encoded.data();
  ASN1_INTEGER* integer = d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(encoded.size()));
  ERR_clear_error();
  return integer;
}

// The first certificate of a message store at or after `from` that a
// CERT_INFO names: the candidates of the message's index, each compared as
// the system stores compare issuer and serial number.
size_t CarriedSubject(Store& store, const CERT_INFO& id, size_t from) {
  std::string keyId;
  if (KeyIdOfName(id.Issuer.pbData, id.Issuer.cbData, keyId)) return FirstFrom(&store.carried->WithKeyId(keyId), from);
  const unsigned char* cursor = id.Issuer.pbData;
  X509_NAME* issuer =
      cursor != nullptr ? d2i_X509_NAME(nullptr, &cursor, static_cast<long>(id.Issuer.cbData)) : nullptr;
  ASN1_INTEGER* serial = IntegerOf(id.SerialNumber);
  ERR_clear_error();
  size_t found = kNone;
  if (issuer != nullptr && serial != nullptr) {
    const std::string key = IssuerSerialKey(id.Issuer, id.SerialNumber);
    for (size_t position : store.carried->Named(nullptr, issuer, serial)) {
      if (position < from) continue;
      const CertData& data = *DataAt(store, position);
      if (IssuerSerialKey(data.info.Issuer, data.info.SerialNumber) == key) {
        found = position;
        break;
      }
    }
  }
  X509_NAME_free(issuer);
  ASN1_INTEGER_free(serial);
  return found;
}

// The next certificate after `previous` that a CERT_INFO names by issuer
// and serial number, or by the key-identifier name, through the store's
// indexes: every one of them in turn, so that a caller can pass over those
// it cannot use (a twin with another key).
PCCERT_CONTEXT NamedSubject(Store& store, const CERT_INFO& id, PCCERT_CONTEXT previous) {
  if (store.carried)
    return NextContext(store, previous, [&](size_t from) { return CarriedSubject(store, id, from); });
  std::string keyId;
  const bool byKeyId = KeyIdOfName(id.Issuer.pbData, id.Issuer.cbData, keyId);
  const std::string key = byKeyId ? keyId : IssuerSerialKey(id.Issuer, id.SerialNumber);
  const StoreSnapshot& snapshot = *store.snapshot;
  return NextContext(store, previous, [&](size_t from) {
    return FirstFrom(StoreSnapshot::Find(byKeyId ? snapshot.bySubjectKeyId : snapshot.byIssuerSerial, key), from);
  });
}

bool StoreNameFromWide(const void* parameter, std::string& name) {
  if (parameter == nullptr) return false;
  const auto* wide = static_cast<const wchar_t*>(parameter);
  return WideToUtf8(wide, std::wcslen(wide), name) && IsSafeName(name);
}

}  // namespace

void ReleaseStore(Store* store) {
  if (store->references.fetch_sub(1) != 1) return;
  stores.Remove(store);
  delete store;
}

MessageMaterial MessageStoreMaterial(HCERTSTORE handle) {
  Store* store = LookupStore(handle);
  if (store == nullptr) return {};
  return {store->carried, store->carriedCrls};
}

}  // namespace mavik

using namespace mavik;

extern "C" {

MAVIK_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv,
                                   DWORD dwFlags, const void* pvPara) {
  (void)dwEncodingType;
  (void)hCryptProv;
  if ((dwFlags & ~kKnownOpenFlags) != 0) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  if (lpszStoreProvider == CERT_STORE_PROV_MSG) {
    EnsureEngine();
    return OpenMessageStore(const_cast<HCRYPTMSG>(pvPara));
  }
  if (lpszStoreProvider == CERT_STORE_PROV_MEMORY) return OpenMemoryStore();
  if (lpszStoreProvider != CERT_STORE_PROV_SYSTEM_W) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  DWORD location = dwFlags & CERT_SYSTEM_STORE_LOCATION_MASK;
  if (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE)
    return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  std::string name;
  if (!StoreNameFromWide(pvPara, name)) return FailNull<void>(static_cast<DWORD>(E_INVALIDARG));
  EnsureEngine();
  Location where = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? Location::machine : Location::user;
  StoreLookup found = StoreSnapshotOf(where, name);
  if (found.refused) return FailNull<void>(static_cast<DWORD>(E_ACCESSDENIED));
  if (found.snapshot) return NewStore(std::move(found.snapshot));
  if (dwFlags & (CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG))
    return FailNull<void>(MAVIK_E_STORE_NOT_FOUND);
  std::string storesDirectory = StoresDirectory(where);
  if (storesDirectory.empty()) return FailNull<void>(MAVIK_E_STORE_NOT_FOUND);
  std::string directory = storesDirectory + "/" + name;
  if (!MakeDirectories(directory, 0700)) return FailNull<void>(MavikErrorFromErrno(errno));
  found = StoreSnapshotOf(where, name);
  if (found.refused) return FailNull<void>(static_cast<DWORD>(E_ACCESSDENIED));
  if (!found.snapshot) return FailNull<void>(MAVIK_E_STORE_NOT_FOUND);
  return NewStore(std::move(found.snapshot));
}

// Contexts taken from the store keep it alive, so closing never invalidates
// them; the force flag changes nothing for that reason.
MAVIK_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
  (void)dwFlags;
  if (hCertStore == nullptr) return TRUE;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  std::unordered_map<size_t, CertElement*> elements;
  {
    std::lock_guard<std::mutex> lock(store->mutex);
    if (!store->open) return Fail(static_cast<DWORD>(E_INVALIDARG));
    store->open = false;
    elements.swap(store->elements);
  }
  for (auto& entry : elements) ReleaseElement(entry.second);
  ReleaseStore(store);
  return TRUE;
}

MAVIK_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                    DWORD dwFindFlags, DWORD dwFindType, const void* pvFindPara,
                                                    PCCERT_CONTEXT pPrevCertContext) {
  (void)dwCertEncodingType;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr || (dwFindType != CERT_FIND_ANY && dwFindType != CERT_FIND_SHA1_HASH &&
                           dwFindType != CERT_FIND_SUBJECT_ATTR && dwFindType != CERT_FIND_SUBJECT_CERT) ||
      (dwFindType == CERT_FIND_SUBJECT_CERT && pvFindPara == nullptr)) {
    CertFreeCertificateContext(pPrevCertContext);
    return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  }
  const StoreSnapshot& snapshot = *store->snapshot;
  switch (dwFindType) {
    case CERT_FIND_ANY:
      return NextContext(*store, pPrevCertContext, [](size_t from) { return from; });
    case CERT_FIND_SHA1_HASH: {
      const auto* hash = static_cast<const CRYPT_HASH_BLOB*>(pvFindPara);
      if (hash == nullptr || hash->cbData != 20 || hash->pbData == nullptr)
        return NextContext(*store, pPrevCertContext, [](size_t) { return kNone; });
      const std::string key = Sha1Key(hash->pbData);
      return NextContext(*store, pPrevCertContext, [&](size_t from) {
        return store->carried ? FirstFrom(&store->carried->WithSha1(key), from)
                              : FirstFrom(StoreSnapshot::Find(snapshot.bySha1, key), from);
      });
    }
    case CERT_FIND_SUBJECT_CERT:
      return NamedSubject(*store, *static_cast<const CERT_INFO*>(pvFindPara), pPrevCertContext);
    default:
      return FindSubject(*store, static_cast<const CERT_RDN*>(pvFindPara), dwFindFlags, pPrevCertContext);
  }
}

MAVIK_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr,
                                    pPrevCertContext);
}

// A signer named by subject key identifier comes as the key-identifier
// name in place of an issuer: it names the certificates with that subject
// key identifier.
MAVIK_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                            PCERT_INFO pCertId) {
  (void)dwCertEncodingType;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr || pCertId == nullptr) return FailNull<const CERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG));
  return NamedSubject(*store, *pCertId, nullptr);
}

// Only memory stores take certificates: the administration command is the
// one writer of the system stores.
MAVIK_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext != nullptr) *ppCertContext = nullptr;
  Store* store = LookupStore(hCertStore);
  if (store == nullptr || (dwCertEncodingType & X509_ASN_ENCODING) == 0 || pbCertEncoded == nullptr ||
      (dwAddDisposition != CERT_STORE_ADD_NEW && dwAddDisposition != CERT_STORE_ADD_USE_EXISTING &&
       dwAddDisposition != CERT_STORE_ADD_ALWAYS))
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (!store->additions) return Fail(static_cast<DWORD>(E_ACCESSDENIED));
  CertDataPtr data = DecodeCertData(pbCertEncoded, cbCertEncoded);
  if (!data) return FALSE;
  std::lock_guard<std::mutex> lock(store->mutex);
  if (!store->open) return Fail(static_cast<DWORD>(E_INVALIDARG));
  StoreSnapshot& snapshot = *store->additions;
  const StoreSnapshot::Positions* equal = StoreSnapshot::Find(snapshot.bySha1, Sha1Key(data->sha1));
  size_t position = snapshot.certificates.size();
  if (equal != nullptr && dwAddDisposition == CERT_STORE_ADD_NEW) return Fail(CRYPT_E_EXISTS);
  if (equal != nullptr && dwAddDisposition == CERT_STORE_ADD_USE_EXISTING)
    position = equal->front();
  else
    snapshot.Add(std::move(data), nullptr);
  if (ppCertContext != nullptr) {
    CertElement* element = ElementAt(*store, position);
    AddRefElement(element);
    *ppCertContext = &element->context;
  }
  return TRUE;
}

}  // extern "C"

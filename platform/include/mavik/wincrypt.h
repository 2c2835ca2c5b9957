/* CryptoAPI of the cryptographic platform: CryptoAPI 1.0 (providers, hashes,
 * raw signatures) in libmavik10.so.4 and CryptoAPI 2.0 (certificates, stores,
 * chains, OID information, messages) in libmavik20.so.4.
 *
 * Names, values and structure layouts follow the public CryptoAPI
 * documentation for an LP64 system (DWORD and BOOL 32 bits, handles
 * pointer-sized, wchar_t UTF-32). Only GOST R 34.10/34.11 algorithms, SHA-1,
 * MD5 and MD2 are served. */
#ifndef MAVIK_WINCRYPT_H
#define MAVIK_WINCRYPT_H

#include "wincompat.h"
#include "wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef void* HCERTCHAINENGINE;
typedef unsigned int ALG_ID;

/* ---- Error values ------------------------------------------------------ */

#define E_UNEXPECTED ((HRESULT)0x8000FFFF)
#define E_FAIL ((HRESULT)0x80004005)
#define E_ACCESSDENIED ((HRESULT)0x80070005)
#define E_INVALIDARG ((HRESULT)0x80070057)
#define E_OUTOFMEMORY ((HRESULT)0x8007000E)
#define MAVIK_E_STORE_NOT_FOUND 0x80070002u /* HRESULT of ERROR_FILE_NOT_FOUND */

#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_HASH_STATE 0x80090007u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_KEY_STATE 0x8009000Bu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_PERM 0x80090010u
#define NTE_NOT_FOUND 0x80090011u
#define NTE_BAD_PROVIDER 0x80090013u
#define NTE_BAD_PROV_TYPE 0x80090014u
#define NTE_BAD_PUBLIC_KEY 0x80090015u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_ENTRY_BAD 0x8009001Au
#define NTE_PROVIDER_DLL_FAIL 0x8009001Du
#define NTE_FAIL 0x80090020u

#define CRYPT_E_MSG_ERROR 0x80091001u
#define CRYPT_E_UNKNOWN_ALGO 0x80091002u
#define CRYPT_E_OID_FORMAT 0x80091003u
#define CRYPT_E_INVALID_MSG_TYPE 0x80091004u
#define CRYPT_E_UNEXPECTED_ENCODING 0x80091005u
#define CRYPT_E_AUTH_ATTR_MISSING 0x80091006u
#define CRYPT_E_HASH_VALUE 0x80091007u
#define CRYPT_E_INVALID_INDEX 0x80091008u
#define CRYPT_E_ALREADY_DECRYPTED 0x80091009u
#define CRYPT_E_NOT_DECRYPTED 0x8009100Au
#define CRYPT_E_RECIPIENT_NOT_FOUND 0x8009100Bu
#define CRYPT_E_CONTROL_TYPE 0x8009100Cu
#define CRYPT_E_ISSUER_SERIALNUMBER 0x8009100Du
#define CRYPT_E_SIGNER_NOT_FOUND 0x8009100Eu
#define CRYPT_E_ATTRIBUTES_MISSING 0x8009100Fu
#define CRYPT_E_STREAM_MSG_NOT_READY 0x80091010u
#define CRYPT_E_STREAM_INSUFFICIENT_DATA 0x80091011u
#define CRYPT_E_BAD_LEN 0x80092001u
#define CRYPT_E_BAD_ENCODE 0x80092002u
#define CRYPT_E_FILE_ERROR 0x80092003u
#define CRYPT_E_NOT_FOUND 0x80092004u
#define CRYPT_E_EXISTS 0x80092005u
#define CRYPT_E_NO_PROVIDER 0x80092006u
#define CRYPT_E_SELF_SIGNED 0x80092007u
#define CRYPT_E_DELETED_PREV 0x80092008u
#define CRYPT_E_NO_MATCH 0x80092009u
#define CRYPT_E_UNEXPECTED_MSG_TYPE 0x8009200Au
#define CRYPT_E_NO_KEY_PROPERTY 0x8009200Bu
#define CRYPT_E_NO_DECRYPT_CERT 0x8009200Cu
#define CRYPT_E_BAD_MSG 0x8009200Du
#define CRYPT_E_NO_SIGNER 0x8009200Eu
#define CRYPT_E_REVOKED 0x80092010u
#define CRYPT_E_NO_REVOCATION_CHECK 0x80092012u
#define CRYPT_E_REVOCATION_OFFLINE 0x80092013u
#define CRYPT_E_ASN1_ERROR 0x80093100u
#define CRYPT_E_ASN1_INTERNAL 0x80093101u
#define CRYPT_E_ASN1_EOD 0x80093102u
#define CRYPT_E_ASN1_CORRUPT 0x80093103u
#define CRYPT_E_ASN1_LARGE 0x80093104u
#define CRYPT_E_ASN1_MEMORY 0x80093106u
#define CRYPT_E_ASN1_BADTAG 0x8009310Bu
#define CRYPT_E_ASN1_BADARGS 0x80093201u

#define SCARD_W_WRONG_CHV 0x8010006Bu
#define SCARD_W_CANCELLED_BY_USER 0x8010006Eu

/* ---- Encodings, providers and algorithms -------------------------------- */

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

/* Provider types of the GOST providers. */
#define PROV_GOST_2001_DH 75u
#define PROV_GOST_2012_256 80u
#define PROV_GOST_2012_512 81u

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

#define ALG_CLASS_ANY 0u
#define ALG_CLASS_SIGNATURE (1u << 13)
#define ALG_CLASS_MSG_ENCRYPT (2u << 13)
#define ALG_CLASS_DATA_ENCRYPT (3u << 13)
#define ALG_CLASS_HASH (4u << 13)
#define ALG_CLASS_KEY_EXCHANGE (5u << 13)
#define GET_ALG_CLASS(x) ((x) & (7u << 13))

#define CALG_MD2 0x8001u
#define CALG_MD5 0x8003u
#define CALG_SHA1 0x8004u
#define CALG_GOST_R3411_94 0x801Eu
#define CALG_GOST_R3411_2012_256 0x8021u
#define CALG_GOST_R3411_2012_512 0x8022u
#define CALG_RSA_SIGN 0x2400u
#define CALG_DSS_SIGN 0x2200u
/* Public-key, key-exchange and cipher ids of the GOST algorithms (platform
 * values; callers look only at their class bits). */
#define CALG_GOST_R3410_2001 0x2E01u
#define CALG_GOST_R3410_2012_256 0x2E02u
#define CALG_GOST_R3410_2012_512 0x2E03u
#define CALG_GOST_DH_2001 0xAA01u
#define CALG_GOST_DH_2012_256 0xAA02u
#define CALG_GOST_DH_2012_512 0xAA03u
#define CALG_GOST_28147 0x6601u

/* Provider parameters. */
#define PP_ENUMALGS 1u
#define PP_ENUMCONTAINERS 2u
#define PP_NAME 4u
#define PP_VERSION 5u
#define PP_CONTAINER 6u
#define PP_PROVTYPE 16u
#define PP_KEYEXCHANGE_PIN 32u
#define PP_SIGNATURE_PIN 33u
/* Platform parameter: reading it opens the key container with the PIN given
 * through the key-provider information (8-byte value, content unspecified). */
#define PP_MAVIK_OPEN_CONTAINER 109u
#define CRYPT_FIRST 1u
#define CRYPT_NEXT 2u

typedef struct _PROV_ENUMALGS {
  ALG_ID aiAlgid;
  DWORD dwBitLen;
  DWORD dwNameLen;
  CHAR szName[20];
} PROV_ENUMALGS;

/* Hash parameters. */
#define HP_ALGID 1u
#define HP_HASHVAL 2u
#define HP_HASHSIZE 4u

/* ---- Blobs and certificate structures --------------------------------- */

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB,
    CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB,
    *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB,
    CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB,
    *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB,
    CRYPTOAPI_BLOB;

typedef struct _CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

/* SerialNumber holds the integer's bytes least significant first. */
typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRYPT_ATTRIBUTE {
  LPSTR pszObjId;
  DWORD cValue;
  PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES {
  DWORD cAttr;
  PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

/* ---- Certificate stores ------------------------------------------------ */

/* CERT_STORE_PROV_MSG: pvPara is the HCRYPTMSG whose certificates the
   store holds. CERT_STORE_PROV_MEMORY: an empty store that takes
   certificates (CertAddEncodedCertificateToStore); system stores do not. */
#define CERT_STORE_PROV_MSG ((LPCSTR)1)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002u

/* Add dispositions (the platform takes these three): "existing" is a
   certificate with the same SHA-1 hash. */
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_ALWAYS 4u

/* Find types: compare function << 16 | info flag. */
#define CERT_COMPARE_ANY 0u
#define CERT_COMPARE_SHA1_HASH 1u
#define CERT_COMPARE_ATTR 3u
#define CERT_COMPARE_SUBJECT_CERT 11u
#define CERT_COMPARE_SHIFT 16
#define CERT_INFO_SUBJECT_FLAG 7u
#define CERT_FIND_ANY (CERT_COMPARE_ANY << CERT_COMPARE_SHIFT)
#define CERT_FIND_SHA1_HASH (CERT_COMPARE_SHA1_HASH << CERT_COMPARE_SHIFT)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_ATTR (CERT_COMPARE_ATTR << CERT_COMPARE_SHIFT | CERT_INFO_SUBJECT_FLAG)
/* pvFindPara is a CERT_INFO whose Issuer and SerialNumber name the
   certificate, as CertGetSubjectCertificateFromStore takes it; each call
   gives the next one so named. */
#define CERT_FIND_SUBJECT_CERT (CERT_COMPARE_SUBJECT_CERT << CERT_COMPARE_SHIFT)

/* Find flags of CERT_FIND_SUBJECT_ATTR: the values are wide text; they are
   compared without regard to case. */
#define CERT_UNICODE_IS_RDN_ATTRS_FLAG 0x00000001u
#define CERT_CASE_INSENSITIVE_IS_RDN_ATTRS_FLAG 0x00000002u

/* The attributes a subject must have (CERT_FIND_SUBJECT_ATTR): a null OID
   matches any attribute, a null value any value. */
typedef struct _CERT_RDN_ATTR {
  LPSTR pszObjId;
  DWORD dwValueType;
  CERT_RDN_VALUE_BLOB Value;
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

typedef struct _CERT_RDN {
  DWORD cRDNAttr;
  PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

/* Certificate context properties. */
#define CERT_KEY_PROV_HANDLE_PROP_ID 1u
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_SHA1_HASH_PROP_ID 3u
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_MD5_HASH_PROP_ID 4u
#define CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG 0x40000000u

typedef struct _CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

/* dwFlags of CRYPT_KEY_PROV_INFO: CRYPT_MACHINE_KEYSET names a container of
 * the local machine, otherwise it is the current user's. */

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u

/* ---- Names ------------------------------------------------------------ */

#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

/* ---- Chains ----------------------------------------------------------- */

#define USAGE_MATCH_TYPE_AND 0u
#define USAGE_MATCH_TYPE_OR 1u

typedef struct _CTL_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo;
  PCERT_ENHKEY_USAGE pIssuanceUsage;
  PCERT_ENHKEY_USAGE pApplicationUsage;
  LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
  void* pTrustListInfo;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
  DWORD cLowerQualityChainContext;
  PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
  BOOL fHasRevocationFreshnessTime;
  DWORD dwRevocationFreshnessTime;
};

#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000u

#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT 0x00001000u
#define CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT 0x00002000u
#define CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT 0x00004000u
#define CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT 0x00008000u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000u
#define CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY 0x02000000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST 0x04000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000u

#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u

/* ---- Key usage ---------------------------------------------------------- */

#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"
#define szOID_ANY_ENHANCED_KEY_USAGE "2.5.29.37.0"
#define szOID_PKIX_KP_SERVER_AUTH "1.3.6.1.5.5.7.3.1"
#define szOID_PKIX_KP_CLIENT_AUTH "1.3.6.1.5.5.7.3.2"
#define szOID_PKIX_KP_CODE_SIGNING "1.3.6.1.5.5.7.3.3"
#define szOID_PKIX_KP_EMAIL_PROTECTION "1.3.6.1.5.5.7.3.4"
#define szOID_PKIX_KP_TIMESTAMP_SIGNING "1.3.6.1.5.5.7.3.8"
#define szOID_PKIX_KP_OCSP_SIGNING "1.3.6.1.5.5.7.3.9"

/* Bits of the first byte of the intended key usage (CertGetIntendedKeyUsage);
   decipherOnly is 0x80 of the second byte. */
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80u
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40u
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20u
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10u
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08u
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04u
#define CERT_OFFLINE_CRL_SIGN_KEY_USAGE 0x02u
#define CERT_CRL_SIGN_KEY_USAGE 0x02u
#define CERT_ENCIPHER_ONLY_KEY_USAGE 0x01u
#define CERT_DECIPHER_ONLY_KEY_USAGE 0x80u

/* dwFlags of CertGetEnhancedKeyUsage. */
#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2u
#define CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG 0x4u

/* ---- OID information -------------------------------------------------- */

#define CRYPT_HASH_ALG_OID_GROUP_ID 1u
#define CRYPT_ENCRYPT_ALG_OID_GROUP_ID 2u
#define CRYPT_PUBKEY_ALG_OID_GROUP_ID 3u
#define CRYPT_SIGN_ALG_OID_GROUP_ID 4u
#define CRYPT_RDN_ATTR_OID_GROUP_ID 5u
#define CRYPT_EXT_OR_ATTR_OID_GROUP_ID 6u
#define CRYPT_ENHKEY_USAGE_OID_GROUP_ID 7u
#define CRYPT_POLICY_OID_GROUP_ID 8u
#define CRYPT_TEMPLATE_OID_GROUP_ID 9u
#define CRYPT_LAST_OID_GROUP_ID 9u

#define CRYPT_OID_INFO_OID_KEY 1u
#define CRYPT_OID_INFO_NAME_KEY 2u
#define CRYPT_OID_INFO_ALGID_KEY 3u
#define CRYPT_OID_INFO_SIGN_KEY 4u

/* ExtraInfo of signature entries: {public-key ALG_ID, flags, provider type}. */
#define CRYPT_OID_NO_NULL_ALGORITHM_PARA_FLAG 0x00000004u

/* RDN value types listed in ExtraInfo of RDN entries. */
#define CERT_RDN_ANY_TYPE 0u
#define CERT_RDN_ENCODED_BLOB 1u
#define CERT_RDN_OCTET_STRING 2u
#define CERT_RDN_NUMERIC_STRING 3u
#define CERT_RDN_PRINTABLE_STRING 4u
#define CERT_RDN_TELETEX_STRING 5u
#define CERT_RDN_IA5_STRING 7u
#define CERT_RDN_UNIVERSAL_STRING 11u
#define CERT_RDN_BMP_STRING 12u
#define CERT_RDN_UTF8_STRING 13u

typedef struct _CRYPT_OID_INFO {
  DWORD cbSize;
  LPCSTR pszOID;
  LPCWSTR pwszName;
  DWORD dwGroupId;
  union {
    DWORD dwValue;
    ALG_ID Algid;
    DWORD dwLength;
  };
  CRYPT_DATA_BLOB ExtraInfo;
} CRYPT_OID_INFO, *PCRYPT_OID_INFO;
typedef const CRYPT_OID_INFO* PCCRYPT_OID_INFO;

typedef BOOL (*PFN_CRYPT_ENUM_OID_INFO)(PCCRYPT_OID_INFO pInfo, void* pvArg);

/* ---- Object decoding -------------------------------------------------- */

#define X509_CHOICE_OF_TIME ((LPCSTR)30)
#define PKCS_UTC_TIME ((LPCSTR)17)
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
/* The RDN attribute of a key-identifier name: a signer identified by its
   subject key identifier gets, in its CERT_INFO and CMSG_SIGNER_INFO, a name
   of this one attribute (CERT_RDN_OCTET_STRING, the identifier) as Issuer
   and the identifier as SerialNumber. */
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"
#define szOID_RSA_MD2 "1.2.840.113549.2.2"

/* ---- Messages (built by the message part of the platform) ------------- */

#define CMSG_DATA 1u
#define CMSG_SIGNED 2u
#define CMSG_ENVELOPED 3u
#define CMSG_SIGNED_AND_ENVELOPED 4u
#define CMSG_HASHED 5u
#define CMSG_ENCRYPTED 6u

#define CMSG_BARE_CONTENT_FLAG 0x00000001u
#define CMSG_LENGTH_ONLY_FLAG 0x00000002u
#define CMSG_DETACHED_FLAG 0x00000004u
#define CMSG_AUTHENTICATED_ATTRIBUTES_FLAG 0x00000008u

#define CMSG_TYPE_PARAM 1u
#define CMSG_CONTENT_PARAM 2u
#define CMSG_BARE_CONTENT_PARAM 3u
#define CMSG_INNER_CONTENT_TYPE_PARAM 4u
#define CMSG_SIGNER_COUNT_PARAM 5u
#define CMSG_SIGNER_INFO_PARAM 6u
#define CMSG_SIGNER_CERT_INFO_PARAM 7u
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8u
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9u
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10u
#define CMSG_CERT_COUNT_PARAM 11u
#define CMSG_CERT_PARAM 12u
#define CMSG_CRL_COUNT_PARAM 13u
#define CMSG_CRL_PARAM 14u
#define CMSG_ENVELOPE_ALGORITHM_PARAM 15u
#define CMSG_RECIPIENT_COUNT_PARAM 17u
#define CMSG_RECIPIENT_INDEX_PARAM 18u
#define CMSG_RECIPIENT_INFO_PARAM 19u
#define CMSG_HASH_ALGORITHM_PARAM 20u
#define CMSG_COMPUTED_HASH_PARAM 22u
#define CMSG_ENCODED_SIGNER 28u
#define CMSG_ENCODED_MESSAGE 29u
#define CMSG_VERSION_PARAM 30u

#define CMSG_CTRL_VERIFY_SIGNATURE 1u
#define CMSG_CTRL_DECRYPT 2u
#define CMSG_CTRL_VERIFY_HASH 5u
#define CMSG_CTRL_ADD_SIGNER 6u
#define CMSG_CTRL_DEL_SIGNER 7u
#define CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR 8u
#define CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR 9u
#define CMSG_CTRL_ADD_CERT 10u
#define CMSG_CTRL_DEL_CERT 11u
#define CMSG_CTRL_ADD_CRL 12u
#define CMSG_CTRL_DEL_CRL 13u
#define CMSG_CTRL_VERIFY_SIGNATURE_EX 19u

#define CMSG_VERIFY_SIGNER_PUBKEY 1u
#define CMSG_VERIFY_SIGNER_CERT 2u
#define CMSG_VERIFY_SIGNER_CHAIN 3u
#define CMSG_VERIFY_SIGNER_NULL 4u

typedef BOOL (*PFN_CMSG_STREAM_OUTPUT)(const void* pvArg, BYTE* pbData, DWORD cbData,
                                       BOOL fFinal);

typedef struct _CMSG_STREAM_INFO {
  DWORD cbContent;
  PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
  void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

typedef struct _CMSG_SIGNER_ENCODE_INFO {
  DWORD cbSize;
  PCERT_INFO pCertInfo;
  HCRYPTPROV hCryptProv;
  DWORD dwKeySpec;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  DWORD cAuthAttr;
  PCRYPT_ATTRIBUTE rgAuthAttr;
  DWORD cUnauthAttr;
  PCRYPT_ATTRIBUTE rgUnauthAttr;
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

typedef struct _CMSG_SIGNED_ENCODE_INFO {
  DWORD cbSize;
  DWORD cSigners;
  PCMSG_SIGNER_ENCODE_INFO rgSigners;
  DWORD cCertEncoded;
  PCERT_BLOB rgCertEncoded;
  DWORD cCrlEncoded;
  PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

typedef struct _CMSG_ENVELOPED_ENCODE_INFO {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD cRecipients;
  PCERT_INFO* rgpRecipients;
} CMSG_ENVELOPED_ENCODE_INFO, *PCMSG_ENVELOPED_ENCODE_INFO;

typedef struct _CMSG_HASHED_ENCODE_INFO {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
} CMSG_HASHED_ENCODE_INFO, *PCMSG_HASHED_ENCODE_INFO;

typedef struct _CMSG_CTRL_DECRYPT_PARA {
  DWORD cbSize;
  HCRYPTPROV hCryptProv;
  DWORD dwKeySpec;
  DWORD dwRecipientIndex;
} CMSG_CTRL_DECRYPT_PARA, *PCMSG_CTRL_DECRYPT_PARA;

typedef struct _CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA {
  DWORD cbSize;
  HCRYPTPROV_LEGACY hCryptProv;
  DWORD dwSignerIndex;
  DWORD dwSignerType;
  void* pvSigner;
} CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, *PCMSG_CTRL_VERIFY_SIGNATURE_EX_PARA;

typedef struct _CMSG_SIGNER_INFO {
  DWORD dwVersion;
  CERT_NAME_BLOB Issuer;
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
  CRYPT_DATA_BLOB EncryptedHash;
  CRYPT_ATTRIBUTES AuthAttrs;
  CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

/* ---- Installable functions ---------------------------------------------- */

typedef void* HMODULE;
typedef void* HCRYPTOIDFUNCSET;
typedef void* HCRYPTOIDFUNCADDR;

typedef struct _CRYPT_OID_FUNC_ENTRY {
  LPCSTR pszOID;
  void* pvFuncAddr;
} CRYPT_OID_FUNC_ENTRY, *PCRYPT_OID_FUNC_ENTRY;

#define CRYPT_INSTALL_OID_FUNC_BEFORE_FLAG 1u

/* ---- CryptoAPI 1.0 (libmavik10.so.4) ----------------------------------- */

MAVIK_API BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider,
                                    DWORD dwProvType, DWORD dwFlags);
#define CryptAcquireContext CryptAcquireContextA
MAVIK_API BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
MAVIK_API BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                 DWORD dwFlags);
MAVIK_API BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags,
                               HCRYPTHASH* phHash);
MAVIK_API BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
MAVIK_API BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen,
                                 DWORD dwFlags);
/* The signature comes little-endian: the byte reverse of the RFC 4491
 * encoding (s || r, big-endian) that CMS and OpenSSL use. */
MAVIK_API BOOL CryptSignHashA(HCRYPTHASH hHash, DWORD dwKeySpec, LPCSTR szDescription,
                              DWORD dwFlags, BYTE* pbSignature, DWORD* pdwSigLen);
#define CryptSignHash CryptSignHashA
MAVIK_API BOOL CryptDestroyHash(HCRYPTHASH hHash);

/* Installable functions by set name and OID text (this platform keeps them
 * in libmavik10.so.4, below the other libraries that install them). */
MAVIK_API HCRYPTOIDFUNCSET CryptInitOIDFunctionSet(LPCSTR pszFuncName, DWORD dwFlags);
MAVIK_API BOOL CryptInstallOIDFunctionAddress(HMODULE hModule, DWORD dwEncodingType, LPCSTR pszFuncName,
                                              DWORD cFuncEntry, const CRYPT_OID_FUNC_ENTRY rgFuncEntry[],
                                              DWORD dwFlags);
MAVIK_API BOOL CryptGetOIDFunctionAddress(HCRYPTOIDFUNCSET hFuncSet, DWORD dwEncodingType, LPCSTR pszOID,
                                          DWORD dwFlags, void** ppvFuncAddr, HCRYPTOIDFUNCADDR* phFuncAddr);
MAVIK_API BOOL CryptFreeOIDFunctionAddress(HCRYPTOIDFUNCADDR hFuncAddr, DWORD dwFlags);

/* ---- CryptoAPI 2.0 (libmavik20.so.4) ----------------------------------- */

MAVIK_API HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType,
                                   HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara);
MAVIK_API BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
MAVIK_API PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore,
                                                    DWORD dwCertEncodingType, DWORD dwFindFlags,
                                                    DWORD dwFindType, const void* pvFindPara,
                                                    PCCERT_CONTEXT pPrevCertContext);
MAVIK_API PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore,
                                                     PCCERT_CONTEXT pPrevCertContext);
/* pCertId's Issuer and SerialNumber; a key-identifier name (szOID_KEYID_RDN)
   as Issuer names the certificate with that subject key identifier. */
MAVIK_API PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore,
                                                            DWORD dwCertEncodingType,
                                                            PCERT_INFO pCertId);
MAVIK_API BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType,
                                                const BYTE* pbCertEncoded, DWORD cbCertEncoded,
                                                DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);

MAVIK_API PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType,
                                                      const BYTE* pbCertEncoded,
                                                      DWORD cbCertEncoded);
MAVIK_API PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
MAVIK_API BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
MAVIK_API BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                 void* pvData, DWORD* pcbData);
MAVIK_API BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId,
                                                 DWORD dwFlags, const void* pvData);

MAVIK_API BOOL CertCompareCertificate(DWORD dwCertEncodingType, PCERT_INFO pCertId1,
                                      PCERT_INFO pCertId2);
MAVIK_API BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1,
                                          PCERT_NAME_BLOB pCertName2);
MAVIK_API BOOL CertCompareIntegerBlob(PCRYPT_INTEGER_BLOB pInt1, PCRYPT_INTEGER_BLOB pInt2);

MAVIK_API DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType,
                               LPWSTR psz, DWORD csz);

MAVIK_API BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags,
                                                 void* pvParameters,
                                                 HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProv,
                                                 DWORD* pdwKeySpec, BOOL* pfCallerFreeProv);

/* FALSE with last error 0 when the certificate has no key usage extension:
   the bytes are zeroed then. */
MAVIK_API BOOL CertGetIntendedKeyUsage(DWORD dwCertEncodingType, PCERT_INFO pCertInfo, BYTE* pbKeyUsage,
                                       DWORD cbKeyUsage);
/* No usage identifier: last error CRYPT_E_NOT_FOUND when the certificate
   has no extended key usage (good for every use), 0 when it allows none. */
MAVIK_API BOOL CertGetEnhancedKeyUsage(PCCERT_CONTEXT pCertContext, DWORD dwFlags, PCERT_ENHKEY_USAGE pUsage,
                                       DWORD* pcbUsage);

MAVIK_API BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext,
                                       LPFILETIME pTime, HCERTSTORE hAdditionalStore,
                                       PCERT_CHAIN_PARA pChainPara, DWORD dwFlags,
                                       LPVOID pvReserved, PCCERT_CHAIN_CONTEXT* ppChainContext);
MAVIK_API void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);

MAVIK_API PCRYPT_ATTRIBUTE CertFindAttribute(LPCSTR pszObjId, DWORD cAttr,
                                             CRYPT_ATTRIBUTE rgAttr[]);
MAVIK_API BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType,
                                 const BYTE* pbEncoded, DWORD cbEncoded, DWORD dwFlags,
                                 void* pvStructInfo, DWORD* pcbStructInfo);

MAVIK_API PCCRYPT_OID_INFO CryptFindOIDInfo(DWORD dwKeyType, void* pvKey, DWORD dwGroupId);
MAVIK_API BOOL CryptEnumOIDInfo(DWORD dwGroupId, DWORD dwFlags, void* pvArg,
                                PFN_CRYPT_ENUM_OID_INFO pfnEnumOIDInfo);
MAVIK_API ALG_ID CertOIDToAlgId(LPCSTR pszObjId);

MAVIK_API HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                         const void* pvMsgEncodeInfo, LPSTR pszInnerContentObjID,
                                         PCMSG_STREAM_INFO pStreamInfo);
MAVIK_API HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType,
                                         HCRYPTPROV_LEGACY hCryptProv, PCERT_INFO pRecipientInfo,
                                         PCMSG_STREAM_INFO pStreamInfo);
MAVIK_API BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
MAVIK_API BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex,
                                void* pvData, DWORD* pcbData);
MAVIK_API BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType,
                               const void* pvCtrlPara);
MAVIK_API BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace ATL {
/* The exception that carries an HRESULT across the platform's C++ helpers
 * and out of libvelmora.so's value classes. Its type information is visible,
 * so that a program's handler matches what a library throws. */
class MAVIK_API CAtlException {
 public:
  CAtlException() noexcept : m_hr(E_FAIL) {}
  explicit CAtlException(HRESULT hr) noexcept : m_hr(hr) {}
  operator HRESULT() const noexcept { return m_hr; }

  HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }
}  // namespace ATL
#endif

#endif

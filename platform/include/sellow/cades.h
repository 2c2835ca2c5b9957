/* CAdES library of the cryptographic platform (libsellow.so.2).
 *
 * Its message handles are CryptoAPI message handles: they are updated, read
 * and closed with CryptMsgUpdate, CryptMsgGetParam and CryptMsgClose.
 * Results follow the CryptoAPI rules: nonzero on success, the reason of a
 * failure in the calling thread's last error. */
#ifndef SELLOW_CADES_H
#define SELLOW_CADES_H

#include <mavik/wincrypt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SELLOW_API __attribute__((visibility("default")))

/* The one enhanced message type: CAdES-X Long Type 1 (signature time stamp,
 * complete certificate and revocation references, certificate and
 * revocation values, CAdES-C time stamp). */
#define CADES_X_LONG_TYPE_1 93u

/* Verification statuses of a signer. */
#define CADES_VERIFY_SUCCESS 0u
#define CADES_VERIFY_INVALID_REFS_AND_VALUES 1u
#define CADES_VERIFY_SIGNER_NOT_FOUND 2u
#define CADES_VERIFY_INVALID_SIGNATURE_TIMESTAMP 3u
#define CADES_VERIFY_REFS_AND_VALUES_NO_MATCH 4u
#define CADES_VERIFY_NO_CHAIN 5u
#define CADES_VERIFY_END_CERT_REVOCATION 6u
#define CADES_VERIFY_CHAIN_CERT_REVOCATION 7u
#define CADES_VERIFY_INVALID_SIGNATURE 8u
#define CADES_VERIFY_INVALID_CADES_C_TIMESTAMP 9u
#define CADES_VERIFY_INVALID_CONTENT_TYPE 10u

/* Errors of the library. A failed verification leaves
 * CADES_E_VERIFY_STATUS + status as the last error, and so does an
 * enhancement whose signature time stamp is not used because verification
 * would judge the signer at its time with that status. */
#define CADES_E_NO_DEFAULT_TSP 0xA0F10001u /* no default time-stamp service set */
#define CADES_E_TSP_ADDRESS 0xA0F10002u    /* unusable time-stamp service address */
#define CADES_E_TSP_TRANSFER 0xA0F10003u   /* no time-stamp reply (connection, HTTP, timeout) */
#define CADES_E_TSP_REJECTED 0xA0F10004u   /* the service refused the request */
#define CADES_E_TSP_BAD_REPLY 0xA0F10005u  /* the reply does not verify or does not match */
#define CADES_E_NO_SIGNER_CERT 0xA0F10006u /* the signer's certificate is not available */
#define CADES_E_VERIFY_STATUS 0xA0F10100u

/* Time-stamp service: its address as zero-terminated wide text,
 * "http://host[:port]/path". */
typedef struct _CADES_SERVICE_PARA {
  DWORD dwSize; /* sizeof(CADES_SERVICE_PARA) */
  LPCWSTR wszAddress;
  void* pReserved;
} CADES_SERVICE_PARA, *PCADES_SERVICE_PARA;

/* How a signature is enhanced. A null service means the default service of
 * the platform settings (default_tsp). */
typedef struct _CADES_SIGN_PARA {
  DWORD dwSize; /* sizeof(CADES_SIGN_PARA) */
  DWORD dwCadesType;
  void* pReserved1;
  void* pReserved2;
  void* pReserved3;
  PCADES_SERVICE_PARA pTspService;
  void* pReserved4;
  void* pReserved5;
} CADES_SIGN_PARA, *PCADES_SIGN_PARA;

typedef struct _CADES_ENCODE_INFO {
  DWORD dwSize; /* sizeof(CADES_ENCODE_INFO) */
  PCMSG_SIGNED_ENCODE_INFO pSignedEncodeInfo;
  void* pReserved1;
  void* pReserved2;
  void* pReserved3;
  void* pReserved4;
} CADES_ENCODE_INFO, *PCADES_ENCODE_INFO;

typedef struct _CADES_COSIGN_PARA {
  DWORD dwSize; /* sizeof(CADES_COSIGN_PARA) */
  PCMSG_SIGNER_ENCODE_INFO pSigner;
  PCADES_SIGN_PARA pCadesSignPara;
} CADES_COSIGN_PARA, *PCADES_COSIGN_PARA;

/* Result of a signer's verification; released with
 * CadesFreeVerificationInfo. Times are UTC. */
typedef struct _CADES_VERIFICATION_INFO {
  DWORD dwSize;
  DWORD dwStatus;
  PCCERT_CONTEXT pSignerCert;
  FILETIME* pSigningTime;
  void* pReserved;
  FILETIME* pSignatureTimeStampTime;
} CADES_VERIFICATION_INFO, *PCADES_VERIFICATION_INFO;

typedef struct _CADES_BLOB_ARRAY {
  DWORD cBlob;
  PCRYPT_DATA_BLOB rgBlob;
} CADES_BLOB_ARRAY, *PCADES_BLOB_ARRAY;

/* A signed-message encode handle whose signers get the CAdES-BES signed
 * attributes (content type, message digest, signing time,
 * signing-certificate-v2 with the signer's hash). dwFlags: 0 or
 * CMSG_DETACHED_FLAG. */
SELLOW_API HCRYPTMSG CadesMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags,
                                          const CADES_ENCODE_INFO* pEncodeInfo, LPSTR pszInnerContentObjID,
                                          PCMSG_STREAM_INFO pStreamInfo);
SELLOW_API BOOL CadesMsgEnhanceSignatureAll(HCRYPTMSG hCryptMsg, const CADES_SIGN_PARA* pSignPara);
SELLOW_API BOOL CadesMsgEnhanceSignature(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                         const CADES_SIGN_PARA* pSignPara);
/* Adds one CAdES signer over the message content, puts its certificate into
 * the message and enhances that signer only. */
SELLOW_API BOOL CadesMsgAddEnhancedSignature(HCRYPTMSG hCryptMsg, const CADES_COSIGN_PARA* pCosignPara);
SELLOW_API BOOL CadesMsgIsType(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex, DWORD dwCadesType, BOOL* pbResult);
/* pVerificationPara must be null (the library's default policy). The record
 * comes back for every valid message and index, also when FALSE. */
SELLOW_API BOOL CadesMsgVerifySignature(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                        const void* pVerificationPara,
                                        PCADES_VERIFICATION_INFO* ppVerificationInfo);
SELLOW_API BOOL CadesFreeVerificationInfo(PCADES_VERIFICATION_INFO pVerificationInfo);
/* The encoded certificates of the signer's certificate-values attribute;
 * FALSE with CRYPT_E_NOT_FOUND when it has none. */
SELLOW_API BOOL CadesMsgGetCertificateValues(HCRYPTMSG hCryptMsg, DWORD dwSignerIndex,
                                             PCADES_BLOB_ARRAY* ppCertValues);
SELLOW_API BOOL CadesFreeBlobArray(PCADES_BLOB_ARRAY pBlobArray);

#ifdef __cplusplus
}
#endif

#endif

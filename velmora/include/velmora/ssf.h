/* The host interface of the SSF provider libvelmora.so: the types of the
 * Secure Store and Forward programming interface and the functions the
 * library exports under their unmangled names. */
#ifndef VELMORA_SSF_H
#define VELMORA_SSF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SAPRETURN;
typedef unsigned char SAP_B8;
typedef int32_t SsfOctetlen;

/* One signer or recipient. Every string is a counted copy in a malloc'd
 * block of its own, without a terminating zero; an empty string has a null
 * pointer. In the records SsfVerify adds, the profile carries the signing
 * time and the password the signer certificate's encoding. */
typedef struct SigRcpSsfInformation {
  SAP_B8* strSigRcpId;
  SsfOctetlen strSigRcpIdL;
  SAP_B8* strSigRcpReserved;
  SsfOctetlen strSigRcpReservedL;
  SAP_B8* strSigRcpProfile;
  SsfOctetlen strSigRcpProfileL;
  SAP_B8* strSigRcpPassword;
  SsfOctetlen strSigRcpPasswordL;
  SAPRETURN sigRcpResult;
} SigRcpSsfInformation;

/* A list is a pointer to its first node; null is the empty list. */
typedef struct SigRcpSsfInformationListStruct {
  struct SigRcpSsfInformationListStruct* next;
  SigRcpSsfInformation* info;
} SigRcpSsfInformationListStruct;

/* Results of the SSF functions. */
#define SSF_API_OK 0
#define SSF_API_UNKNOWN_FORMAT 2
#define SSF_API_INVALID_INPUT 3
#define SSF_API_NOMEMORY 4
#define SSF_API_NOSIGNER 5
#define SSF_API_UNKNOWN_HASHALG 10
#define SSF_API_CRYPTO_FAILED 11
#define SSF_API_DECODE_FAILED 12
#define SSF_API_ERROR 13

/* Results of the record and list functions. */
#define SSF_API_INFO_NOMEMORY 51
#define SSF_API_INFO_INVALID_LENGTH 52
#define SSF_API_INFO_NORECORD 53
#define SSF_API_INFO_NOLIST 54

/* Per-record results (sigRcpResult). */
#define SSF_API_SIGRCP_OK 0
#define SSF_API_SIGRCP_INVALID_NAMESPACE 21
#define SSF_API_SIGRCP_UNKNOWN 22
#define SSF_API_SIGRCP_UNKNOWN_PROFILE 23
#define SSF_API_SIGRCP_INVALID_PROFILE 24
#define SSF_API_SIGRCP_INVALID_PASSWORD 25
#define SSF_API_SIGRCP_NOCERTIFICATE 26
#define SSF_API_SIGRCP_NOT_OK 27
#define SSF_API_SIGRCP_UNDEFINED 28

#define SSF_EXPORT __attribute__((visibility("default")))

SSF_EXPORT SAPRETURN SsfVersion(SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);
SSF_EXPORT SAPRETURN SsfQueryProperties(const SAP_B8* strPropertyName, SsfOctetlen strPropertyNameL,
                                        const SAP_B8* strProfile, SsfOctetlen strProfileL,
                                        SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);
SSF_EXPORT SAPRETURN SsfDELSsfOctetstring(SAP_B8** ostrOctetstring, SsfOctetlen* ostrOctetstringL);
SSF_EXPORT SAPRETURN SsfEncode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrInputData,
                               SsfOctetlen ostrInputDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);
SSF_EXPORT SAPRETURN SsfDecode(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* ostrEncodedData,
                               SsfOctetlen ostrEncodedDataL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);

SSF_EXPORT SAPRETURN SsfSign(const SAP_B8* strFormat, SsfOctetlen strFormatL, const SAP_B8* strHashAlg,
                             SsfOctetlen strHashAlgL, SAP_B8 bIncCerts, SAP_B8 bDetached, const SAP_B8* ostrInputData,
                             SsfOctetlen ostrInputDataL, SigRcpSsfInformationListStruct* signerList,
                             SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);
SSF_EXPORT SAPRETURN SsfDigest(const SAP_B8* strFormat, SsfOctetlen strFormatL, unsigned char bDetached,
                               const SAP_B8* ostrInputData, SsfOctetlen ostrInputDataL, const SAP_B8* strHashAlg,
                               SsfOctetlen strHashAlgL, SAP_B8** ostrOutputData, SsfOctetlen* ostrOutputDataL);

SSF_EXPORT SAPRETURN SsfNEWSigRcpSsfInfo(const SAP_B8* strSigRcpId, SsfOctetlen strSigRcpIdL,
                                         const SAP_B8* strSigRcpReserved, SsfOctetlen strSigRcpReservedL,
                                         const SAP_B8* strSigRcpProfile, SsfOctetlen strSigRcpProfileL,
                                         const SAP_B8* strSigRcpPassword, SsfOctetlen strSigRcpPasswordL,
                                         SAPRETURN sigRcpResult, SigRcpSsfInformation** record);
SSF_EXPORT SAPRETURN SsfDELSigRcpSsfInfo(SigRcpSsfInformation** record);
SSF_EXPORT SAPRETURN SsfINSSigRcpSsfInfo(SigRcpSsfInformation* record, SigRcpSsfInformationListStruct** list);
SSF_EXPORT SAPRETURN SsfDELSigRcpSsfInfoList(SigRcpSsfInformationListStruct** list);
SSF_EXPORT SAPRETURN SsfPRISigRcpSsfInfo(SigRcpSsfInformation* record, SAP_B8** ostrOutputData,
                                         SsfOctetlen* ostrOutputDataL);
SSF_EXPORT SAPRETURN SsfPRISigRcpSsfInfoList(SigRcpSsfInformationListStruct* list, SAP_B8** ostrOutputData,
                                             SsfOctetlen* ostrOutputDataL);

/* OID and algorithm look-up over the platform's OID information table. The
 * entries returned belong to the platform and are never released. */
struct _CRYPT_OID_INFO;
SSF_EXPORT uint32_t QXGetDefaultGostHashAlgId(const char* publicKeyOid);
SSF_EXPORT const struct _CRYPT_OID_INFO* QXCryptGetPublicKeyOIDInfo(const char* publicKeyOid, int32_t keySpec);
SSF_EXPORT const struct _CRYPT_OID_INFO* QXCryptGetSignatureOIDInfo(const char* publicKeyOid, const char* hashOid);
SSF_EXPORT const struct _CRYPT_OID_INFO* QXCryptGetDefaultSignatureOIDInfo(const char* publicKeyOid);
SSF_EXPORT const struct _CRYPT_OID_INFO* QXCryptGetDefaultHashOIDInfo(const char* publicKeyOid);
/* `provider` is an HCRYPTPROV; `publicKeyOid` may be null. */
SSF_EXPORT uint32_t QXCryptGetProviderHashAlgId(uintptr_t provider, const char* publicKeyOid);

#ifdef __cplusplus
}
#endif
#endif

// Enumerators over the platform's OID information table: a base that adapts
// the platform's enumeration callback to a virtual member, typed enumerators
// per OID group, and the finders the exported look-up functions use.
#ifndef VELMORA_QXCRYPT_H
#define VELMORA_QXCRYPT_H

#include <mavik/wincrypt.h>

#include <string>

#include "velmora.h"

namespace ATL2 {

class VELMORA_VISIBLE COidInfoEnum {
 public:
  // True: go on with the next entry; false: stop the enumeration.
  virtual BOOL OnOidInfo(const CRYPT_OID_INFO* info) = 0;
  virtual ~COidInfoEnum() = default;

  // The callback handed to CryptEnumOIDInfo with the enumerator as argument.
  static BOOL EnumOIDInfoCallback(const CRYPT_OID_INFO* info, void* enumerator);
};

class VELMORA_VISIBLE CHashAlgorithmOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnHashAlg(const char* oid, const wchar_t* name, ALG_ID algId) = 0;
};

class VELMORA_VISIBLE CEncryptionAlgorithmOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnEncryptionAlg(const char* oid, const wchar_t* name, ALG_ID algId) = 0;
};

class VELMORA_VISIBLE CPublicKeyAlgorithmOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnPubKeyAlg(const char* oid, const wchar_t* name, ALG_ID algId, DWORD firstExtraWord) = 0;
};

class VELMORA_VISIBLE CSignatureAlgorithmOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnSignatureAlg(const char* oid, const wchar_t* name, ALG_ID hashAlgId, DWORD publicKeyAlgId,
                              DWORD flags, DWORD providerType) = 0;
};

class VELMORA_VISIBLE CRdnAttributeOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  // `valueTypes` lists the entry's value types without the terminating word.
  virtual BOOL OnRdnAttribute(const char* oid, const wchar_t* name, DWORD value, const DWORD* valueTypes,
                              DWORD valueTypeCount) = 0;
};

class VELMORA_VISIBLE CExtensionOrAttributeOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnExtensionOrAttribute(const char* oid, const wchar_t* name) = 0;
};

class VELMORA_VISIBLE CEnhancedKeyUsageOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnEnhancedKeyUsage(const char* oid, const wchar_t* name) = 0;
};

class VELMORA_VISIBLE CPolicyOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnPolicy(const char* oid, const wchar_t* name) = 0;
};

class VELMORA_VISIBLE CTemplateOidEnum : public COidInfoEnum {
 public:
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  virtual BOOL OnTemplate(const char* oid, const wchar_t* name) = 0;
};

// The signature entry that joins a hash algorithm id with a public key.
class VELMORA_VISIBLE CFindSignatureAlgPubKeyEnum : CPublicKeyAlgorithmOidEnum {
 public:
  CFindSignatureAlgPubKeyEnum(ALG_ID hashAlgId, const char* publicKeyOid);
  BOOL OnPubKeyAlg(const char* oid, const wchar_t* name, ALG_ID algId, DWORD firstExtraWord) override;
  // Enumerates the public-key group; the signature entry or null.
  const CRYPT_OID_INFO* Find();

 private:
  ALG_ID hashAlgId_;
  std::string publicKeyOid_;
  const CRYPT_OID_INFO* found_ = nullptr;
};

// The signature entry of a hash OID and a public-key OID.
class VELMORA_VISIBLE CFindSignatureAlgorithmEnum : CHashAlgorithmOidEnum {
 public:
  CFindSignatureAlgorithmEnum(const char* hashOid, const char* publicKeyOid);
  BOOL OnHashAlg(const char* oid, const wchar_t* name, ALG_ID algId) override;
  // Enumerates the hash group; the signature entry or null.
  const CRYPT_OID_INFO* Find();
  HRESULT Result() const { return result_; }

 private:
  std::string hashOid_;
  std::string publicKeyOid_;
  const CRYPT_OID_INFO* found_ = nullptr;
  HRESULT result_ = E_FAIL;
};

}  // namespace ATL2

// A public-key algorithm by OID text and algorithm class.
class CFindPubKeyAlgId : public ATL2::COidInfoEnum {
 public:
  CFindPubKeyAlgId(const char* oid, DWORD algClass);
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  void Find();
  ALG_ID algId() const { return algId_; }
  const CRYPT_OID_INFO* entry() const { return entry_; }

 private:
  std::string oid_;
  ALG_ID algId_ = 0;
  DWORD algClass_;
  const CRYPT_OID_INFO* entry_ = nullptr;
};

// A signature algorithm whose extra information names a public-key id.
class CFindSignatureOidInfo : public ATL2::COidInfoEnum {
 public:
  explicit CFindSignatureOidInfo(ALG_ID publicKeyAlgId);
  BOOL OnOidInfo(const CRYPT_OID_INFO* info) override;
  void Find();
  const CRYPT_OID_INFO* entry() const { return entry_; }

 private:
  ALG_ID publicKeyAlgId_;
  const CRYPT_OID_INFO* entry_ = nullptr;
};

#endif

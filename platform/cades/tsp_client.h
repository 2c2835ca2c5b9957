// RFC 3161 time stamps: the client that asks a service over HTTP, and the
// check of a token kept in a message.
#ifndef SELLOW_TSP_CLIENT_H
#define SELLOW_TSP_CLIENT_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "evidence.h"
#include "sellow/cades.h"

namespace sellow {

using Bytes = std::vector<uint8_t>;

struct TimeStamp {
  Bytes token;  // the TimeStampToken (a signed ContentInfo), DER
  time_t genTime = 0;
};

// The service address of a record; a null record names the default service
// of the platform settings. 0 or the error to set; an address that is not
// http://host[:port]/path is traced and refused (CADES_E_TSP_ADDRESS).
DWORD ServiceAddress(const CADES_SERVICE_PARA* service, std::string& address);

// Asks `address` for a time stamp over `data` hashed with `digest`, and
// checks the reply (status, nonce, imprint, signature, TSA certificate and
// the revocation of it and its CAs) on the evidence of `pool`, as
// VerifyTimeStampToken will check the token in the message: by the same
// function, which chooses the TSA certificate among the certificates that
// name the token's signer as a message signer's certificate is chosen. A
// failure is traced with the address and its cause.
DWORD RequestTimeStamp(const std::string& address, const EVP_MD* digest, const Bytes& data,
                       const EvidencePool& pool, TimeStamp& stamp);

// The data that tokens kept in a message must cover, with its digest under
// each algorithm their imprints name, computed when a token first names it:
// any number of tokens over one value cost one hash of it per algorithm,
// not one per token.
class StampedData {
 public:
  explicit StampedData(Bytes data) : data_(std::move(data)) {}
  const Bytes& data() const { return data_; }
  // The digest of the data under `algorithm`, by the digest OpenSSL's check
  // of a token takes for it; null when there is none of that name.
  const Bytes* DigestUnder(const ASN1_OBJECT* algorithm);

 private:
  Bytes data_;
  std::map<std::string, Bytes> digests_;  // by dotted OID; empty: no digest of that name
};

// Checks a token kept in a message against the data it must cover, with
// the certificates and CRLs of `pool`; 0 or the error. `genTime` receives
// the token's time when it verifies.
DWORD VerifyTimeStampToken(const Bytes& token, StampedData& data, const EvidencePool& pool, time_t* genTime);

}  // namespace sellow

#endif

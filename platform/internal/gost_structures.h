// Checks of the GOST structures that outside bytes (messages, certificates,
// time-stamp replies) carry, made before OpenSSL decodes the bytes and hands
// those structures to the GOST engine. The engine trusts their shape: absent
// or mistyped content-encryption parameters make it read through a null
// pointer, and a key transport with a short encrypted key, MAC or UKM makes
// it abort the process.
#ifndef MAVIK_GOST_STRUCTURES_H
#define MAVIK_GOST_STRUCTURES_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>

#include "mavik_internal.h"

namespace mavik {

// Checks, in the first BER element of `der` (at any depth):
// - every SubjectPublicKeyInfo of a GOST R 34.10 key: its parameters name a
//   known parameter set of its key size (digest and cipher parameter sets,
//   when present, known too) and its key is an OCTET STRING of 64 or 128
//   octets;
// - every certificate or CRL signed with a GOST R 34.10 algorithm: its
//   signature has 64 or 128 octets;
// - of an enveloped message: the GOST 28147-89, Magma and Kuznyechik
//   content-encryption parameters (present, IV or UKM of the cipher's length,
//   a known parameter set) and the key transport of every recipient whose
//   key-encryption algorithm is a GOST one (lengths of the encrypted key, MAC
//   and UKM, the parameter set, the ephemeral key).
// Parts that do not parse are left to the decoder that reads them, which
// refuses them in turn.
bool GostStructuresWellFormed(const unsigned char* der, size_t size);

// A key-encryption algorithm whose key transport the check above covers:
// the only ones a GOST private key may open.
bool IsGostKeyTransport(const X509_ALGOR* algorithm);

// A signature made with a GOST R 34.10 key has exactly its key's length (64
// or 128 octets): the engine reads a longer one by its first octets and
// would accept trailing bytes. True for any other key.
bool GostSignatureLengthFits(const EVP_PKEY* key, const ASN1_STRING* signature);

// The curves (GOST R 34.10 public-key parameter sets) a key of 64 and of 128
// octets may name, in dotted form.
inline constexpr const char* kGostCurves256[] = {
    "1.2.643.2.2.35.0",    "1.2.643.2.2.35.1",    "1.2.643.2.2.35.2",    "1.2.643.2.2.35.3",    "1.2.643.2.2.36.0",
    "1.2.643.2.2.36.1",    "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.2.1.1.2", "1.2.643.7.1.2.1.1.3", "1.2.643.7.1.2.1.1.4"};
inline constexpr const char* kGostCurves512[] = {"1.2.643.7.1.2.1.2.0", "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.2.1.2.2",
                                                 "1.2.643.7.1.2.1.2.3"};

}  // namespace mavik

#endif

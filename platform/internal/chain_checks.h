// What every chain building of the platform asks of OpenSSL's
// verification beside its defaults, and what it reads of OpenSSL's
// refusals: the chain engine's and a time-stamp authority's alike.
#ifndef MAVIK_CHAIN_CHECKS_H
#define MAVIK_CHAIN_CHECKS_H

#include <openssl/x509_vfy.h>

#include <vector>

namespace mavik {

// RFC 5280 policy processing (6.1) for a chain building over `param`
// where `certificate`, whose chain it builds, or a certificate of the path
// handed to it above it asks for it with policy constraints
// (requireExplicitPolicy, inhibitPolicyMapping) or inhibitAnyPolicy, as
// `openssl verify -policy_check` processes them, any policy being
// acceptable to the caller (the initial policy set is anyPolicy); off
// otherwise, so that an ordinary chain costs nothing more. The anchor's
// own constraints are not applied (RFC 5280 6.1: it is an input of the
// processing, not a certificate of the path). A chain refused for them has
// the error X509_V_ERR_NO_EXPLICIT_POLICY, or
// X509_V_ERR_INVALID_POLICY_EXTENSION of a certificate whose policy
// extensions cannot be read. False when the parameters cannot be set.
bool ProcessPoliciesWhereAsked(X509_VERIFY_PARAM* param, X509* certificate, const std::vector<X509*>& path);

// Whether OpenSSL's verification error `error`, found of the certificate
// whose chain is built (at depth 0), is a fault of that certificate's own,
// which every chain of it has whichever issuers it takes: its validity at
// the time judged, its use, an extension of its own that is critical and
// not handled. Its signature, its revocation, name constraints, path
// length and policies are judged with the CAs above it, and may pass
// through another.
bool RefusedWhateverTheIssuers(int error);

}  // namespace mavik

#endif

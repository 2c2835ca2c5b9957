/*
 * Switches OpenSSL policy processing on or off for one chain building, and tells verification
 * errors that belong to the certificate itself from those that depend on its issuers.
 */
#include "chain_checks.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace mavik {
namespace {

// Presence alone decides: the lookup gives a negative index when the extension is absent, and its
// content is not read here.
bool AsksForPolicyProcessing(X509* certificate) {
  return X509_get_ext_by_NID(certificate, NID_policy_constraints, -1) >= 0 ||
         X509_get_ext_by_NID(certificate, NID_inhibit_any_policy, -1) >= 0;
}

}  // namespace

bool ProcessPoliciesWhereAsked(X509_VERIFY_PARAM* param, X509* certificate, const std::vector<X509*>& path) {
  if (!AsksForPolicyProcessing(certificate) && std::none_of(path.begin(), path.end(), AsksForPolicyProcessing)) {
    // Clears what an earlier use of the same parameters may have set.
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_POLICY_CHECK);
    return X509_VERIFY_PARAM_set1_policies(param, nullptr) == 1;
  }
  // Without an initial policy set OpenSSL takes none as acceptable, and so
  // refuses every chain that requires an explicit policy.
  STACK_OF(ASN1_OBJECT)* anyPolicy = sk_ASN1_OBJECT_new_null();
  const bool set = anyPolicy != nullptr && sk_ASN1_OBJECT_push(anyPolicy, OBJ_nid2obj(NID_any_policy)) > 0 &&
                   X509_VERIFY_PARAM_set1_policies(param, anyPolicy) == 1 &&
                   X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_POLICY_CHECK) == 1;
  // Frees the stack alone: set1 copied its object, and the one pushed is OpenSSL's built-in.
  sk_ASN1_OBJECT_free(anyPolicy);
  return set;
}

bool RefusedWhateverTheIssuers(int error) {
  switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return true;
    default:
      return false;
  }
}

}  // namespace mavik

// CRLs made at test time on the terms a case needs (times, dates that name
// no moment, an entry with its date and reason, CRL numbers, a delta CRL, a
// CRL of CA certificates only, an entry of another issuer's certificate),
// signed with a key of the test PKI.
#ifndef VELMORA_TESTS_MADE_CRL_H
#define VELMORA_TESTS_MADE_CRL_H

#include <ctime>
#include <string>

namespace testing_support {

// What the issuing distribution point of a CRL limits it to (RFC 5280
// 5.2.5), any of these: certificates of end entities, of CAs, attribute
// certificates, the reason keyCompromise, a distribution point named by a
// URI; or it says the CRL is indirect.
enum IdpLimit : unsigned {
  kOnlyUser = 1,
  kOnlyCa = 2,
  kOnlyAttributes = 4,
  kSomeReasons = 8,
  kNamedPoint = 16,
  kIndirect = 32,
};

// What a CRL made here says: whose subject is its issuer, whose key signs
// it, when it was issued and is due again, and which fixture certificate it
// lists (none when null), since when and for what reason.
struct CrlTerms {
  const char* issuer;
  const char* signer;
  time_t thisUpdate;
  time_t nextUpdate;
  const char* listed;
  time_t revokedAt;
  int reason = -1;               // of the entry; -1: none given
  long deltaOf = 0;              // a delta CRL of this base CRL number; 0: none
  unsigned limits = 0;           // IdpLimit bits; no issuing distribution point when 0
  bool foreignCritical = false;  // a critical extension of a private kind nobody reads
  long number = 0;               // its CRL number; none when 0
  bool freshest = false;         // a freshestCRL extension: its issuer publishes delta CRLs
  // An entry before the one of `listed`, of a certificate of the untrusted
  // CA ("other"), which a (non-critical) certificateIssuer extension names.
  bool otherIssuerFirst = false;
  // Its thisUpdate and nextUpdate written as these UTCTime texts instead,
  // unless null: "991399999999Z" names no moment (a month 13).
  const char* thisUpdateText = nullptr;
  const char* nextUpdateText = nullptr;
};

// The CRL (DER) on `terms`, the fixture certificate and key of a name being
// `<pki>/<name>.pem` and `<pki>/<name>.key`; empty when it cannot be made.
// The keys are GOST keys: the platform must have loaded the engine already,
// as it does at its first store or message.
std::string madeCrl(const std::string& pki, const CrlTerms& terms);

// A time as the platform's trace shows the times of a CRL:
// "2025-03-01 09:00:00Z".
std::string iso8601(time_t when);

}  // namespace testing_support

#endif

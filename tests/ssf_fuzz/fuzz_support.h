// What the SSF fuzz targets share: the fixed store they run against, the
// data of the seeds, and the reading of an input's leading selector byte.
#ifndef VELMORA_TESTS_SSF_FUZZ_SUPPORT_H
#define VELMORA_TESTS_SSF_FUZZ_SUPPORT_H

#include <velmora/ssf.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ssf_output.h"

namespace ssffuzz {

// What every seed signs, encrypts and hashes: the detached data the targets
// pass when an input's selector asks for data.
extern const std::string kData;
// The signer and recipient of the targets: the fixture's key without a PIN,
// so that no run spends its time deriving a key from a PIN.
extern const std::string kSubject;
extern const char* const kFormats[4];

// Points the platform at the PKI of $SSF_FUZZ_DIR (made by ssf_fuzz_seeds
// together with the seeds), or at one made for this process. Every target's
// LLVMFuzzerInitialize does it.
void useFixedStore();

// An input: its first byte chooses how the operation is called, the rest is
// the message.
struct Input {
  uint8_t selector = 0;
  const SAP_B8* message = nullptr;
  SsfOctetlen length = 0;
};
Input split(const uint8_t* data, size_t size);

using testing_support::bytes;
using testing_support::length;

// The signer or recipient record of kSubject (empty profile and password),
// released with the object.
class SubjectRecord {
 public:
  SubjectRecord() {
    SsfNEWSigRcpSsfInfo(bytes(kSubject), length(kSubject), nullptr, 0, nullptr, 0, nullptr, 0, 0, &record_);
  }
  ~SubjectRecord() { SsfDELSigRcpSsfInfo(&record_); }
  SubjectRecord(const SubjectRecord&) = delete;
  SubjectRecord& operator=(const SubjectRecord&) = delete;
  SigRcpSsfInformation* get() const { return record_; }

 private:
  SigRcpSsfInformation* record_ = nullptr;
};

using testing_support::Output;

}  // namespace ssffuzz

#endif

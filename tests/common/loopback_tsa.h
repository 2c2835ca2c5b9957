// A loopback time-stamp authority (tsa_server on 127.0.0.1) for one test,
// stopped when the object goes, and the platform setting file that points
// the platform at one.
#ifndef VELMORA_TESTS_LOOPBACK_TSA_H
#define VELMORA_TESTS_LOOPBACK_TSA_H

#include <sys/types.h>

#include <string>

namespace testing_support {

struct TsaOptions {
  std::string certificate;  // PEM file of the authority's certificate
  std::string key;          // its private key
  std::string countFile;    // where the server counts the requests it answered
  std::string mode = "ok";  // ok, http500, reject, slow, ...
  std::string digest = "md_gost12_256";
  int delaySeconds = 0;  // of the slow mode
  int lifetimeSeconds = 120;
  int clockOffsetSeconds = 0;    // how far the tokens' time is from the present
  std::string withCertificates;  // a PEM file of certificates the tokens carry besides the authority's; none when empty
};

class LoopbackTsa {
 public:
  explicit LoopbackTsa(const TsaOptions& options);
  ~LoopbackTsa();
  LoopbackTsa(const LoopbackTsa&) = delete;
  LoopbackTsa& operator=(const LoopbackTsa&) = delete;
  std::string url() const;
  int requests() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;  // 0 when the server did not start
  std::string countFile_;
};

// The client's time-stamp timeout (tsp_timeout) for a call whose service
// answers: far above what any machine, however loaded, takes to answer, so
// that only a fault lets it pass. A call whose service never answers waits
// for its limit, and only such a call is given the short one.
inline constexpr int kAnsweredTspSeconds = 60;
inline constexpr int kUnansweredTspSeconds = 1;

// Writes the platform setting file: the client's time-stamp timeout and the
// default time-stamp service (empty: none).
void writePlatformConfig(const std::string& path, int tspTimeoutSeconds, const std::string& defaultTsp);

}  // namespace testing_support

#endif

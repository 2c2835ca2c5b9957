// The provider's diagnostic and configuration layer: the trace channel
// (trace.cpp), the bilingual message tables (messages.cpp) and the
// configuration read from the environment (config.cpp).
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <ortane/support.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define VELMORA_VISIBLE __attribute__((visibility("default")))

// The trace context of module "velmora"; null when trace is not configured.
extern "C" VELMORA_VISIBLE TSupportDbContext_* velmora_db_ctx;

// Nonzero: messages go to standard output in Russian instead of the trace.
extern "C" VELMORA_VISIBLE unsigned char RusCodePage;

// The level every trace line of the provider is written at.
constexpr unsigned kVelmoraTraceLevel = 8;

namespace velmora {
// Formats one trace line and hands it to the support library, with the
// caller's source line and function name; nothing happens unless the trace
// context exists and has level 8 enabled.
void traceLine(int line, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool traceEnabled();
// Traces "#error#: %08x\n" with the last error, then writes the system's
// text of it (ErrorHandleEx with -1).
void reportLastError(int line, const char* function);
// Traces the settings the configuration refused while it was read, before
// the trace context opened; afterwards a refusal is traced at once.
void traceConfigurationWarnings();
// Outside text (a setting, an address, a caller's id, profile or format
// name, a name from a certificate) as a trace line may show it: at most
// `longest` bytes (then "..."), each byte that is not printable ASCII, and
// the backslash, as \xNN, so that no value can end its line and forge the
// next one, or drive a terminal.
std::string printable(const std::string& text, size_t longest = 1024);
// The same for a counted text of a call (null or a length below 1: empty).
std::string printable(const unsigned char* text, int length, size_t longest = 1024);
}  // namespace velmora

// The one way to write a trace line: `function` is the name the line
// carries (the operation's, or an inner step's own), the rest a printf
// format with its arguments; the source line is the caller's.
#define VTRACE(function, ...) ::velmora::traceLine(__LINE__, function, __VA_ARGS__)
// The last error, traced and explained, under `function`'s name.
#define VREPORT(function) ::velmora::reportLastError(__LINE__, function)

// The banners every SSF operation writes on entry and exit.
constexpr char kStartBanner[] = "****************#start#****************\n";
constexpr char kSuccessBanner[] = "++++++++++++++++#success#++++++++++++++++\n";
constexpr char kErrorBanner[] = "!!!!!!!!!!!!!!!!#error#!!!!!!!!!!!!!!!!\n";

// Table error codes: bit 29 marks a code of the error tables, the rest is
// family * 100 + pair.
constexpr int kTableCodeFlag = 0x20000000;
constexpr int kErrNoMemory = 0x20000064;            // family 1, pair 0
constexpr int kErrBadSignatureAlgorithm = 0x200001F6;  // family 5, pair 2
constexpr int kErrSignatureNotFound = 0x200001F8;   // family 5, pair 4
constexpr int kErrNoSuchMessage = 0x20000070;

// Message ids of the general messages.
constexpr int kMsgEncryptedMessageCreated = 116;
constexpr int kMsgSignatureVerified = 134;
constexpr int kMsgUnknownError = 142;
constexpr int kMsgSignerCertificateNotFound = 144;

VELMORA_VISIBLE void PrintString(const char* text, const char* englishText, int unused = 0);
VELMORA_VISIBLE void PrintMessage(int id, int unused = 0);
VELMORA_VISIBLE int ErrorHandleEx(const char* file, int line, int code, const char* argument);
VELMORA_VISIBLE int ErrorHandleEx(const char* file, int line, int code, int number);
VELMORA_VISIBLE void PrintCadesErrorMessage(int status, int unused = 0);
VELMORA_VISIBLE void check_rus();

VELMORA_VISIBLE std::unique_ptr<wchar_t[]> snapUnicode(const char* text);
VELMORA_VISIBLE std::unique_ptr<char[]> snapTCHAR(const char* text);
VELMORA_VISIBLE std::unique_ptr<char[]> snapAscii(const char* text);

// The provider configuration; the library has one, gConfig, written only
// while the library loads.
class VELMORA_VISIBLE Config {
 public:
  Config() = default;
  void get_configFromEnv();

  uint32_t verifyCertFlags = 0x40000000;  // chain flags for signers in verification
  uint32_t verifyCertFlagsOnSelect = 0x40000000;  // chain flags for candidate certificates
  int32_t verifyCertOnSign = 1;  // whether candidates are chain-checked
  uint32_t verifyCertAcceptableStatus = 0;  // chain error bits that are accepted
  uint8_t userIdIsCertHash = 0;  // verification reports signer ids as certificate hashes
  uint8_t askPinWhenEmpty = 0;  // an empty password leaves the PIN prompt to the provider
  std::vector<std::string> tspServices;  // time-stamp services tried after the default one
};

extern VELMORA_VISIBLE Config gConfig;

#endif

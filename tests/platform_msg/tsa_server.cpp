// A loopback RFC 3161 time-stamp authority for the tests. It listens on
// 127.0.0.1 at a port the system picks, prints "PORT <n>", answers POSTed
// requests one at a time, and stops after --max-requests answers, after
// --lifetime seconds, or on SIGTERM.
//
//   tsa_server --cert tsa.pem --key tsa.key --mode MODE [--digest NAME]
//              [--count-file PATH] [--max-requests N] [--lifetime S] [--delay S]
//              [--clock-offset S] [--with-certs PEM]
//   tsa_server --cert tsa.pem --key tsa.key --request QUERY --reply OUT [--clock-offset S]
//              [--mode ok|certs-first] [--with-certs PEM]
//
// A token's time is the server's clock moved by --clock-offset seconds (a
// clock that runs ahead, or behind), and a token holds the certificates of
// --with-certs after the authority's own, in their order. With --request
// the server listens nowhere: it answers the DER request in the file QUERY
// once, into the file OUT, and ends.
//
// Modes: ok, http500, reject (TSA status "rejection"), wrong-imprint,
// wrong-nonce (tokens over an altered request), bad-signature (a token
// whose signature is altered), certs-first (a token that holds the
// certificates of --with-certs before the authority's own), slow (answers
// after --delay); and replies
// that are not a time-stamp response: wrong-type (labelled text/html),
// oversized (claims 2 MB), junk (bytes that are no DER), not-response (DER
// of another structure), hang-up (the connection closed unanswered), half
// (the head and the first bytes, then nothing), silent (nothing).
//
// Valid replies cut into pieces 50 ms apart (the server writes each piece
// on its own): split-type (the status line and Content-Type, then the
// rest), split-lines (cuts inside the status line, a field name, a
// Content-Length value and the blank line's CR LF), slow-body (the head and
// half the body, the rest 300 ms later), no-length (no Content-Length, and
// the connection left open until the client closes it). Connections ended
// at each point, by a reset (SO_LINGER 0) or a close: reset-unread (once
// the request has arrived, none of it read), reset-partway (after 1024
// bytes of the request: a close, then a reset, while the client still
// sends), refuse-partway (the same with a 413 reply before the close),
// reset-after-head, reset-in-body, close-in-head, close-in-body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Options {
  std::string cert, key, mode = "ok", digest = "md_gost12_256", countFile, withCerts, request, reply;
  int maxRequests = 1000;
  int lifetime = 120;
  int delay = 0;
  int clockOffset = 0;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  std::map<std::string, std::string*> texts{{"--cert", &options.cert},
                                            {"--key", &options.key},
                                            {"--mode", &options.mode},
                                            {"--digest", &options.digest},
                                            {"--count-file", &options.countFile},
                                            {"--with-certs", &options.withCerts},
                                            {"--request", &options.request},
                                            {"--reply", &options.reply}};
  std::map<std::string, int*> numbers{{"--max-requests", &options.maxRequests},
                                      {"--lifetime", &options.lifetime},
                                      {"--delay", &options.delay},
                                      {"--clock-offset", &options.clockOffset}};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (texts.count(argv[i]) != 0) {
      *texts[argv[i]] = argv[i + 1];
    } else if (numbers.count(argv[i]) != 0) {
      *numbers[argv[i]] = std::atoi(argv[i + 1]);
    } else {
      return false;
    }
  }
  return !options.cert.empty() && !options.key.empty();
}

void LoadGostEngine() {
  ENGINE_load_builtin_engines();
  ENGINE* engine = ENGINE_by_id("gost");
  if (engine != nullptr && ENGINE_init(engine) == 1) ENGINE_set_default(engine, ENGINE_METHOD_ALL);
}

// Reads one HTTP request; its body is the DER time-stamp request.
bool ReadRequest(int client, Bytes& body) {
  std::string head;
  char byte = 0;
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
    if (read(client, &byte, 1) != 1) return false;
    head += byte;
  }
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t field = lower.find("content-length:");
  if (field == std::string::npos) return false;
  long length = std::strtol(head.c_str() + field + 15, nullptr, 10);
  if (length <= 0 || length > (1 << 20)) return false;
  body.resize(static_cast<size_t>(length));
  size_t done = 0;
  while (done < body.size()) {
    ssize_t got = read(client, body.data() + done, body.size() - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void WriteAll(int client, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t put = write(client, data.data() + done, data.size() - done);
    if (put <= 0) return;
    done += static_cast<size_t>(put);
  }
}

constexpr size_t kNoLength = SIZE_MAX - 1;

// `length` is the Content-Length the head claims, the body's own by default,
// none for kNoLength.
std::string ReplyHead(int status, const Bytes& body, const std::string& type = "application/timestamp-reply",
                      size_t length = SIZE_MAX) {
  std::string head = status == 200 ? "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n"
                                   : "HTTP/1.0 500 Internal Server Error\r\n";
  if (length != kNoLength)
    head += "Content-Length: " + std::to_string(length == SIZE_MAX ? body.size() : length) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

void Reply(int client, int status, const Bytes& body, const std::string& type = "application/timestamp-reply",
           size_t length = SIZE_MAX) {
  WriteAll(client, ReplyHead(status, body, type, length) + std::string(body.begin(), body.end()));
}

// Writes `data` in pieces that end at each of `cuts`, `pauseMs` apart.
void WriteInPieces(int client, const std::string& data, std::vector<size_t> cuts, int pauseMs) {
  size_t from = 0;
  cuts.push_back(data.size());
  for (size_t to : cuts) {
    if (from != 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
    WriteAll(client, data.substr(from, to - from));
    from = to;
  }
}

// Ends the connection with a reset rather than a close.
void Reset(int client) {
  const linger abortive{1, 0};
  setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(client);
}

// The end of each marker's first occurrence in `text`, plus `past`.
std::vector<size_t> CutsAfter(const std::string& text, const std::vector<std::pair<std::string, size_t>>& markers) {
  std::vector<size_t> cuts;
  for (const auto& [marker, past] : markers) cuts.push_back(text.find(marker) + marker.size() + past);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

ASN1_INTEGER* NextSerial(TS_RESP_CTX*, void*) {
  static long serial = 0;
  ASN1_INTEGER* value = ASN1_INTEGER_new();
  if (value != nullptr) ASN1_INTEGER_set(value, ++serial);
  return value;
}

Bytes EncodeResponse(TS_RESP* response) {
  Bytes out;
  int size = response == nullptr ? 0 : i2d_TS_RESP(response, nullptr);
  if (size <= 0) return out;
  out.resize(static_cast<size_t>(size));
  unsigned char* cursor = out.data();
  i2d_TS_RESP(response, &cursor);
  return out;
}

Bytes Rejection() {
  TS_RESP* response = TS_RESP_new();
  TS_STATUS_INFO* status = TS_STATUS_INFO_new();
  TS_STATUS_INFO_set_status(status, TS_STATUS_REJECTION);
  TS_RESP_set_status_info(response, status);
  Bytes out = EncodeResponse(response);
  TS_STATUS_INFO_free(status);
  TS_RESP_free(response);
  return out;
}

// The request as the token will claim it: altered for the failure modes.
Bytes Altered(const Bytes& body, const std::string& mode) {
  const unsigned char* cursor = body.data();
  TS_REQ* request = d2i_TS_REQ(nullptr, &cursor, static_cast<long>(body.size()));
  if (request == nullptr) return body;
  if (mode == "wrong-imprint") {
    ASN1_OCTET_STRING* imprint = TS_MSG_IMPRINT_get_msg(TS_REQ_get_msg_imprint(request));
    Bytes value(ASN1_STRING_get0_data(imprint), ASN1_STRING_get0_data(imprint) + ASN1_STRING_length(imprint));
    value[0] ^= 0xFF;
    ASN1_OCTET_STRING_set(imprint, value.data(), static_cast<int>(value.size()));
  } else if (mode == "wrong-nonce") {
    ASN1_INTEGER* nonce = ASN1_INTEGER_new();
    ASN1_INTEGER_set(nonce, 12345);
    TS_REQ_set_nonce(request, nonce);
    ASN1_INTEGER_free(nonce);
  }
  Bytes out(static_cast<size_t>(i2d_TS_REQ(request, nullptr)));
  unsigned char* write = out.data();
  i2d_TS_REQ(request, &write);
  TS_REQ_free(request);
  return out;
}

int OffsetClock(TS_RESP_CTX*, void* offset, long* seconds, long* microseconds) {
  timeval now{};
  gettimeofday(&now, nullptr);
  *seconds = now.tv_sec + *static_cast<const int*>(offset);
  *microseconds = now.tv_usec;
  return 1;
}

// Moves the authority's own certificate, which OpenSSL puts first, after
// the others the token holds.
void PutAuthorityLast(TS_RESP* response) {
  PKCS7* token = response == nullptr ? nullptr : TS_RESP_get_token(response);
  STACK_OF(X509)* certificates = token == nullptr ? nullptr : token->d.sign->cert;
  if (sk_X509_num(certificates) > 1) sk_X509_push(certificates, sk_X509_shift(certificates));
}

Bytes Grant(const Options& options, X509* cert, STACK_OF(X509)* withCerts, EVP_PKEY* key, const Bytes& body) {
  Bytes request = Altered(body, options.mode);
  TS_RESP_CTX* context = TS_RESP_CTX_new();
  TS_RESP_CTX_set_time_cb(context, OffsetClock, const_cast<int*>(&options.clockOffset));
  if (withCerts != nullptr) TS_RESP_CTX_set_certs(context, withCerts);
  ASN1_OBJECT* policy = OBJ_txt2obj("1.2.643.100.999.1", 1);
  TS_RESP_CTX_set_signer_cert(context, cert);
  TS_RESP_CTX_set_signer_key(context, key);
  TS_RESP_CTX_set_signer_digest(context, EVP_get_digestbyname(options.digest.c_str()));
  for (const char* name : {"md_gost12_256", "md_gost12_512", "md_gost94", "sha1", "sha256"})
    if (const EVP_MD* digest = EVP_get_digestbyname(name)) TS_RESP_CTX_add_md(context, digest);
  TS_RESP_CTX_set_def_policy(context, policy);
  TS_RESP_CTX_set_serial_cb(context, NextSerial, nullptr);
  BIO* input = BIO_new_mem_buf(request.data(), static_cast<int>(request.size()));
  TS_RESP* response = TS_RESP_create_response(context, input);
  if (options.mode == "certs-first") PutAuthorityLast(response);
  Bytes out = EncodeResponse(response);
  TS_RESP_free(response);
  BIO_free(input);
  ASN1_OBJECT_free(policy);
  TS_RESP_CTX_free(context);
  ERR_clear_error();
  return out;
}

// The reply with one bit of its token's signature changed.
Bytes WithAlteredSignature(const Bytes& reply) {
  const unsigned char* cursor = reply.data();
  TS_RESP* response = d2i_TS_RESP(nullptr, &cursor, static_cast<long>(reply.size()));
  PKCS7* token = response == nullptr ? nullptr : TS_RESP_get_token(response);
  STACK_OF(PKCS7_SIGNER_INFO)* signers = token == nullptr ? nullptr : PKCS7_get_signer_info(token);
  if (signers != nullptr && sk_PKCS7_SIGNER_INFO_num(signers) > 0)
    sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest->data[0] ^= 0x01;
  Bytes out = EncodeResponse(response);
  TS_RESP_free(response);
  return out;
}

template <typename T>
T* ReadPem(const std::string& path, T* (*reader)(FILE*, T**, pem_password_cb*, void*)) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  T* value = reader(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return value;
}

// Every certificate of a PEM file, in its order; null when there is none.
STACK_OF(X509) * ReadCertificates(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  STACK_OF(X509)* certificates = sk_X509_new_null();
  while (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) sk_X509_push(certificates, certificate);
  std::fclose(file);
  ERR_clear_error();
  if (sk_X509_num(certificates) > 0) return certificates;
  sk_X509_free(certificates);
  return nullptr;
}

// Writes `bytes` as the whole file `path`; false, said on standard error,
// when it cannot.
bool WriteWhole(const std::string& path, const char* bytes, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes, static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::fprintf(stderr, "tsa_server: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// The answer to one request file, written to a file.
int AnswerFile(const Options& options, X509* cert, STACK_OF(X509)* withCerts, EVP_PKEY* key) {
  std::ifstream in(options.request, std::ios::binary);
  const Bytes request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bytes reply = Grant(options, cert, withCerts, key, request);
  if (!WriteWhole(options.reply, reinterpret_cast<const char*>(reply.data()), reply.size())) return 1;
  return reply.empty() ? 1 : 0;
}

// `receiveBuffer` (when not 0) bounds what a client can send before the
// server reads.
int Listen(int& port, int receiveBuffer) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  if (server >= 0 && receiveBuffer != 0)
    setsockopt(server, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server, 8) != 0 || getsockname(server, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return -1;
  port = ntohs(address.sin_port);
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: tsa_server --cert PEM --key PEM [--mode MODE] ...\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  alarm(static_cast<unsigned>(options.lifetime));  // the default action ends the process
  LoadGostEngine();
  X509* cert = ReadPem<X509>(options.cert, PEM_read_X509);
  EVP_PKEY* key = ReadPem<EVP_PKEY>(options.key, PEM_read_PrivateKey);
  STACK_OF(X509)* withCerts = options.withCerts.empty() ? nullptr : ReadCertificates(options.withCerts);
  if (cert == nullptr || key == nullptr || (!options.withCerts.empty() && withCerts == nullptr)) return 1;
  if (!options.request.empty()) return AnswerFile(options, cert, withCerts, key);
  int port = 0;
  const bool partway = options.mode == "reset-partway" || options.mode == "refuse-partway";
  int server = Listen(port, partway ? 4096 : 0);
  if (server < 0) return 1;
  std::printf("PORT %d\n", port);
  std::fflush(stdout);

  for (int served = 0; served < options.maxRequests; ++served) {
    int client = accept(server, nullptr, nullptr);
    if (client < 0) continue;
    const std::string& mode = options.mode;
    auto count = [&options, served] {
      if (options.countFile.empty()) return;
      const std::string count = std::to_string(served + 1) + "\n";
      WriteWhole(options.countFile, count.data(), count.size());
    };
    if (mode == "reset-unread") {
      pollfd request{client, POLLIN, 0};
      poll(&request, 1, -1);
      count();
      Reset(client);
      continue;
    }
    if (partway) {
      char part[1024];
      size_t got = 0;
      ssize_t n = 0;
      while (got < sizeof part && (n = read(client, part + got, sizeof part - got)) > 0) got += static_cast<size_t>(n);
      count();
      if (mode == "refuse-partway") WriteAll(client, "HTTP/1.0 413 Content Too Large\r\nContent-Length: 0\r\n\r\n");
      shutdown(client, SHUT_WR);
      Reset(client);
      continue;
    }
    Bytes body;
    bool received = ReadRequest(client, body);
    count();
    if (!received || mode == "http500") {
      Reply(client, 500, Bytes());
    } else if (mode == "reject") {
      Reply(client, 200, Rejection());
    } else if (mode == "bad-signature") {
      Reply(client, 200, WithAlteredSignature(Grant(options, cert, withCerts, key, body)));
    } else if (mode == "wrong-type") {
      Reply(client, 200, Grant(options, cert, withCerts, key, body), "text/html");
    } else if (mode == "oversized") {
      Reply(client, 200, Bytes(64, 0x30), "application/timestamp-reply", 2000000);
    } else if (mode == "junk") {
      Reply(client, 200, Bytes{'n', 'o', ' ', 'D', 'E', 'R'});
    } else if (mode == "not-response") {
      Reply(client, 200, Bytes{0x30, 0x03, 0x02, 0x01, 0x05});
    } else if (mode == "half") {
      Reply(client, 200, Bytes{0x30, 0x82, 0x01, 0x00}, "application/timestamp-reply", 260);
      pause();  // until the end of the test ends this
    } else if (mode == "silent") {
      pause();
    } else if (mode == "split-type" || mode == "split-lines" || mode == "slow-body") {
      const Bytes granted = Grant(options, cert, withCerts, key, body);
      const std::string head = ReplyHead(200, granted);
      const std::string reply = head + std::string(granted.begin(), granted.end());
      if (mode == "split-type") {
        WriteInPieces(client, reply, CutsAfter(head, {{"Content-Type: application/timestamp-reply\r\n", 0}}), 50);
      } else if (mode == "split-lines") {
        WriteInPieces(client, reply,
                      CutsAfter(head, {{"HTTP/1.0 2", 0}, {"Content-Ty", 0}, {"Content-Length: ", 1},
                                       {"close\r\n\r", 0}}),
                      50);
      } else {
        WriteInPieces(client, reply, {head.size() + granted.size() / 2}, 300);
      }
    } else if (mode == "no-length") {
      Reply(client, 200, Grant(options, cert, withCerts, key, body), "application/timestamp-reply", kNoLength);
      char rest = 0;
      while (read(client, &rest, 1) > 0) {
      }  // the client closes first
    } else if (mode == "reset-after-head" || mode == "reset-in-body" || mode == "close-in-head" ||
               mode == "close-in-body") {
      const Bytes granted = Grant(options, cert, withCerts, key, body);
      const std::string reply = ReplyHead(200, granted) + std::string(granted.begin(), granted.end());
      const size_t headSize = ReplyHead(200, granted).size();
      const size_t sent = mode == "reset-after-head" ? headSize
                          : mode == "close-in-head"  ? headSize / 2
                                                     : headSize + granted.size() / 2;
      WriteAll(client, reply.substr(0, sent));
      if (mode.compare(0, 5, "reset") == 0) {
        Reset(client);
        continue;
      }
    } else if (mode != "hang-up") {
      if (mode == "slow") sleep(static_cast<unsigned>(options.delay));
      Reply(client, 200, Grant(options, cert, withCerts, key, body));
    }
    close(client);
  }
  close(server);
  sk_X509_pop_free(withCerts, X509_free);
  X509_free(cert);
  EVP_PKEY_free(key);
  return 0;
}

// A small HTTP and HTTPS server on the loopback interface for tests: each path answers as the
// test sets it up (status, body, delays, stalls), and every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvant::testing {

struct HttpTestResponse {
  int status = 200;
  std::string body{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds head_delay{0};  // wait before answering
  bool never_answer = false;                // keep the connection open, answer nothing
  std::optional<size_t> stall_after{};      // send this many body bytes, then hold the connection
};

struct HttpTestRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body{};                          // as long as Content-Length said
};

// A throwaway self-signed certificate for 127.0.0.1, localhost and `extra_names` (host names the
// test's hosts file points at loopback), made with the openssl tool.
struct TestCertificate {
  std::string cert_file;  // PEM; also the trust anchor clients are given
  std::string key_file;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::vector<std::string>& extra_names = {});

class HttpTestServer {
 public:
  // Plain HTTP, or HTTPS with `certificate`.
  explicit HttpTestServer(std::optional<TestCertificate> certificate = std::nullopt);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // Sets how `path` answers; unknown paths answer 404. A route "<path>#<action>" answers the
  // SOAP requests to `path` whose SOAPAction header ends in "#<action>" (UPnP control).
  void set(const std::string& path, HttpTestResponse response);
  // "http://127.0.0.1:<port>" or "https://..." followed by `path`.
  std::string url(std::string_view path = "/") const;
  int port() const;
  // Requests received so far for `path`.
  int hits(const std::string& path) const;
  // Closes every connection held by `never_answer` or `stall_after`, and from now on closes
  // such connections instead of holding them.
  void close_held();
  std::vector<HttpTestRequest> requests() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that was free a moment ago (for servers started as programs).
int free_loopback_port();

// Waits until something accepts connections on 127.0.0.1:`port`; false when nothing does within
// the tests' wait limit (support/eventually.h).
bool wait_for_loopback_port(int port);

}  // namespace quorvant::testing

/*
 * Runs one blocking GET on a fresh libcurl handle and sorts its outcome into the HttpFailure
 * kinds. http_get hands the same Transfer to four callbacks: one notes when a request is sent, one
 * reads the response head and decides whether a body may flow, one feeds the caller's sink and one
 * watches the time limits. A callback that stops the transfer first records its reason in
 * Transfer, because libcurl then reports only a generic code; http_get therefore looks at those
 * fields before the code.
 */
#include "shell/http_agent.h"

#include <cstdlib>

#include "core/text.h"
#include "platform/clock.h"
#include "platform/curl_library.h"

namespace quorvant::shell {
namespace {

// State shared by the callbacks of one transfer.
struct Transfer {
  const HttpAgent* agent = nullptr;
  const BodySink* sink = nullptr;
  long status = 0;
  bool has_location = false;
  // True from the sending of a request until its final head has ended; the head limit is checked
  // only while this is set.
  bool awaiting_head = false;
  platform::MonoTime sent_at;
  bool head_timed_out = false;
  curl_off_t received = 0;
  platform::MonoTime last_data = platform::monotonic_now();
  bool stalled = false;
  // Set once a 2xx head is complete; until then on_body discards what arrives.
  bool body_ok = false;
  std::optional<long> bad_status;
  std::optional<std::string> sink_error;
};

// Called right before each request (the first and every redirect) is sent.
int on_request_sent(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // Each redirect hop gets the full head limit anew and starts without the previous hop's status
  // and Location.
  t->awaiting_head = true;
  t->sent_at = platform::monotonic_now();
  t->status = 0;
  t->has_location = false;
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    size_t space = line.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 206 Partial Content" gives 206.
    // A status line without a space gives 0.
    t->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    t->has_location = false;
  } else if (line.size() > 9 && core::iequals_ascii(line.substr(0, 9), "location:")) {
    t->has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    if (t->status < 200) return line.size();  // an interim answer; the real head follows
    t->awaiting_head = false;
    if (t->status < 300) {
      t->body_ok = true;
    } else if (!(t->status < 400 && t->has_location)) {
      // Reached by 4xx and 5xx, and by a 3xx without Location, which cannot be followed: a 304
      // without one fails here, while a 302 with Location goes on to the next request.
      t->bad_status = t->status;
      return 0;  // stop: a failure status carries no body for us
    }
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Reports a redirect's own body as consumed, so that the transfer goes on without the sink
  // seeing it.
  if (!t->body_ok) return size * count;
  auto accepted = (*t->sink)(std::string_view(data, size * count));
  if (!accepted) {
    t->sink_error = accepted.error();
    // A count that differs from the piece's size makes libcurl abort the transfer.
    return 0;
  }
  return size * count;
}

// libcurl has no limit for the response head, and counts a stall only in whole seconds;
// both are watched here.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  auto now = platform::monotonic_now();
  if (t->awaiting_head && now - t->sent_at > t->agent->head_timeout) {
    t->head_timed_out = true;
    // A non-zero result makes libcurl abort as "aborted by callback"; the flag set above is what
    // lets http_get report a timeout instead.
    return 1;
  }
  if (received != t->received) {
    t->received = received;
    t->last_data = now;
  } else if (t->agent->stall_timeout && !t->awaiting_head && now - t->last_data > *t->agent->stall_timeout) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// Frees the handle on every return from http_get. A handle that cannot be created ends the process
// rather than giving an HttpFailure.
struct EasyHandle {
  const platform::CurlApi& curl;
  CURL* h;
  explicit EasyHandle(const platform::CurlApi& api) : curl(api), h(api.easy_init()) {
    if (!h) std::abort();
  }
  ~EasyHandle() { curl.easy_cleanup(h); }
};

}  // namespace

std::expected<void, HttpFailure> http_get(const HttpAgent& agent, std::string_view url, const BodySink& sink) {
  const auto& api = platform::curl_api();
  if (!api) return std::unexpected(HttpFailure{HttpFailure::Kind::transport, 0, api.error(), false});
  const platform::CurlApi& curl = *api;
  EasyHandle easy(curl);
  CURL* h = easy.h;
  Transfer t;
  t.agent = &agent;
  t.sink = &sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  // libcurl needs null-terminated text, which a string_view does not guarantee.
  std::string url_text(url);

  curl.easy_setopt(h, CURLOPT_URL, url_text.c_str());
  curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for its timeouts, which would disturb other threads of the
  // process.
  curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl.easy_setopt(h, CURLOPT_USERAGENT, agent.user_agent.c_str());
  curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // An eleventh redirect makes libcurl give up, which ends as a transport failure.
  curl.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // A redirect must not lead around the https-only rule for update URLs.
  curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(agent.connect_timeout.count()));
  if (agent.total_timeout) curl.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(agent.total_timeout->count()));
  if (!agent.ca_file.empty()) curl.easy_setopt(h, CURLOPT_CAINFO, agent.ca_file.c_str());
  curl.easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
  curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, on_request_sent);
  curl.easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress callback only while NOPROGRESS is off; without this line neither
  // the head nor the stall limit would work.
  curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  CURLcode code = curl.easy_perform(h);
  HttpFailure failure;
  failure.kind = HttpFailure::Kind::transport;
  failure.body_started = t.body_ok;
  // The recorded reasons come before the code: a piece refused by the sink also leaves a write
  // error in it, which would otherwise be reported as a transport failure.
  if (t.sink_error) {
    failure.kind = HttpFailure::Kind::sink;
    failure.text = *t.sink_error;
  } else if (t.bad_status) {
    failure.kind = HttpFailure::Kind::status;
    failure.status = *t.bad_status;
  } else if (t.head_timed_out || t.stalled || code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = HttpFailure::Kind::timeout;
    failure.text = errbuf[0] ? errbuf : curl.easy_strerror(code);
  } else if (code != CURLE_OK) {
    failure.text = errbuf[0] ? errbuf : curl.easy_strerror(code);
  } else {
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A transfer that libcurl completed still counts as success only with a final 2xx status.
    if (status >= 200 && status < 300) return {};
    failure.kind = HttpFailure::Kind::status;
    failure.status = status;
  }
  return std::unexpected(failure);
}

}  // namespace quorvant::shell

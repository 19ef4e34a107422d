/*
 * Runs an Asio io_context on one background thread, where an accept loop starts a coroutine for
 * each client. That coroutine does the TLS handshake if there is a certificate, reads a single
 * request, records it, looks up its answer and writes it, then closes or holds the connection. The
 * test's thread shares the routes and the log with it through the mutex. The list of held
 * connections has no lock, so other threads reach it by posting to the io_context. The helpers at
 * the end make certificates and find or await loopback ports.
 */
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include "support/http_test_server.h"

#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include "core/command_line.h"
#include "core/text.h"
#include "platform/process.h"
#include "support/eventually.h"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace quorvant::testing {

struct HttpTestServer::Impl {
  // Destroyed in reverse: pending connections go with the io_context, before the TLS context.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, HttpTestResponse> routes;
  std::vector<HttpTestRequest> log;

  // Records the request and picks its answer under one lock, and returns a copy, so a later `set`
  // cannot change a response while it is being sent.
  HttpTestResponse answer_for(const HttpTestRequest& request) {
    std::lock_guard lock(mutex);
    log.push_back(request);
    // A SOAPAction of "urn:x#Play" in quotes, sent to /ctl, loses its quotes and looks up the
    // route "/ctl#Play". Without such a route, the plain "/ctl" answers.
    if (auto soap = request.headers.find("soapaction"); soap != request.headers.end()) {
      std::string action = soap->second;
      std::erase(action, '"');
      if (size_t hash = action.rfind('#'); hash != std::string::npos) {
        auto it = routes.find(request.path + action.substr(hash));
        if (it != routes.end()) return it->second;
      }
    }
    auto it = routes.find(request.path);
    if (it != routes.end()) return it->second;
    HttpTestResponse missing;
    missing.status = 404;
    missing.body = "not found";
    return missing;
  }

  // Held connections, and whether they are closed instead; both touched on the io thread only.
  std::vector<asio::steady_timer*> held;
  bool closing_held = false;

  // Keeps the connection open until close_held.
  asio::awaitable<void> hold() {
    // A connection that comes to be held after close_held ran would miss its cancel, so it ends
    // here instead.
    if (closing_held) co_return;
    // A timer that never expires serves as the wait; cancelling it is what resumes the coroutine.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    held.push_back(&timer);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The timer lives in this coroutine's frame, so its pointer must leave the list before the
    // frame ends.
    std::erase(held, &timer);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    std::string buffer;
    // May read past the blank line, so the buffer can already hold part or all of the body.
    co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
    HttpTestRequest request;
    size_t line_end = buffer.find("\r\n");
    std::string_view first(buffer.data(), line_end);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method "GET" and the
    // two-character path "/a".
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    request.method = std::string(first.substr(0, sp1));
    request.path = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    for (size_t pos = line_end + 2; pos < buffer.size();) {
      size_t end = buffer.find("\r\n", pos);
      // An empty line, where the next break is found at `pos` itself, ends the headers.
      if (end == std::string::npos || end == pos) break;
      std::string_view line(buffer.data() + pos, end - pos);
      if (size_t colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (value.starts_with(' ')) value.remove_prefix(1);
        // Lower-case names let the lookups of "soapaction" and "content-length" match whatever
        // case the client used. A repeated header keeps its last value.
        request.headers[core::ascii_lower(line.substr(0, colon))] = std::string(value);
      }
      pos = end + 2;
    }
    if (auto length = request.headers.find("content-length"); length != request.headers.end()) {
      size_t head_end = buffer.find("\r\n\r\n") + 4;
      // With a 100-byte head, Content-Length 50 and 120 bytes already buffered, `want` is 150 and
      // 30 more bytes are read. A request without the header gets an empty body.
      size_t want = head_end + std::stoul(length->second);
      if (buffer.size() < want)
        co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(want - buffer.size()),
                                  asio::use_awaitable);
      request.body = buffer.substr(head_end, want - head_end);
    }
    HttpTestResponse response = answer_for(request);
    // The request is already in the log here, so a test can see it arrive although it gets no
    // answer.
    if (response.never_answer) co_return co_await hold();
    if (response.head_delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, response.head_delay);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Test\r\n";
    // States the full body size even when the response stalls, so the client goes on expecting the
    // rest.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
    // A stall point beyond the body is cut to its size: the whole body is sent and the connection
    // is then held.
    size_t sent = response.stall_after ? std::min(*response.stall_after, response.body.size()) : response.body.size();
    co_await asio::async_write(stream, asio::buffer(response.body.data(), sent), asio::use_awaitable);
    if (response.stall_after) co_await hold();
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    try {
      if (tls) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await serve(stream);
        // The client may have closed first, so the outcome of the TLS shutdown is ignored.
        boost::system::error_code ec;
        co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await serve(socket);
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
      }
    } catch (const std::exception&) {
      // the client went away; nothing to answer
    }
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Each connection gets its own coroutine, so a held or delayed one does not keep others from
      // being accepted.
      asio::co_spawn(io, connection(std::move(socket)), asio::detached);
    }
  }
};

HttpTestServer::HttpTestServer(std::optional<TestCertificate> certificate) : impl_(std::make_unique<Impl>()) {
  if (certificate) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(certificate->cert_file);
    impl_->tls->use_private_key_file(certificate->key_file, asio::ssl::context::pem);
  }
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Spawned before the thread starts, because run() returns at once when the io_context has no
  // work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpTestServer::~HttpTestServer() {
  // Does not wait for open connections: their suspended coroutines are destroyed with the
  // io_context, after the join has ended the thread that ran them.
  impl_->io.stop();
  impl_->thread.join();
}

void HttpTestServer::set(const std::string& path, HttpTestResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(response);
}

void HttpTestServer::close_held() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->closing_held = true;
    // cancel() only queues the resumption, so no coroutine erases itself from `held` during this
    // loop.
    for (auto* timer : impl->held) timer->cancel();
  });
}

int HttpTestServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string HttpTestServer::url(std::string_view path) const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

int HttpTestServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  int n = 0;
  // Compares the path as the client sent it, so SOAP requests answered by a "#action" route count
  // under the plain path.
  for (const auto& r : impl_->log) n += r.path == path;
  return n;
}

std::vector<HttpTestRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

TestCertificate make_test_certificate(const std::filesystem::path& dir, const std::vector<std::string>& extra_names) {
  TestCertificate cert{(dir / "test-cert.pem").string(), (dir / "test-key.pem").string()};
  std::string names = "subjectAltName=IP:127.0.0.1,DNS:localhost";
  for (const auto& name : extra_names) names += ",DNS:" + name;
  // -nodes leaves the key unencrypted, so the server can load it without a password.
  auto line = core::build_command_line({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", cert.key_file, "-out",
                                        cert.cert_file, "-days", "2", "-subj", "/CN=localhost", "-addext",
                                        names});
  auto made = platform::run_captured({"openssl", *line, {}});
  if (!made || made->exit_code != 0) throw std::runtime_error("openssl could not make a test certificate");
  return cert;
}

bool wait_for_loopback_port(int port) {
  asio::io_context io;
  return static_cast<bool>(eventually(
      [&] {
        // A new socket for each try, so a refused connect leaves nothing behind for the next.
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
        return !ec;
      },
      "a listener on 127.0.0.1:" + std::to_string(port)));
}

int free_loopback_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace quorvant::testing

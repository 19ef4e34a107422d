// The page tests' server: serves ui/ on loopback, forwards each command the page invokes to the
// real dispatcher and pushes the back end's events to the page as server-sent events.
//
//   page_server --ui <ui folder> --bridge <bridge script> [--port N]
//
// The machine root, LOCALAPPDATA and QUORVANT_DATA come from the environment the test sets.
// Prints "listening <port>" once it accepts connections.
//
// Routes: GET /...                    files of the ui folder (index.html gets the bridge script)
//         GET /__test__/bridge.js     the bridge script standing in for the desktop host's
//         GET /__test__/events        event stream: data: {"name":..,"payload":..}
//         POST /__test__/invoke/NAME  body: the JSON arguments; reply {"ok":value} or {"err":text}
//         POST /__test__/emit/NAME    body: an event payload, sent to the page as event NAME
//         POST /__test__/bridge/command  body {"cmd", "args"}: the owner bridge's run_remote_command,
//                                     answered by the page; reply {"ok":result} or {"err":text}
//         POST /__test__/bridge/consent  body: a peer record; ask_owner_consent, reply {"ok":bool}
//         POST /__test__/start-up     the installed edition's start-up guard, as the program's setup
//                                     runs it, once the test has laid out what an earlier run left
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>  // Boost 1.74's Asio needs std::exchange before its own headers

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "app/all_commands.h"
#include "core/json.h"
#include "hardware/oc_guard.h"
#include "perf/bench.h"
#include "perf/disk_mark.h"
#include "perf/fps.h"
#include "remote/owner_bridge.h"
#include "support/null_desktop.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/edition.h"
#include "shell/events.h"

namespace fs = std::filesystem;
using boost::asio::ip::tcp;
using quorvant::Json;

namespace {

struct Options {
  fs::path ui;
  fs::path bridge;
  unsigned short port = 0;
};

const char* CSP = "default-src 'self'; img-src 'self' data:; object-src 'none'; base-uri 'none'";

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string content_type(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

void write_all(tcp::socket& socket, const std::string& data) {
  boost::system::error_code ec;
  boost::asio::write(socket, boost::asio::buffer(data), ec);
}

void respond(tcp::socket& socket, int code, const std::string& type, const std::string& body) {
  const char* reason = code == 200 ? "OK" : code == 404 ? "Not Found" : "Bad Request";
  std::string head = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: " + type +
                     "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nCache-Control: no-store\r\nContent-Security-Policy: " + CSP + "\r\nConnection: close\r\n\r\n";
  write_all(socket, head + body);
}

// Event-stream clients; the event sink writes to each and drops the ones that fail.
class EventClients {
 public:
  // Sends the stream's head and joins the client under one lock, so that an event broadcast
  // once the page saw the stream open reaches it, and none is written before the head.
  bool add(std::shared_ptr<tcp::socket> socket, const std::string& head) {
    std::lock_guard lock(mutex_);
    boost::system::error_code ec;
    boost::asio::write(*socket, boost::asio::buffer(head), ec);
    if (!ec) clients_.push_back(std::move(socket));
    return !ec;
  }
  void remove(const std::shared_ptr<tcp::socket>& socket) {
    std::lock_guard lock(mutex_);
    clients_.remove(socket);
  }
  void broadcast(const std::string& frame) {
    std::lock_guard lock(mutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
      boost::system::error_code ec;
      boost::asio::write(**it, boost::asio::buffer(frame), ec);
      it = ec ? clients_.erase(it) : std::next(it);
    }
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<tcp::socket>> clients_;
};

struct Request {
  std::string method;
  std::string path;
  std::string body;
};

std::optional<Request> read_request(tcp::socket& socket) {
  boost::asio::streambuf buffer;
  boost::system::error_code ec;
  const size_t head_size = boost::asio::read_until(socket, buffer, "\r\n\r\n", ec);
  if (ec) return std::nullopt;
  std::string data(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
  std::string head = data.substr(0, head_size);
  std::string rest = data.substr(head_size);
  Request request;
  std::istringstream lines(head);
  std::string version;
  lines >> request.method >> request.path >> version;
  size_t length = 0;
  std::string line;
  while (std::getline(lines, line)) {
    std::string lower;
    for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
  }
  while (rest.size() < length) {
    char chunk[8192];
    size_t n = socket.read_some(boost::asio::buffer(chunk, std::min(sizeof chunk, length - rest.size())), ec);
    if (ec) return std::nullopt;
    rest.append(chunk, n);
  }
  request.body = rest.substr(0, length);
  return request;
}

std::string url_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The arguments go over as the JSON text the page sent, as the desktop bridge hands them over.
Json invoke(const std::string& name, const std::string& body) {
  auto promise = std::make_shared<std::promise<quorvant::shell::CommandResult>>();
  auto reply = promise->get_future();
  bool known = quorvant::shell::dispatch_command(
      name, quorvant::shell::Payload::text(body.empty() ? "{}" : body),
      [promise](quorvant::shell::CommandResult result) { promise->set_value(std::move(result)); });
  if (!known) return Json{{"err", "Command " + name + " not found"}};
  auto result = reply.get();
  if (result) return Json{{"ok", *result}};
  return Json{{"err", result.error()}};
}

// A file below the ui folder, or nothing for paths that leave it.
std::optional<fs::path> ui_file(const fs::path& ui, const std::string& url_path) {
  std::string path = url_decode(url_path.substr(0, url_path.find_first_of("?#")));
  if (path == "/") path = "/index.html";
  fs::path relative = fs::path(path).relative_path();
  for (const auto& part : relative)
    if (part == "..") return std::nullopt;
  fs::path full = ui / relative;
  if (!fs::is_regular_file(full)) return std::nullopt;
  return full;
}

// The host session's questions to the owner's page, through the real event path; blocks this
// connection's thread until the page answers or the bridge's wait runs out.
Json ask_bridge(const std::string& what, const Json& body) {
  quorvant::remote::EventOwnerBridge bridge;
  if (what == "consent") {
    auto field = [&](const char* key) { return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : ""; };
    quorvant::remote::PeerInfo peer{field("login"), field("cabinet"), field("pc"),   field("ip"),
                                    field("path"),  field("avatar"),  field("place")};
    return Json{{"ok", bridge.ask_owner_consent(peer)}};
  }
  auto result = bridge.run_remote_command(body.value("cmd", ""), body.value("args", Json(nullptr)));
  if (result) return Json{{"ok", *result}};
  return Json{{"err", result.error()}};
}

void serve(std::shared_ptr<tcp::socket> socket, const Options& options, EventClients& events) {
  auto request = read_request(*socket);
  if (!request) return;
  const std::string& path = request->path;
  const std::string invoke_prefix = "/__test__/invoke/";
  if (request->method == "POST" && path.rfind(invoke_prefix, 0) == 0) {
    Json reply = invoke(url_decode(path.substr(invoke_prefix.size())), request->body);
    respond(*socket, 200, "application/json", quorvant::core::to_compact(reply));
    return;
  }
  const std::string emit_prefix = "/__test__/emit/";
  if (request->method == "POST" && path.rfind(emit_prefix, 0) == 0) {
    // A synthetic back-end event, for views fed by events no command here produces on demand.
    auto payload = quorvant::core::parse_json_strict(request->body, "event");
    if (payload) (void)quorvant::shell::emit_event(url_decode(path.substr(emit_prefix.size())), *payload);
    respond(*socket, payload ? 200 : 400, "application/json", payload ? "{\"ok\":null}" : "{\"err\":\"bad payload\"}");
    return;
  }
  if (request->method == "POST" && (path == "/__test__/bridge/command" || path == "/__test__/bridge/consent")) {
    auto body = quorvant::core::parse_json_strict(request->body, "bridge");
    if (!body || !body->is_object()) {
      respond(*socket, 400, "application/json", "{\"err\":\"bad body\"}");
      return;
    }
    Json reply = ask_bridge(path.substr(path.rfind('/') + 1), *body);
    respond(*socket, 200, "application/json", quorvant::core::to_compact(reply));
    return;
  }
  if (request->method == "POST" && path == "/__test__/start-up") {
    if (!quorvant::shell::EDITION.portable) quorvant::hardware::oc_guard_check();
    respond(*socket, 200, "application/json", "{\"ok\":null}");
    return;
  }
  if (path == "/__test__/events") {
    if (!events.add(socket, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                            "Connection: keep-alive\r\n\r\n: ready\n\n"))
      return;
    char byte;
    boost::system::error_code ec;
    while (!ec) socket->read_some(boost::asio::buffer(&byte, 1), ec);  // until the page goes away
    events.remove(socket);
    return;
  }
  if (path == "/__test__/bridge.js") {
    auto text = read_file(options.bridge);
    respond(*socket, text ? 200 : 404, "text/javascript; charset=utf-8", text.value_or(""));
    return;
  }
  auto file = ui_file(options.ui, path);
  auto text = file ? read_file(*file) : std::nullopt;
  if (!text) {
    respond(*socket, 404, "text/plain", "not found");
    return;
  }
  if (file->filename() == "index.html") {
    // The desktop host puts its bridge on the page before the page's scripts run.
    size_t at = text->find("<script");
    if (at != std::string::npos) text->insert(at, "<script src=\"/__test__/bridge.js\"></script>\n  ");
  }
  respond(*socket, 200, content_type(*file), *text);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--ui") options.ui = argv[i + 1];
    else if (key == "--bridge") options.bridge = argv[i + 1];
    else if (key == "--port") options.port = static_cast<unsigned short>(std::stoi(argv[i + 1]));
    else return std::nullopt;
  }
  if (options.ui.empty() || options.bridge.empty()) return std::nullopt;
  return options;
}

// The benchmark and the disk test move a gigabyte and run for tens of seconds in the product;
// the page tests watch the same stages over a few megabytes and about a second each.
void use_small_perf_runs() {
  quorvant::perf::BenchPlan bench;
  bench.cpu_single_seconds = 1;
  bench.cpu_multi_seconds = 1;
  bench.ram_seconds = 1;
  bench.ram_buffer_bytes = 16 * 1024 * 1024;
  bench.disk_blocks = 4;
  quorvant::perf::set_command_bench_plan(bench);
  quorvant::perf::DiskMarkPlan disk;
  disk.seq_blocks = 8;
  disk.random_seconds = 1;
  disk.offset_mask = 0x007FF000;
  quorvant::perf::set_command_disk_mark_plan(disk);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: page_server --ui <folder> --bridge <file> [--port N]\n";
    return 2;
  }
  quorvant::shell::resolve_start_up_paths();
  quorvant::app::register_all_commands();
  use_small_perf_runs();
  // The handle the program's setup gives the frame-rate monitor; the pages get their events from
  // the event sink here.
  static quorvant::testing::NullDesktop desktop;
  quorvant::perf::set_fps_app(desktop);
  static EventClients events;
  quorvant::shell::set_event_sink([](std::string_view name, const Json& payload) {
    Json frame{{"name", std::string(name)}, {"payload", payload}};
    events.broadcast("data: " + quorvant::core::to_compact(frame) + "\n\n");
  });

  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), options->port));
  std::cout << "listening " << acceptor.local_endpoint().port() << std::endl;
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io);
    boost::system::error_code ec;
    acceptor.accept(*socket, ec);
    if (ec) continue;
    std::thread([socket, &options] { serve(socket, *options, events); }).detach();
  }
}

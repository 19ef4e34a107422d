/*
 * Puts a signed update on a loopback server and observes what the updater does with it. Installer
 * bytes are built first, then served together with a manifest carrying their hash and size; the
 * manifest is published beside its signature, and an update check can then make the updater pick
 * it up. The event recorder takes over the shell's event sink to collect update events, and the
 * call log shows which programs were started. Environment variables, agent overrides and a
 * prepared installer outlive a single test, so set-up resets them before each one.
 */
#include "update_fixture.h"

#include <mutex>
#include <sstream>
#include <thread>

#include "core/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "core/sha256.h"
#include "platform/winsim/pe_writer.h"
#include "shell/events.h"
#include "support/eventually.h"
#include "updater/installer_files.h"
#include "updater/update_check.h"
#include "updater/update_jobs.h"
#include "updater/update_server.h"
#include "updater/commands.h"

namespace quorvant::testing {
namespace {

// The first argument is the program's own name, because the joined text is the child's whole
// command line. Throws both when the tool cannot start and when it exits with another code than 0.
std::string run_openssl(const std::vector<std::string>& args) {
  auto line = core::build_command_line(args);
  auto ran = platform::run_captured({"openssl", *line, {}});
  if (!ran || ran->exit_code != 0) throw std::runtime_error("openssl failed: " + (ran ? ran->err : ran.error()));
  return ran->out;
}

}  // namespace

void UpdateTest::SetUp() {
  MachineTest::SetUp();
  static std::once_flag once;
  // Once per process, while SetUp runs before each test.
  std::call_once(once, [] { updater::register_updater_commands(); });
  for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
    platform::unset_env(var);
  platform::set_env("QUORVANT_UPDATE_URL", server_.url("/update/"));
  // Overrides stay until replaced: a test that sets a 300 ms limit would otherwise pass it on to
  // the next.
  updater::set_update_agent_overrides({});
  updater::forget_prepared_installer();  // an earlier test's installer is not this one's
}

void UpdateTest::TearDown() {
  // A job left running would outlive the test's folders, its event recorder and the process.
  updater::wait_for_update_job();
  platform::unset_env("QUORVANT_UPDATE_URL");
  MachineTest::TearDown();
}

// Goes through files in the test's folder because openssl reads and writes them by path. -rawin
// hands over the message itself instead of a finished digest, and -A keeps the Base64 on one line.
// Line ends are stripped before one is added, so there is exactly one whatever the tool printed.
std::string UpdateTest::sign(const std::string& body) {
  auto body_file = temp_.path() / "to-sign.bin", sig_file = temp_.path() / "sig.bin";
  write_text(body_file, body);
  run_openssl({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", UPDATE_TEST_PRIVATE_KEY, "-in",
               body_file.string(), "-out", sig_file.string()});
  std::string b64 = run_openssl({"openssl", "base64", "-A", "-in", sig_file.string()});
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  return b64 + "\n";
}

// The hash and size here belong to no served file. That is enough for tests of the manifest alone;
// serve_bytes replaces the whole setup object before a download.
Json UpdateTest::manifest(const std::string& channel, const std::string& version) {
  return Json{{"product", "Quorvant"},
              {"channel", channel},
              {"version", version},
              {"date", "2025-03-01"},
              {"setup",
               {{"url", server_.url("/files/Quorvant-" + version + "-Setup.exe")},
                {"sha256", std::string(64, '0')},
                {"size", 1000}}},
              {"notes", "https://quorvant.app/notes/" + version},
              {"downloadPage", "https://quorvant.app/download"}};
}

void UpdateTest::publish(const std::string& channel, const std::string& body,
                         const std::optional<std::string>& signature) {
  HttpTestResponse manifest_response;
  manifest_response.body = body;
  server_.set(manifest_path(channel), manifest_response);
  HttpTestResponse sig_response;
  // Presence decides, not content: an empty string given as the signature is served as it is, and
  // only nullopt makes the body get signed.
  sig_response.body = signature ? *signature : sign(body);
  server_.set(sig_path(channel), sig_response);
}

EventRecorder::EventRecorder() {
  // The sink holds this recorder's address and may be called from a job's thread, hence the lock
  // around the list.
  shell::set_event_sink([this](std::string_view name, const Json& payload) {
    if (name != "update-event") return;
    std::lock_guard lock(mutex_);
    events_.push_back(payload);
    changed_.notify_all();
  });
}

// Clears the sink instead of restoring an earlier one, so two recorders must not overlap.
EventRecorder::~EventRecorder() { shell::set_event_sink(nullptr); }

std::vector<Json> EventRecorder::update_events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// With the phases "progress", "ready", "progress", "error", the first call stops at index 1, sets
// ended_before_ to 2 and returns two events. The second starts looking at index 2, stops at 3 and
// returns all four. An end that came before the call is found without waiting.
std::vector<Json> EventRecorder::until_job_ends() {
  std::unique_lock lock(mutex_);
  size_t end = 0;
  changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    for (end = ended_before_; end < events_.size(); ++end)
      if (events_[end]["phase"] == "ready" || events_[end]["phase"] == "error") return true;
    return false;
  });
  if (end == events_.size()) return events_;  // no end within the wait: what came, for the message
  ended_before_ = end + 1;
  return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(ended_before_)};
}

std::string UpdateTest::installer_bytes(const std::string& product, const std::string& version, size_t size) {
  pe::VersionResource resource;
  resource.strings = {{"ProductName", product}, {"ProductVersion", version}};
  std::string bytes = pe::make_executable(resource);
  // Padding follows the finished image. An image already longer than `size` is not cut, so `size`
  // is a minimum.
  if (bytes.size() < size) bytes.resize(size, '\x5A');
  return bytes;
}

void UpdateTest::serve_bytes(const std::string& channel, const std::string& version, const std::string& bytes) {
  std::string path = "/files/Quorvant-" + version + "-Setup.exe";
  HttpTestResponse file;
  file.body = bytes;
  server_.set(path, file);
  Json m = manifest(channel, version);
  // Hash and size come from the bytes actually served, so even bytes that are no program agree
  // with their manifest.
  m["setup"] = Json{{"url", server_.url(path)}, {"sha256", core::sha256_hex(bytes)}, {"size", bytes.size()}};
  publish(channel, m);
}

void UpdateTest::offer_bytes(const std::string& channel, const std::string& version, const std::string& bytes) {
  serve_bytes(channel, version, bytes);
  auto checked = updater::check_update(channel, true);
  // Thrown because the steps after an offer make no sense without a checked manifest.
  if (!checked) throw std::runtime_error("update check failed: " + checked.error());
}

std::string UpdateTest::offer_installer(const std::string& channel, const std::string& version, size_t size,
                                        const std::string& product) {
  std::string bytes = installer_bytes(product, version, size);
  offer_bytes(channel, version, bytes);
  return bytes;
}

// Lines that are not JSON parse to a discarded value and are skipped, as no exception is wanted. A
// tool logged by a bare name such as "sc" does not count; a path starting with "/" does, and a
// later one replaces an earlier. Empty if there is none.
std::string UpdateTest::started_program(const std::string& call_log) {
  std::string path;
  std::istringstream lines(call_log);
  for (std::string line; std::getline(lines, line);)
    if (auto call = Json::parse(line, nullptr, false); call.is_object() && call.value("tool", "").starts_with("/"))
      path = call["tool"];
  return path;
}

std::string UpdateTest::wait_for_call(const std::string& needle) {
  std::string log;
  // The callers look for `needle` in what this answers, and say what the log held.
  (void)eventually([&] {
    // Read anew on each try, so after a time-out the caller still gets the latest log.
    log = platform::read_call_log();
    return log.find(needle) != std::string::npos;
  });
  return log;
}

}  // namespace quorvant::testing

/*
 * Gives the updater tests a signed update feed on a local test server. SetUp points the updater at
 * that server through an environment variable, and TearDown takes the variable away again. A test
 * usually builds a manifest(), turns it into text and passes it to publish(), which serves it
 * together with a signature that sign() makes with the openssl program. wait_for_call() then
 * follows the call log for what the updater started.
 */
#include "update_fixture.h"

#include <mutex>
#include <thread>

#include "core/command_line.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "shell/updater/update_server.h"
#include "shell/updater_commands.h"

namespace quorvant::testing {
namespace {

// `args` includes the program's own name as its first item, since the whole command line is built
// from it. A failed start and a non-zero exit both throw, which ends the test with openssl's
// message.
std::string run_openssl(const std::vector<std::string>& args) {
  auto line = core::build_command_line(args);
  auto ran = platform::run_captured({"openssl", *line, {}});
  if (!ran || ran->exit_code != 0) throw std::runtime_error("openssl failed: " + (ran ? ran->err : ran.error()));
  return ran->out;
}

}  // namespace

void UpdateTest::SetUp() {
  MachineTest::SetUp();
  // Registration belongs to the process, while SetUp runs again for each test.
  static std::once_flag once;
  std::call_once(once, [] { shell::register_updater_commands(); });
  // A proxy set in the environment of the test run could draw the requests away from the local
  // server.
  for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
    platform::unset_env(var);
  platform::set_env("QUORVANT_UPDATE_URL", server_.url("/update/"));
  // Empty overrides, so that none set by an earlier test stay in force.
  shell::set_update_agent_overrides({});
}

void UpdateTest::TearDown() {
  platform::unset_env("QUORVANT_UPDATE_URL");
  MachineTest::TearDown();
}

std::string UpdateTest::sign(const std::string& body) {
  auto body_file = temp_.path() / "to-sign.bin", sig_file = temp_.path() / "sig.bin";
  write_text(body_file, body);
  // `-rawin` makes pkeyutl take the file as the message itself and not as a digest computed
  // beforehand.
  run_openssl({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", UPDATE_TEST_PRIVATE_KEY, "-in",
               body_file.string(), "-out", sig_file.string()});
  // `-A` keeps the base64 on one line. Line ends after it are cut and a single newline is added,
  // so the result has the same form whatever openssl printed.
  std::string b64 = run_openssl({"openssl", "base64", "-A", "-in", sig_file.string()});
  while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
  return b64 + "\n";
}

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
  // Without a `signature` the body is signed exactly as served. A given one, even an empty string,
  // is served unchanged, which lets a test publish a signature that doesn't match.
  sig_response.body = signature ? *signature : sign(body);
  server_.set(sig_path(channel), sig_response);
}

// Looks about every 10 ms for up to 10 seconds. Running out of time is no failure here: the last
// log is returned either way, so the caller has to check for `needle`. A match from an earlier
// call in the log ends the wait at once.
std::string UpdateTest::wait_for_call(const std::string& needle) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string log = platform::read_call_log();
  while (log.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = platform::read_call_log();
  }
  return log;
}

}  // namespace quorvant::testing

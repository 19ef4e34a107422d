// Fixture of the updater tests: a loopback update server named by QUORVANT_UPDATE_URL,
// manifests signed with the test key by the openssl tool, and no proxy from the environment.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/http_test_server.h"
#include "support/test_machine.h"

namespace quorvant::testing {

// Records every event the back end sends while it lives.
class EventRecorder {
 public:
  EventRecorder();
  ~EventRecorder();
  // The payloads of "update-event" so far.
  std::vector<Json> update_events() const;
  // Waits (up to 30 s) for the "ready" or "error" that ends the next installer job (one that a
  // call before has not returned), and returns all update events up to it.
  std::vector<Json> until_job_ends();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  size_t ended_before_ = 0;  // the events up to the last job end returned
};

class UpdateTest : public MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Base64 signature of `body` made with the test key, ending in a line break.
  std::string sign(const std::string& body);
  // A manifest for `channel` offering `version`; the setup asset points at the server.
  Json manifest(const std::string& channel, const std::string& version = "0.7.0");
  // Publishes `body` for `channel` with `signature` (by default its own).
  void publish(const std::string& channel, const std::string& body,
               const std::optional<std::string>& signature = std::nullopt);
  void publish(const std::string& channel, const Json& manifest) { publish(channel, core::to_pretty(manifest)); }
  // Server paths of a channel's manifest and signature.
  static std::string manifest_path(const std::string& channel) { return "/update/" + channel + ".json"; }
  static std::string sig_path(const std::string& channel) { return manifest_path(channel) + ".sig"; }

  // The call log of the machine once it holds `needle` (started tools log asynchronously),
  // or as it is after a few seconds.
  static std::string wait_for_call(const std::string& needle);
  // The host path of the program file started last in `call_log`, as the stand-in logged it.
  static std::string started_program(const std::string& call_log);

  // A setup program stand-in of `version` padded to `size` bytes, served at `path`, and a
  // checked manifest of `channel` offering it.
  std::string offer_installer(const std::string& channel, const std::string& version, size_t size,
                              const std::string& product = "Quorvant");
  // Serves `bytes` as the installer of `version` and publishes a manifest of `channel` offering it.
  void serve_bytes(const std::string& channel, const std::string& version, const std::string& bytes);
  // The same, and checks that manifest.
  void offer_bytes(const std::string& channel, const std::string& version, const std::string& bytes);
  // A setup program stand-in with `product` and `version` in its version resource, `size` bytes long.
  static std::string installer_bytes(const std::string& product, const std::string& version, size_t size);

  HttpTestServer server_;
};

}  // namespace quorvant::testing

// A loopback release service for the fan driver's installation: the release answer and the setup
// program over HTTPS, the machine root's signature table and the setup stand-in's settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "hardware/pawnio_release.h"
#include "hw_fixture.h"
#include "support/http_test_server.h"

namespace quorvant::hardware::fixture {

constexpr char PUBLISHER[] = "pawnio-pub";

class PawnioTest : public HardwareTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The source of the loopback service: the API on 127.0.0.1, downloads on localhost.
  PawnioSource source() const;
  std::string release_path() const;
  // "https://localhost:<port>/<publisher>/PawnIO.Setup/releases/download/<rest>".
  std::string download_url(const std::string& rest) const;
  std::string download_path(const std::string& rest) const;

  // Answers the release query with `answer` (text as it is).
  void offer_answer(const std::string& answer);
  // A release "v2.0.1" whose one asset is the setup at download/v2.0.1/PawnIO_setup.exe with
  // `bytes`, signed by the publisher.
  void offer_setup(const std::string& bytes);
  // The setup stand-in's program; `size` pads it with zeros.
  static std::string setup_program(size_t size = 0);
  // signatures.json: `bytes` answers "<status>|<subject>" (afterQuery "swap" when `swap`).
  void sign(const std::string& bytes, const std::string& status, const std::string& subject, bool swap = false);
  static std::string publisher_subject();
  // pawnio.json of the machine root: merges `patch` into it, and reads it.
  void set_setup(const Json& patch);
  Json setup_state() const;
  std::string saved_setup() const;
  // Waits until the companion runs (a list was answered).
  void start_companion();

  std::unique_ptr<quorvant::testing::HttpTestServer> server_;
  std::string ca_file_;
};

}  // namespace quorvant::hardware::fixture

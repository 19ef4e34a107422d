/*
 * Runs a loopback HTTPS server that plays the release service, and writes the JSON files under the
 * machine root that steer signatures and the setup's behaviour. SetUp has to come first, because
 * the source, the download addresses and the offers all use the server it creates. An offer joins
 * the parts: the release answer names a download address, the server returns the bytes there, and
 * the signature table holds an entry for their hash. Both JSON files are read, changed and written
 * back, so entries from earlier calls stay.
 */
#include "pawnio_fixture.h"

#include "core/path_text.h"
#include "core/sha256.h"
#include "hardware/hwmon.h"
#include "platform/winsim/pe_writer.h"
#include "platform/env.h"
#include "shell/data_dir.h"

namespace quorvant::hardware::fixture {
namespace {

// One certificate for every test of the process: openssl is started once, not per test, so a
// busy machine cannot fail a dozen tests on it. It lives in a folder of its own that outlives
// each test's temporary folder.
const quorvant::testing::TestCertificate& shared_certificate() {
  // Declared ahead of the certificate, so it is built first and destroyed last.
  static quorvant::testing::TempDir folder;
  static const quorvant::testing::TestCertificate certificate = quorvant::testing::make_test_certificate(folder.path());
  return certificate;
}

}  // namespace

void PawnioTest::SetUp() {
  HardwareTest::SetUp();
  // A proxy configured on the machine could otherwise take the requests meant for loopback.
  for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY"})
    platform::unset_env(var);
  const auto& certificate = shared_certificate();
  ca_file_ = certificate.cert_file;
  server_ = std::make_unique<quorvant::testing::HttpTestServer>(certificate);
  write_scenario({{"pawnio", false}, {"hardware", sample_hardware()}});
}

void PawnioTest::TearDown() {
  // Null when SetUp stopped before the server was made.
  if (server_) server_->close_held();
  HardwareTest::TearDown();
  server_.reset();
}

PawnioSource PawnioTest::source() const {
  std::string port = std::to_string(server_->port());
  // Two names for one server let a test tell the API host from the download host.
  PawnioSource s{PUBLISHER, "127.0.0.1:" + port, "localhost:" + port, ca_file_};
  return s;
}

std::string PawnioTest::release_path() const { return std::string("/repos/") + PUBLISHER + "/PawnIO.Setup/releases/latest"; }

std::string PawnioTest::download_path(const std::string& rest) const {
  return std::string("/") + PUBLISHER + "/PawnIO.Setup/releases/download/" + rest;
}

std::string PawnioTest::download_url(const std::string& rest) const {
  return "https://localhost:" + std::to_string(server_->port()) + download_path(rest);
}

void PawnioTest::offer_answer(const std::string& answer) { server_->set(release_path(), {200, answer}); }

void PawnioTest::offer_setup(const std::string& bytes) {
  Json answer = {{"tag_name", "v2.0.1"},
                 {"assets", {{{"name", "PawnIO_setup.exe"}, {"browser_download_url", download_url("v2.0.1/PawnIO_setup.exe")}}}}};
  offer_answer(answer.dump());
  server_->set(download_path("v2.0.1/PawnIO_setup.exe"), {200, bytes});
  sign(bytes, "Valid", publisher_subject());
}

std::string PawnioTest::setup_program(size_t size) {
  std::string exe = pe::make_executable(pe::VersionResource{{{"WinsimRole", "pawnio-setup"}}});
  // Only grows the program: a size below its own length, such as the default 0, leaves it whole.
  if (exe.size() < size) exe.resize(size, '\0');
  return exe;
}

void PawnioTest::sign(const std::string& bytes, const std::string& status, const std::string& subject, bool swap) {
  auto path = machine() / "signatures.json";
  Json table = Json::object();
  if (std::filesystem::exists(path)) table = Json::parse(read_text(path));
  Json entry = {{"status", status}, {"subject", subject}};
  if (swap) entry["afterQuery"] = "swap";
  // Keyed by content, so signing the same bytes again replaces the earlier verdict.
  table[core::sha256_hex(bytes)] = entry;
  write_text(path, table.dump(2));
}

std::string PawnioTest::publisher_subject() { return std::string("CN=PawnIO Signing, O=") + PUBLISHER + ", C=US"; }

void PawnioTest::set_setup(const Json& patch) {
  Json doc = setup_state();
  if (!doc.is_object()) doc = Json::object();
  doc.update(patch);
  write_text(machine() / "pawnio.json", doc.dump(2));
}

Json PawnioTest::setup_state() const {
  std::string text = read_text(machine() / "pawnio.json");
  // Empty text would not parse, so it counts as no settings.
  return text.empty() ? Json::object() : Json::parse(text);
}

std::string PawnioTest::saved_setup() const {
  return core::join_path(core::join_path(shell::app_data_dir(), "bin"), "PawnIO_setup.exe");
}

void PawnioTest::start_companion() { ASSERT_TRUE(hw_list()); }

}  // namespace quorvant::hardware::fixture

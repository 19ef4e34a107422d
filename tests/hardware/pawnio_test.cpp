// The fan driver's installation against a loopback release service, the stand-in's signature
// query and its PawnIO setup.
#include "hardware/pawnio.h"

#include <gtest/gtest.h>
#include <iostream>
#include <future>
#include <thread>

#include "core/json.h"
#include "hardware/fans.h"
#include "hardware/pawnio_signature.h"
#include "pawnio_fixture.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "shell/data_dir.h"
#include "support/eventually.h"

namespace quorvant::hardware {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quorvant::testing::HttpTestResponse;
using fixture::PUBLISHER;
using quorvant::testing::eventually;

constexpr char NO_SETUP[] = "В выпуске PawnIO нет установщика";
constexpr char NOT_SIGNED[] = "У скачанного установщика PawnIO нет действительной цифровой подписи — запуск отменён";

// Each test prepares the loopback service and the machine root, runs the real installation through
// install(), and then judges it by three things: the returned version or message, the saved file,
// and the setup starts recorded in pawnio.json.
class PawnioInstallTest : public fixture::PawnioTest {
 protected:
  std::expected<std::string, std::string> install() { return fans_install_pawnio_body(source()); }
  // The key is missing until a start is recorded, hence the empty array as default.
  Json starts() const { return setup_state().value("setupStarts", Json::array()); }
  bool saved() const { return fs::exists(saved_setup()); }
};

// ---- release choice ----

TEST_F(PawnioInstallTest, ReleaseChoiceByTheAnswer) {
  // A properly signed setup is served at v1 for all the cases, so the release answer alone decides
  // the outcome.
  std::string exe = setup_program();
  std::string good = download_url("v1/PawnIO_setup.exe");
  server_->set(download_path("v1/PawnIO_setup.exe"), {200, exe});
  sign(exe, "Valid", publisher_subject());
  std::string port = std::to_string(server_->port());
  // The address is a Json value rather than a string so that a case can pass a number.
  auto asset = [](const std::string& name, const Json& url) { return Json{{"name", name}, {"browser_download_url", url}}; };
  auto one = [&](const std::string& name, const Json& url) { return Json{{"tag_name", "v1"}, {"assets", {asset(name, url)}}}; };
  struct Case {
    const char* what;
    Json answer;
    std::expected<std::string, std::string> result;
  };
  // A missing or non-text tag still installs and gives an empty version, while an unsuitable asset
  // is refused. Addresses are judged after dot segments are resolved: "v0/../v1/" ends at the
  // served v1 path, but three "../" from /pawnio-pub/PawnIO.Setup/releases/download/ end at
  // /pawnio-pub/other/, outside the area. The encoded "%2e%2e/%2E%2E/x/" counts as two steps up
  // and ends at /pawnio-pub/PawnIO.Setup/x/.
  const Case cases[] = {
      {"other letter case", one("pawnio_SETUP.EXE", good), "v1"},
      {"text before the name", one("xPawnIO_setup.exe", good), std::unexpected(NO_SETUP)},
      {"text after the name", one("PawnIO_setup.exe.sig", good), std::unexpected(NO_SETUP)},
      {"no tag_name", Json{{"assets", {asset("PawnIO_setup.exe", good)}}}, ""},
      {"tag_name not text", Json{{"tag_name", 5}, {"assets", {asset("PawnIO_setup.exe", good)}}}, ""},
      {"non-objects skipped", Json{{"tag_name", "v1"}, {"assets", {5, "PawnIO_setup.exe", asset("PawnIO_setup.exe", good)}}}, "v1"},
      {"assets not an array", Json{{"tag_name", "v1"}, {"assets", asset("PawnIO_setup.exe", good)}}, std::unexpected(NO_SETUP)},
      {"answer not an object", Json::array({asset("PawnIO_setup.exe", good)}), std::unexpected(NO_SETUP)},
      {"address not text", one("PawnIO_setup.exe", 7), std::unexpected(NO_SETUP)},
      {"another host", one("PawnIO_setup.exe", "https://127.0.0.1:" + port + download_path("v1/PawnIO_setup.exe")),
       std::unexpected(NO_SETUP)},
      {"another port", one("PawnIO_setup.exe", "https://localhost:1" + download_path("v1/PawnIO_setup.exe")),
       std::unexpected(NO_SETUP)},
      {"user information", one("PawnIO_setup.exe", "https://pub@localhost:" + port + download_path("v1/PawnIO_setup.exe")),
       std::unexpected(NO_SETUP)},
      {"over http", one("PawnIO_setup.exe", "http://localhost:" + port + download_path("v1/PawnIO_setup.exe")),
       std::unexpected(NO_SETUP)},
      {"dot segments leaving the area", one("PawnIO_setup.exe", download_url("../../../other/PawnIO.Setup/releases/download/v1/PawnIO_setup.exe")),
       std::unexpected(NO_SETUP)},
      {"encoded dot segments", one("PawnIO_setup.exe", download_url("%2e%2e/%2E%2E/x/PawnIO_setup.exe")), std::unexpected(NO_SETUP)},
      {"dot segments staying inside", one("PawnIO_setup.exe", download_url("v0/../v1/PawnIO_setup.exe")), "v1"},
      {"another publisher", one("PawnIO_setup.exe", "https://localhost:" + port + "/pawnio-pub2/PawnIO.Setup/releases/download/v1/PawnIO_setup.exe"),
       std::unexpected(NO_SETUP)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer_answer(c.answer.dump());
    EXPECT_EQ(install(), c.result);
    // A file must exist exactly when a version came back. It is removed after every case so that a
    // leftover cannot satisfy the next check.
    EXPECT_EQ(saved(), c.result.has_value());
    (void)platform::remove_file(saved_setup());
  }
}

TEST_F(PawnioInstallTest, OnlyTheFirstAssetOfTheNameIsTried) {
  std::string exe = setup_program();
  server_->set(download_path("v1/PawnIO_setup.exe"), {200, exe});
  sign(exe, "Valid", publisher_subject());
  // The first asset has the right name but the wrong host, and the second would install. The
  // refusal shows that the search does not move on to a later match.
  Json answer = {{"tag_name", "v1"},
                 {"assets",
                  {{{"name", "PawnIO_setup.exe"}, {"browser_download_url", "https://127.0.0.1:" + std::to_string(server_->port()) + "/x"}},
                   {{"name", "PawnIO_setup.exe"}, {"browser_download_url", download_url("v1/PawnIO_setup.exe")}}}}};
  offer_answer(answer.dump());
  EXPECT_EQ(install().error(), NO_SETUP);
  // No hits on either path: the choice fails before any download is requested.
  EXPECT_EQ(server_->hits(download_path("v1/PawnIO_setup.exe")), 0);
  EXPECT_EQ(server_->hits("/x"), 0);
}

// ---- transfer ----

TEST_F(PawnioInstallTest, ErrorStatusesOfTheQueryAndTheDownload) {
  for (int status : {404, 500}) {
    for (bool download : {false, true}) {
      SCOPED_TRACE(std::to_string(status) + (download ? " download" : " query"));
      offer_setup(setup_program());
      // Replaces one of the two routes that offer_setup has just set. The other still answers 200,
      // so the status can only come from the stage under test.
      server_->set(download ? download_path("v2.0.1/PawnIO_setup.exe") : release_path(), {status, "{}"});
      EXPECT_EQ(install().error(), "Нет связи с GitHub: сервер ответил кодом " + std::to_string(status));
      EXPECT_FALSE(saved());
      EXPECT_TRUE(starts().empty());
    }
  }
}

TEST_F(PawnioInstallTest, AnAnswerThatIsNotJsonGivesTheReadersMessageAlone) {
  offer_answer("<html>rate limited</html>");
  auto result = install();
  EXPECT_EQ(result.error(), core::parse_json_strict("<html>rate limited</html>", "").error());
  EXPECT_TRUE(result.error().find("line 1, column 1") != std::string::npos) << result.error();
}

TEST_F(PawnioInstallTest, AStalledAnswerEndsWithinTheRequestLimit) {
  PawnioSource s = source();
  // Shortens the wait, as each of the two cases runs until this limit ends it.
  s.request_limit = 1500ms;
  for (bool head : {true, false}) {
    SCOPED_TRACE(head ? "no head" : "body stalls");
    // One case never gets a response head. The other gets the head and 100 of 4096 body bytes, so
    // a limit that covered only the wait for the head would not end it.
    HttpTestResponse stalled{200, std::string(4096, ' ')};
    if (head) stalled.never_answer = true;
    else stalled.stall_after = 100;
    server_->set(release_path(), stalled);
    auto result = fans_install_pawnio_body(s);
    ASSERT_FALSE(result);
    std::cerr << "DBG " << result.error() << "\n";
  }
}

TEST_F(PawnioInstallTest, TheSizeLimitHoldsWhileTheBodyArrives) {
  EXPECT_EQ(PawnioSource{}.body_limit, 67'108'864u);  // the service's answers are held to 64 MiB
  // The same rule on a small limit: the test waits for the refusal, not for 64 MiB to cross loopback.
  PawnioSource s = source();
  // 256 << 10 is 262144, the number in the expected message.
  s.body_limit = 256u << 10;
  // The server sends one byte past the limit and then holds the connection: only a refusal while the
  // body arrives ends the download before the request's own limit (three minutes).
  offer_setup(setup_program(s.body_limit + 4096));
  // The full body would be 262144 + 4096 = 266240 bytes, but sending stops after 262145, the first
  // count that breaks the limit.
  HttpTestResponse held{200, setup_program(s.body_limit + 4096)};
  held.stall_after = s.body_limit + 1;
  server_->set(download_path("v2.0.1/PawnIO_setup.exe"), held);
  EXPECT_EQ(fans_install_pawnio_body(s).error(), "Нет связи с GitHub: ответ больше 262144 байт");
  EXPECT_FALSE(saved());
  // Not even the bin folder exists, so the refusal comes before anything is prepared on disk.
  EXPECT_FALSE(fs::exists(fs::path(saved_setup()).parent_path()));

  // The limit is inclusive: a body of exactly 262144 bytes is accepted and saved whole.
  std::string exact = setup_program(s.body_limit);
  offer_setup(exact);
  EXPECT_EQ(fans_install_pawnio_body(s), "v2.0.1");
  EXPECT_EQ(fs::file_size(saved_setup()), s.body_limit);
}

TEST_F(PawnioInstallTest, RedirectsOnlyToHttpsAndAtMostTen) {
  offer_setup(setup_program());
  quorvant::testing::HttpTestServer plain;
  plain.set("/latest", {200, "{}"});
  auto moved = [](const std::string& to) { return HttpTestResponse{302, "", {{"Location", to}}}; };
  // The tag differs from the "v2.0.1" of offer_setup, so the result shows which answer was used.
  server_->set("/moved", {200, Json{{"tag_name", "moved"}, {"assets", {{{"name", "PawnIO_setup.exe"}, {"browser_download_url", download_url("v2.0.1/PawnIO_setup.exe")}}}}}.dump()});

  server_->set(release_path(), moved(server_->url("/moved")));
  EXPECT_EQ(install(), "moved");

  server_->set(release_path(), moved(plain.url("/latest")));
  auto to_http = install();
  ASSERT_FALSE(to_http);
  std::cerr << "DBG " << to_http.error() << "\n";
  // The plain server was never contacted: the redirect is refused before a request goes out over
  // http.
  EXPECT_EQ(plain.hits("/latest"), 0);

  // The release path leads to /r1 as redirect 1, and each /rN leads on to the next, so /r10 is
  // reached by redirect 10 and /r11 would need an eleventh. /r11 itself points to a valid answer,
  // so without the limit the installation would succeed.
  server_->set(release_path(), moved(server_->url("/r1")));
  for (int i = 1; i <= 10; ++i) server_->set("/r" + std::to_string(i), moved(server_->url("/r" + std::to_string(i + 1))));
  server_->set("/r11", moved(server_->url("/moved")));
  auto eleven = install();
  ASSERT_FALSE(eleven);
  std::cerr << "DBG " << eleven.error() << "\n";
  EXPECT_EQ(server_->hits("/r11"), 0);
}

TEST_F(PawnioInstallTest, TheServiceSeesTheUserAgent) {
  offer_setup(setup_program());
  ASSERT_TRUE(install());
  auto requests = server_->requests();
  // The query and a single download are the whole traffic, in that order, and both must carry the
  // header.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, release_path());
  EXPECT_EQ(requests[1].path, download_path("v2.0.1/PawnIO_setup.exe"));
  for (const auto& r : requests) EXPECT_EQ(r.headers.at("user-agent"), "Quorvant/0.6.54");
}

// ---- saving ----

TEST_F(PawnioInstallTest, SavingFailures) {
  offer_setup(setup_program());
  fs::path bin = fs::path(shell::app_data_dir()) / "bin";
  // A plain file under the folder's name makes it impossible to create the folder.
  write_text(bin, "a file where the folder belongs");
  auto no_bin = install();
  ASSERT_FALSE(no_bin);
  std::cerr << "DBG " << no_bin.error() << "\n";
  // The failure belongs to the folder, so the message must not have the opening used for a file
  // that was not saved.
  EXPECT_FALSE(no_bin.error().starts_with("Не сохранился")) << no_bin.error();

  fs::remove(bin);
  // The entry inside keeps the folder from being empty, so a file can neither be written nor
  // renamed into its place.
  write_text(bin / "PawnIO_setup.exe" / "inside", "a folder where the file belongs");
  auto no_file = install();
  ASSERT_FALSE(no_file);
  std::cerr << "DBG " << no_file.error() << "\n";
  EXPECT_TRUE(starts().empty());
}

// ---- signature ----

TEST_F(PawnioInstallTest, SignatureOutputs) {
  std::string pub = PUBLISHER;
  struct Case {
    std::string status, subject;
    bool passes;
  };
  // The subject is read as a list of attributes, and the whole O value has to equal the publisher.
  // A comma inside quotes does not separate, so CN="X, O=pawnio-pub" has no O at all. A doubled
  // quote stands for a quote character within the value, so in CN="X"", O=pawnio-pub" the quoted
  // text runs on to the last quote. The status is compared with its letter case.
  const Case cases[] = {
      {"Valid", "CN=X, O=" + pub + ", C=US", true},
      {"Valid", "O=" + pub, true},
      {"Valid", "CN=\"Signing, Inc\", O=" + pub, true},
      {"Valid", "CN=X, O=Other Org, C=US", false},
      {"Valid", "CN=X, O=" + pub + " Tools Ltd, C=US", false},
      {"Valid", "CN=O=" + pub, false},
      {"Valid", "CN=\"X, O=" + pub + "\", C=US", false},
      {"Valid", "CN=\"X\"\", O=" + pub + "\", C=US", false},
      {"Valid", "OU=" + pub, false},
      {"Valid", "", false},
      {"NotSigned", "CN=X, O=" + pub, false},
      {"HashMismatch", "CN=X, O=" + pub, false},
      {"valid", "CN=X, O=" + pub, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + "|" + c.subject);
    std::string exe = setup_program();
    offer_setup(exe);
    // Replaces the valid entry that offer_setup made for the same bytes.
    sign(exe, c.status, c.subject);
    // Drops the starts of earlier cases, so the counts below belong to this one.
    set_setup({{"setupStarts", Json::array()}});
    auto result = install();
    if (c.passes) {
      EXPECT_EQ(result, "v2.0.1");
      EXPECT_TRUE(saved());
      EXPECT_EQ(starts().size(), 1u);
    } else {
      EXPECT_EQ(result.error(), NOT_SIGNED);
      // The passing cases come first and leave a saved file, so its absence here also shows that a
      // refused run takes away an earlier copy.
      EXPECT_FALSE(saved());
      EXPECT_TRUE(starts().empty());
    }
  }
}

TEST_F(PawnioInstallTest, AnUnknownFileIsNotSigned) {
  std::string exe = setup_program();
  offer_setup(exe);
  // Empties the table after offer_setup filled it, so the query finds no entry for the file's
  // hash.
  write_text(machine() / "signatures.json", "{}");
  EXPECT_EQ(install().error(), NOT_SIGNED);
  EXPECT_FALSE(saved());
}

TEST_F(PawnioInstallTest, AFileSwappedAfterTheQueryIsRefusedAndNothingStarts) {
  std::string exe = setup_program();
  offer_setup(exe);
  // Status and subject would both pass, so the refusal can only come from the change made after
  // the query.
  sign(exe, "Valid", publisher_subject(), true);
  EXPECT_EQ(install().error(), NOT_SIGNED);
  EXPECT_FALSE(saved());
  EXPECT_TRUE(starts().empty());
}

TEST_F(PawnioInstallTest, DataDirectoryWithEachQuoteCharacter) {
  offer_setup(setup_program());
  // PowerShell takes all five characters as single quotes, so any of them left undoubled in the
  // path would end the quoted string early.
  for (const char* quote : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
    SCOPED_TRACE(quote);
    fs::path local = temp_.path() / (std::string("O") + quote + "Brien");
    quorvant::testing::ScopedEnv env("LOCALAPPDATA", local.c_str());
    // The folder has to be resolved again after LOCALAPPDATA changes, or the setup would be saved
    // under the previous one.
    shell::resolve_app_data_dir();
    set_setup({{"setupStarts", Json::array()}});
    EXPECT_EQ(install(), "v2.0.1");
    EXPECT_TRUE(fs::exists(local / "Quorvant" / "bin" / "PawnIO_setup.exe"));
    EXPECT_EQ(starts().size(), 1u);
  }
  // By now the last override of the variable is gone, so this returns to the fixture's own data
  // folder.
  shell::resolve_app_data_dir();
}

TEST_F(PawnioInstallTest, PowerShellThatCannotStartGivesTheSystemsTextAlone) {
  offer_setup(setup_program());
  set_machine_setting("missingTools", Json::array({"powershell.exe"}));
  auto result = install();
  ASSERT_FALSE(result);
  // System error 2 means that the file was not found. Without a verdict on the signature the setup
  // must not start.
  EXPECT_TRUE(result.error().ends_with("(os error 2)")) << result.error();
  EXPECT_TRUE(starts().empty());
}

// ---- setup ----

TEST_F(PawnioInstallTest, SetupExitCodesAndTheCompanionStop) {
  struct Case {
    std::int64_t code;
    std::expected<std::string, std::string> result;
  };
  // 3010 is the Windows code for success with a restart pending, so it counts as installed. Exit
  // codes are shown as signed 32-bit numbers: 0x80000001 is 2147483649, and less 4294967296 that
  // gives -2147483647.
  const Case cases[] = {
      {0, "v2.0.1"},
      {3010, "v2.0.1"},
      {1, std::unexpected("Установщик PawnIO закрылся с кодом 1")},
      {0x80000001LL, std::unexpected("Установщик PawnIO закрылся с кодом -2147483647")},
  };
  offer_setup(setup_program());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    set_setup({{"setupExitCode", c.code}, {"setupStarts", Json::array()}});
    // The companion has to be running beforehand, or there would be nothing to ask to quit.
    start_companion();
    EXPECT_EQ(install(), c.result);
    Json runs = starts();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["window"], true);
    // The command line is the saved path alone, with no arguments.
    EXPECT_EQ(runs[0]["commandLine"], saved_setup());
    auto log = companion_requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["request"], "quit");
    // The quit request must come later than the setup's start, so a setup that fails to start
    // leaves the companion running.
    EXPECT_GT(log.back()["at"].get<std::int64_t>(), runs[0]["at"].get<std::int64_t>());
    // The saved file stays whatever code the setup returned.
    EXPECT_TRUE(saved());
  }
}

TEST_F(PawnioInstallTest, ASetupThatCannotStart) {
  std::string not_a_program = "plain text, no program of any kind\n";
  // offer_setup signs this text as valid, so it passes the signature check and fails only when it
  // is launched.
  offer_setup(not_a_program);
  start_companion();
  auto result = install();
  ASSERT_FALSE(result);
  std::cerr << "DBG " << result.error() << "\n";
  EXPECT_NE(companion_requests().back()["request"], "quit");
}

TEST_F(PawnioInstallTest, ASecondRunDuringTheFirstIsRefused) {
  offer_setup(setup_program());
  set_setup({{"setupHold", true}});
  auto first = std::async(std::launch::async, [&] { return install(); });
  // Waits until the first run is inside the held setup; otherwise the second call could get in
  // ahead of it.
  ASSERT_TRUE(eventually([&] { return !starts().empty(); }, "the first setup's start"));
  EXPECT_EQ(install().error(), "установка PawnIO уже идёт");
  // Has to come before first.get(), which would otherwise wait for a setup that is still held.
  set_setup({{"setupHold", false}});
  EXPECT_EQ(first.get(), "v2.0.1");
  // The refusal ends with the first run, and a later installation works again.
  EXPECT_EQ(install(), "v2.0.1");
}

// ---- end to end ----

TEST_F(PawnioInstallTest, TheCompanionFindsTheDriverOnceInstalled) {
  // SetUp's scenario fixes "pawnio" to false. With it gone and an empty sysfs tree in use, only
  // the installation can turn the answer to true.
  fs::remove(machine() / "hw" / "scenario.json");
  use_sysfs(temp_.path() / "empty-sys");
  offer_setup(setup_program());
  EXPECT_EQ(fans_info_body()["pawnio"], false);
  EXPECT_EQ(install(), "v2.0.1");
  EXPECT_EQ(fans_info_body()["pawnio"], true);
}

// ---- pieces ----

TEST(PawnioSignatureQuery, IsTheFixedScriptWithTheQuotedPath) {
  EXPECT_EQ(signature_query_script("C:\\Users\\O'Brien\u2019s\\bin\\PawnIO_setup.exe"),
            "$s = Get-AuthenticodeSignature -LiteralPath 'C:\\Users\\O''Brien\u2019\u2019s\\bin\\PawnIO_setup.exe'; "
            "\"$($s.Status)|$($s.SignerCertificate.Subject)\"");
}

TEST(PawnioSignatureQuery, AnEmptyPublisherNeverPasses) {
  // An empty O value would equal an empty publisher in a plain comparison, so that case is refused
  // outright, with the value bare or in quotes.
  EXPECT_FALSE(signature_from("Valid|CN=X, O=", ""));
  EXPECT_FALSE(signature_from("Valid|O=\"\"", ""));
}

}  // namespace
}  // namespace quorvant::hardware

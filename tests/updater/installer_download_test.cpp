/*
 * Drives the update_download job against a test server that offers a manifest and an installer for
 * a channel. The job works from the result of the last update check, fetches the file into the
 * Update folder, compares its size, digest and version details with what the manifest promised,
 * and only then makes it the prepared installer. Each refusal is recognised by the job's last
 * event and, where files matter, by an empty Update folder. Offering an installer through the
 * fixture also leaves a check result behind; a test that publishes its own manifest has to call
 * check_update itself before downloading.
 */
#include "updater/installer_download.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "platform/fs.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "updater/update_check.h"
#include "updater/update_jobs.h"
#include "updater/update_server.h"
#include "update_fixture.h"

namespace quorvant::updater {
namespace {

using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::HttpTestResponse;

Json download_event(std::uint64_t done, std::uint64_t total) {
  return Json{{"phase", "download"}, {"done", done}, {"total", total}};
}
Json ready(const std::string& version) { return Json{{"phase", "ready"}, {"version", version}}; }
Json error(const std::string& msg) { return Json{{"phase", "error"}, {"msg", msg}}; }

class DownloadTest : public testing::UpdateTest {
 protected:
  // The command only starts the job, so its reply says nothing about the download; the outcome is
  // in the last of the returned events.
  std::vector<Json> download(const std::string& channel = "stable") {
    auto started = shell::invoke_command("update_download", Json{{"channel", channel}});
    EXPECT_TRUE(started) << started.error();
    return events_.until_job_ends();
  }
  std::string update_file(const std::string& name) { return shell::data_file_path("Update") + "/" + name; }
  std::vector<std::string> update_folder() {
    std::vector<std::string> names;
    // A folder that cannot be listed counts as empty, so a check for no files also holds if the
    // folder was never made.
    for (const auto& e : platform::list_directory(shell::data_file_path("Update")).value_or(std::vector<platform::DirEntry>{}))
      names.push_back(e.name);
    return names;
  }
  // Serves `body` in place of the offered installer of `version`.
  void serve_instead(const std::string& version, HttpTestResponse response) {
    // Only the served file changes. The manifest keeps the promised size and digest, which is how
    // the tests create a mismatch.
    server_.set("/files/Quorvant-" + version + "-Setup.exe", std::move(response));
  }

  EventRecorder events_;
};

TEST_F(DownloadTest, DownloadsVerifiesAndPreparesTheInstaller) {
  std::string bytes = offer_installer("stable", "0.7.0", 1000000);
  auto events = download();
  // Progress comes every 262144 bytes and at the end: three full steps reach 786432, and the
  // remaining 213568 bytes bring the last report to 1000000.
  EXPECT_EQ(events, (std::vector<Json>{download_event(262144, 1000000), download_event(524288, 1000000),
                                       download_event(786432, 1000000), download_event(1000000, 1000000),
                                       ready("0.7.0")}));
  // The exact list also proves that the partial file is gone.
  EXPECT_EQ(update_folder(), std::vector<std::string>{"Quorvant-0.7.0-Setup.exe"});
  EXPECT_EQ(platform::read_file(update_file("Quorvant-0.7.0-Setup.exe")).value_or(""), bytes);
  ASSERT_TRUE(prepared_installer());
  EXPECT_EQ(prepared_installer()->path, update_file("Quorvant-0.7.0-Setup.exe"));
  EXPECT_EQ(prepared_installer()->version, "0.7.0");
  EXPECT_EQ(server_.requests().back().headers.at("user-agent"), "Quorvant/0.6.54");
}

TEST_F(DownloadTest, ReportsEvery256KiBAndTheEnd) {
  // The size is exactly one step, so the step and the end coincide and must give one report, not
  // two.
  offer_installer("beta", "0.8.0", 262144);
  EXPECT_EQ(download("beta"), (std::vector<Json>{download_event(262144, 262144), ready("0.8.0")}));
}

TEST_F(DownloadTest, AnUpperCaseDigestAndAFourPartVersionMatch) {
  std::string bytes = offer_installer("stable", "1.2.0.0", 5000);
  Json m = manifest("stable", "1.2");
  m["setup"] = Json{{"url", server_.url("/files/Quorvant-1.2.0.0-Setup.exe")},
                    {"sha256", core::sha256_hex(bytes)},
                    {"size", bytes.size()}};
  for (char& c : m["setup"]["sha256"].get_ref<std::string&>()) c = static_cast<char>(std::toupper(c));
  publish("stable", m);
  // The download goes by the last check, so the manifest published here counts only after a new
  // one.
  ASSERT_TRUE(check_update("stable", true));
  EXPECT_EQ(download().back(), ready("1.2"));
  // The file on disk takes its name from the manifest's version, not from the URL.
  EXPECT_TRUE(platform::is_regular_file(update_file("Quorvant-1.2-Setup.exe")));
}

TEST_F(DownloadTest, RefusesFilesThatAreNotWhatWasPromised) {
  std::string bytes = offer_installer("stable", "0.7.0", 300000);
  // The manifest promises 300000 bytes. One byte or a million more is too much, and 299999 is too
  // short. The last row has the right length with its final byte replaced, so only the digest can
  // reveal it.
  struct Case {
    std::string served;
    std::string message;
  } cases[] = {
      {bytes + "x", "Файл на сайте больше, чем обещано"},
      {bytes + std::string(1000000, 'x'), "Файл на сайте больше, чем обещано"},
      {bytes.substr(0, bytes.size() - 1), "Установщик скачался не полностью"},
      {bytes.substr(0, bytes.size() - 1) + "!", "Контрольная сумма не сошлась: файл повреждён или подменён"},
  };
  for (const auto& c : cases) {
    // A recorder made for each round holds only that round's events, so an earlier job's end
    // cannot be taken for this one's.
    EventRecorder fresh;
    HttpTestResponse response;
    response.body = c.served;
    serve_instead("0.7.0", response);
    ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
    EXPECT_EQ(fresh.until_job_ends().back(), error(c.message)) << c.served.size();
    EXPECT_EQ(update_folder(), std::vector<std::string>{}) << c.message;  // no partial or final file left
  }
  EXPECT_FALSE(prepared_installer());
}

TEST_F(DownloadTest, RefusesAnInstallerOfAnotherVersionOrProduct) {
  struct Case {
    std::string product;
    std::string file_version;
  } cases[] = {{"Quorvant", "0.7.1"}, {"Other", "0.7.0"}, {"", "0.7.0"}};
  for (const auto& c : cases) {
    EventRecorder fresh;
    // The manifest is made for these very bytes, so size and digest agree and only the product or
    // version inside the file can cause the refusal.
    offer_bytes("stable", "0.7.0", installer_bytes(c.product, c.file_version, 3000));
    ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
    EXPECT_EQ(fresh.until_job_ends().back(), error("Скачанный файл — не установщик этой версии Quorvant"));
    EXPECT_EQ(update_folder(), std::vector<std::string>{});
  }
  EventRecorder fresh;
  offer_bytes("stable", "0.7.0", std::string(3000, 'x'));  // no version resource at all
  ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
  EXPECT_EQ(fresh.until_job_ends().back(), error("Скачанный файл — не установщик этой версии Quorvant"));
}

TEST_F(DownloadTest, RefusesWhatTheManifestDoesNotAllow) {
  EXPECT_EQ(download(), (std::vector<Json>{error("Сначала проверь обновления")}));  // no check yet

  // The first three rows lack something a download needs: a size above zero, a digest of 64
  // characters (63 here) and a URL. The fourth is complete but uses plain http, and the fifth
  // passes every check on the manifest and fails only when the server has no such file.
  struct Case {
    Json setup;
    std::string version;
    std::string message;
  } cases[] = {
      {Json{{"url", server_.url("/f.exe")}, {"sha256", std::string(64, 'a')}, {"size", 0}}, "0.7.0",
       "В файле обновлений нет установщика"},
      {Json{{"url", server_.url("/f.exe")}, {"sha256", std::string(63, 'a')}, {"size", 10}}, "0.7.0",
       "В файле обновлений нет установщика"},
      {Json{{"sha256", std::string(64, 'a')}, {"size", 10}}, "0.7.0", "В файле обновлений нет установщика"},
      {Json{{"url", "http://quorvant.app/f.exe"}, {"sha256", std::string(64, 'a')}, {"size", 10}}, "0.7.0",
       "Установщик можно скачать только по https"},
      {Json{{"url", server_.url("/missing.exe")}, {"sha256", std::string(64, 'a')}, {"size", 10}}, "0.7.0",
       "На сайте нет такого файла обновлений"},
  };
  for (const auto& c : cases) {
    EventRecorder fresh;
    Json m = manifest("stable", c.version);
    m["setup"] = c.setup;
    publish("stable", m);
    // The check itself succeeds even though the installer entry cannot be used; the refusal is
    // left to the download.
    ASSERT_TRUE(check_update("stable", true));
    ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
    // The whole list is compared, so no progress may be reported before the error.
    EXPECT_EQ(fresh.until_job_ends(), (std::vector<Json>{error(c.message)})) << c.setup;
  }
  // A cache of the other channel does not count, however old the check.
  EventRecorder fresh;
  ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "beta"}}));
  EXPECT_EQ(fresh.until_job_ends(), (std::vector<Json>{error("Сначала проверь обновления")}));
}

// An old release, however well signed, is not prepared over a newer program by the desktop job:
// it is refused before anything is fetched. The download itself (the command line's) takes it.
TEST_F(DownloadTest, TheDesktopJobRefusesAReleaseThatIsNotNewer) {
  // One version equals the installed 0.6.54 and one is older. 0.6.9 would sort after 0.6.54 as
  // text, but by number 9 is less than 54.
  for (const std::string version : {"0.6.54", "0.6.9"}) {
    SCOPED_TRACE(version);
    EventRecorder fresh;
    offer_installer("stable", version, 4096);
    ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
    EXPECT_EQ(fresh.until_job_ends(),
              (std::vector<Json>{error("Версия " + version + " не новее установленной 0.6.54")}));
    // No hit on the file shows that the refusal came before the transfer.
    EXPECT_EQ(server_.hits("/files/Quorvant-" + version + "-Setup.exe"), 0);
    EXPECT_FALSE(prepared_installer());

    // The same release is accepted when the function is called without the job, so the comparison
    // with the installed version belongs to the job.
    auto downloaded = download_installer("stable", [](std::uint64_t, std::uint64_t) {});
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->version, version);
    EXPECT_EQ(downloaded->path, update_file("Quorvant-" + version + "-Setup.exe"));
  }
}

TEST_F(DownloadTest, ANewJobDiscardsThePreviousInstaller) {
  offer_installer("stable", "0.7.0", 2000);
  ASSERT_EQ(download().back(), ready("0.7.0"));
  EventRecorder fresh;
  offer_installer("stable", "0.7.1", 2000);
  ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
  ASSERT_EQ(fresh.until_job_ends().back(), ready("0.7.1"));
  // Two installers must not pile up: the file of 0.7.0 is gone although its job had succeeded.
  EXPECT_EQ(update_folder(), std::vector<std::string>{"Quorvant-0.7.1-Setup.exe"});
}

TEST(InstallerFileNameTest, ReplacesCharactersWindowsForbids) {
  EXPECT_EQ(installer_file_name("0.7.0"), "Quorvant-0.7.0-Setup.exe");
  // Each of the nine characters between the digits becomes one underscore; the last is a backslash
  // followed by the digit 0, not a null character.
  EXPECT_EQ(installer_file_name("1/2:3*4?5\"6<7>8|9\\0"), "Quorvant-1_2_3_4_5_6_7_8_9_0-Setup.exe");
  // The partial file lies beside the final one, with .part in place of .exe.
  EXPECT_EQ(partial_file_of("C:\\x\\Quorvant-1-Setup.exe"), "C:\\x\\Quorvant-1-Setup.part");
}

class UpdatesDirTest : public testing::MachineTest {};

TEST_F(UpdatesDirTest, EmptiesTheFolderOfFilesOnly) {
  std::string dir = shell::data_file_path("Update");
  write_text(std::filesystem::path(dir) / "old.exe", "x");
  write_text(std::filesystem::path(dir) / "old.part", "x");
  write_text(std::filesystem::path(dir) / "keep" / "inner.txt", "x");
  // The call both returns the path and empties the folder, so the files have to be written before
  // it. Subfolders stay.
  EXPECT_EQ(updates_dir().value_or(""), dir);
  auto entries = platform::list_directory(dir);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].name, "keep");
}

TEST_F(DownloadTest, EndsAStalledBody) {
  // Set before the job starts; otherwise the test would have to sit through the program's normal
  // timeout.
  set_update_agent_overrides({.stall_timeout = 300ms});
  std::string bytes = offer_installer("stable", "0.7.0", 300000);
  HttpTestResponse stalled;
  stalled.body = bytes;
  // The server sends 70000 of 300000 bytes and then goes quiet with the connection open, so only
  // the timeout can end the job.
  stalled.stall_after = 70000;
  serve_instead("0.7.0", stalled);
  auto events = download();
  EXPECT_EQ(events.back(), error("Сайт обновлений не ответил вовремя"));
  EXPECT_EQ(update_folder(), std::vector<std::string>{});
}

TEST_F(DownloadTest, OneJobAtATime) {
  offer_installer("stable", "0.7.0", 5000);
  HttpTestResponse silent;
  // An unanswered request keeps the first job running for as long as the test wants, so the two
  // refusals below do not depend on timing.
  silent.never_answer = true;
  serve_instead("0.7.0", silent);
  std::string other = (temp_.path() / "setup.exe").string();
  write_text(other, installer_bytes("Quorvant", "0.7.5", 100));
  ASSERT_TRUE(shell::invoke_command("update_download", Json{{"channel", "stable"}}));
  // The download waits for an answer until the server lets it go.
  EXPECT_EQ(shell::invoke_command("update_download", Json{{"channel", "stable"}}).error(), UPDATE_JOB_BUSY);
  // Downloading and preparing from a file share one slot, so either kind of job shuts out the
  // other.
  EXPECT_EQ(shell::invoke_command("update_prepare", Json{{"path", other}}).error(), UPDATE_JOB_BUSY);
  server_.close_held();
  auto download = events_.until_job_ends();
  ASSERT_FALSE(download.empty());
  EXPECT_EQ(download.back()["phase"], "error");
  EXPECT_TRUE(download.back().value("msg", "").starts_with("Нет связи с сайтом обновлений: ")) << download.back();
  // The slot is free again once the job has ended.
  EventRecorder copy;
  // Nothing waits between the first job's last event and this call, so the slot has to be free by
  // the time that event is seen.
  ASSERT_TRUE(shell::invoke_command("update_prepare", Json{{"path", other}}));
  EXPECT_EQ(copy.until_job_ends().back(), ready("0.7.5"));
}

}  // namespace
}  // namespace quorvant::updater

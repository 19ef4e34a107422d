// The driver module's long actions end to end: the shipped Gpu-Driver.ps1 started by driver_start,
// its stand-in downloading from a loopback server, preparing, installing, cleaning (now, as a
// dry run, or across a recorded restart) and exporting on the stand-in machine.
#include <gtest/gtest.h>

#include <mutex>

#include "deploy/commands.h"
#include "deploy_fixture.h"
#include "gpu_driver.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/winsim/machine_document.h"
#include "shell/command.h"
#include "stored_zip.h"
#include "support/http_test_server.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;
using fixture::DeployTest;

// The version in the package manifest. The installation tests look for it on the adapter, so it
// must differ from the one the fresh machine starts with.
constexpr std::string_view NEW_VERSION = "32.0.15.7000";

// A vendor's package as Prepare and Install read it.
std::string package(std::string publisher = "NVIDIA Corporation", bool is_signed = true) {
  // The two parameters go straight into the manifest, so a test can spoil the publisher or the
  // signature alone. Only display is marked as required, which the preparation test relies on.
  Json manifest{{"vendor", "nvidia"},
                {"version", NEW_VERSION},
                {"date", "2025-01-10"},
                {"publisher", publisher},
                {"signed", is_signed},
                {"restart", true},
                {"infs", Json::array({"nv_dispi.inf"})},
                {"components", Json::array({Json{{"id", "display"}, {"name", "Display"}, {"required", true}},
                                            Json{{"id", "hdmi"}, {"name", "HD Audio"}, {"required", false}},
                                            Json{{"id", "physx"}, {"name", "PhysX"}, {"required", false}}})}};
  tools::StoredZipWriter zip;
  zip.add("manifest.json", manifest.dump());
  for (std::string id : {"display", "hdmi", "physx"}) zip.add("components/" + id + "/" + id + ".inf", "; " + id);
  // Two mebibytes of payload give the download a size worth reporting: totalMb is expected to be
  // 2, and the cancelled download stalls at half of this.
  zip.add("components/display/payload.bin", std::string(2 << 20, 'x'));
  return zip.finish();
}

class DriverJobsTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    // SetUp runs before each test, but the commands are registered once for the whole process.
    static std::once_flag once;
    std::call_once(once, register_deploy_commands);
    world([](Json& w) { w["paceMs"] = 0; });
  }
  // Changes the stand-in's driver world (drivers.json over the fresh machine's).
  static void world(const std::function<void(Json&)>& change) { winsim::gpu::update_world(change); }
  // A failed query is recorded without stopping the test, and an empty object stands in for the
  // answer.
  static Json detect() {
    auto info = shell::invoke_command("driver_info", {{"action", "Detect"}, {"vendor", ""}, {"branch", ""}, {"gpu", ""}});
    EXPECT_TRUE(info) << info.error();
    return info.value_or(Json::object());
  }
  // Gives a null value when no package has that inf name, so a test can check removal by comparing
  // with nullptr.
  static Json package_named(const Json& info, std::string_view inf) {
    for (const auto& p : info["packages"])
      if (p["inf"] == inf) return p;
    return nullptr;
  }
  // Runs a driver job to its end; its events, which end with exactly one done or fail.
  std::vector<Json> job(Json args) {
    size_t before = events.payloads("driver-event").size();
    // The command takes the script's arguments nested under one "args" key. Its null reply only
    // confirms the start; progress and failure arrive as events.
    auto started = shell::invoke_command("driver_start", {{"args", args}});
    EXPECT_EQ(started, Json(nullptr)) << (started ? "" : started.error());
    finish(JobKind::driver);
    auto all = events.payloads("driver-event");
    std::vector<Json> mine(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(std::count_if(mine.begin(), mine.end(), [](const Json& e) { return e["kind"] == "done" || e["kind"] == "fail"; }), 1)
        << Json(mine).dump();
    return mine;
  }
  // Keeps the order in which the events were emitted, so an index or back() on the result still
  // refers to time.
  static std::vector<Json> of_kind(const std::vector<Json>& events, std::string_view kind) {
    std::vector<Json> out;
    for (const auto& e : events)
      if (e["kind"] == kind) out.push_back(e);
    return out;
  }
  std::string prepared(const std::vector<std::string>& components) {
    // Writes a fresh package and runs Prepare on it, so that a test can begin at the installation.
    // An empty component list asks for nothing beyond what the package requires.
    write_text(local_app_data() / "nv.zip", package());
    auto events = job({{"action", "Prepare"}, {"vendor", "nvidia"}, {"package", file("nv.zip")}, {"dir", file("prepared")},
                       {"components", components}});
    EXPECT_EQ(events.back()["kind"], "done") << Json(events).dump();
    return file("prepared");
  }
};

TEST_F(DriverJobsTest, DownloadPrepareAndInstallBringTheNewDriver) {
  quorvant::testing::HttpTestServer server;
  server.set("/nv.zip", {.body = package()});
  // The server's address is known only once it runs, so the catalogue entry is pointed at it here.
  // The address then takes the full path: Latest reports it, and Download is given what Latest
  // reported.
  world([&](Json& w) { w["catalogue"][0]["url"] = server.url("/nv.zip"); });
  auto latest = shell::invoke_command("driver_info", {{"action", "Latest"}, {"vendor", "nvidia"}, {"branch", "grd"},
                                                      {"gpu", "NVIDIA GeForce RTX 3060"}});
  ASSERT_TRUE(latest) << latest.error();

  auto download = job({{"action", "Download"}, {"url", (*latest)["url"]}, {"out", file("nv.zip")}});
  auto progress = of_kind(download, "progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back()["pct"], 100);
  EXPECT_EQ(progress.back()["totalMb"], 2);
  // Percentages must rise strictly, so a repeated value fails as well as a falling one.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i]["pct"], progress[i - 1]["pct"]);
  // The whole event is compared, which fixes its shape: fields that mean nothing for "done" are
  // still present, as zero or null. The text is the path of the finished file.
  EXPECT_EQ(download.back(), (Json{{"kind", "done"}, {"text", file("nv.zip")}, {"step", 0}, {"total", 0}, {"pct", 0},
                                   {"doneMb", 0}, {"totalMb", 0}, {"data", nullptr}}));
  EXPECT_EQ(read_text(local_app_data() / "nv.zip"), package());
  // The partial file must be gone once the download is complete.
  EXPECT_FALSE(platform::path_exists(file("nv.zip.part")));

  // The request names hdmi and shield. The package has no shield, which brings a warning and not a
  // failure; display is kept unasked because it is required; physx is in the package but was not
  // asked for, so its folder is removed.
  auto prepare = job({{"action", "Prepare"}, {"vendor", "nvidia"}, {"package", file("nv.zip")}, {"dir", file("prepared")},
                      {"components", {"hdmi", "shield"}}});
  auto steps = of_kind(prepare, "step");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[2]["step"], 3);
  EXPECT_EQ(steps[2]["total"], 3);
  EXPECT_EQ(of_kind(prepare, "warn").at(0)["text"], "Компонента shield в пакете нет");
  Json info = of_kind(prepare, "info").at(0)["data"];
  EXPECT_EQ(info["components"], Json({"display", "hdmi"}));
  EXPECT_EQ(info["removed"], Json({"physx"}));
  EXPECT_FALSE(platform::path_exists(file("prepared") + "/components/physx"));

  auto install = job({{"action", "Install"}, {"dir", file("prepared")}, {"cleanInstall", true}});
  // A restart is announced once, as an event before the final "done", and the machine's state
  // shows it as pending below.
  EXPECT_EQ(of_kind(install, "reboot").size(), 1u);
  EXPECT_EQ(install.back()["kind"], "done");
  Json after = detect();
  EXPECT_EQ(after["adapters"][0]["version"], NEW_VERSION);
  EXPECT_EQ(after["adapters"][1]["version"], "31.0.101.4502") << "the Intel adapter keeps its driver";
  EXPECT_EQ(package_named(after, "nv_dispi.inf")["version"], NEW_VERSION);
  // The two packages left are the new NVIDIA one and the one of the Intel adapter.
  EXPECT_EQ(after["packages"].size(), 2u) << "the clean install replaced the old NVIDIA package";
  EXPECT_EQ(after["state"]["pendingRestart"], true);
}

TEST_F(DriverJobsTest, RefusalsEndWithTheScriptsFailLine) {
  quorvant::testing::HttpTestServer server;
  server.set("/gone.zip", {.status = 404});
  // Each package breaks one rule only: this one has the right publisher but no valid signature,
  // the next is signed but by someone else. The expected texts therefore show which check refused
  // it.
  write_text(local_app_data() / "unsigned.zip", package("NVIDIA Corporation", false));
  write_text(local_app_data() / "foreign.zip", package("Someone Else Ltd"));
  struct Case {
    Json args;
    std::string text;
  };
  // The first two addresses are refused for their scheme, before anything is fetched. The loopback
  // address passes that check and reaches the server, whose 404 becomes the text. The remaining
  // cases fail on the package, on a folder that was never prepared and on a missing vendor.
  const std::vector<Case> cases = {
      {Json{{"action", "Download"}, {"url", "http://example.com/nv.zip"}, {"out", file("a.zip")}},
       "Пакет скачивается только по https: http://example.com/nv.zip"},
      {Json{{"action", "Download"}, {"url", "file:///etc/passwd"}, {"out", file("a.zip")}}, "Пакет скачивается только по https: file:///etc/passwd"},
      {Json{{"action", "Download"}, {"url", server.url("/gone.zip")}, {"out", file("a.zip")}}, "Пакет не скачан: сервер ответил 404"},
      {Json{{"action", "Prepare"}, {"vendor", "nvidia"}, {"package", file("unsigned.zip")}, {"dir", file("p")}},
       "Подпись пакета недействительна"},
      {Json{{"action", "Prepare"}, {"vendor", "nvidia"}, {"package", file("foreign.zip")}, {"dir", file("p")}},
       "Пакет подписан не производителем nvidia: Someone Else Ltd"},
      {Json{{"action", "Install"}, {"dir", file("nothing")}}, "Папка не подготовлена: " + file("nothing")},
      {Json{{"action", "Clean"}}, "Не указан производитель видеокарты"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto events = job(c.args);
    EXPECT_EQ(events.back()["kind"], "fail");
    EXPECT_EQ(events.back()["text"], c.text);
  }
  // The cases share one output path and one folder, and neither may exist after the refusals.
  EXPECT_FALSE(platform::path_exists(file("a.zip")));
  EXPECT_FALSE(platform::path_exists(file("p")));
}

TEST_F(DriverJobsTest, DryRunListsWhatCleanRemovesAndChangesNothing) {
  // Adds an installed program the way Windows lists it: a key under Uninstall with a display name
  // and a publisher. An ASSERT in a lambda leaves only the lambda, so the test itself would go on.
  auto uninstall = [](std::string key, std::string name) {
    auto k = platform::reg_create(platform::RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + key);
    ASSERT_TRUE(k);
    ASSERT_TRUE(k->set_value("DisplayName", platform::reg_sz(name)));
    ASSERT_TRUE(k->set_value("Publisher", platform::reg_sz("NVIDIA Corporation")));
  };
  uninstall("NvApp", "NVIDIA App");
  uninstall("NvPhysX", "NVIDIA PhysX System Software");
  uninstall("NvBroadcast", "NVIDIA Broadcast");
  // Taken after the programs are registered, so the comparison after the dry run covers them too.
  Json before = detect();
  auto dry = job({{"action", "Clean"}, {"vendor", "nvidia"}, {"dryRun", true}, {"keepPhysx", true}, {"shaderCache", true}});
  std::vector<std::string> names;
  for (const auto& item : of_kind(dry, "item")) names.push_back(item["data"]["name"]);
  // PhysX is missing because keepPhysx is set, and Broadcast because removeBroadcast is not. That
  // leaves the driver package, the NVIDIA App and the shader cache that was asked for.
  EXPECT_EQ(names, (std::vector<std::string>{"oem12.inf", "NVIDIA App", "Кэш шейдеров"}));
  EXPECT_EQ(of_kind(dry, "item")[0]["data"]["phase"], "plan");
  EXPECT_EQ(detect(), before);

  auto real = job({{"action", "Clean"}, {"vendor", "nvidia"}, {"removeBroadcast", true}, {"reboot", true}});
  // This run keeps neither PhysX nor Broadcast but does not ask for the shader cache: one package
  // and three programs make four items.
  EXPECT_EQ(of_kind(real, "item").size(), 4u);
  EXPECT_EQ(of_kind(real, "reboot").size(), 1u);
  Json after = detect();
  // The package is found by its inf name, and a null answer means it has left the store.
  EXPECT_EQ(package_named(after, "nv_dispi.inf"), nullptr);
  for (const auto& app : after["apps"]) EXPECT_NE(app["vendor"], "nvidia") << app.dump();
  // An adapter without a driver is still listed, with an empty version.
  EXPECT_EQ(after["adapters"][0]["version"], "");
}

TEST_F(DriverJobsTest, SafeModeCleanResumesAfterTheRestartAndInstallsThePreparedPackage) {
  std::string dir = prepared({});
  // With safeMode the job only records the work and asks for a restart. Its "done" therefore means
  // that the cleaning is scheduled, as the checks up to the restart show.
  auto clean = job({{"action", "Clean"}, {"vendor", "nvidia"}, {"safeMode", true}, {"thenInstall", dir}, {"blockWu", true}});
  EXPECT_EQ(of_kind(clean, "reboot").size(), 1u);
  EXPECT_EQ(clean.back()["kind"], "done");
  Json state = detect()["state"];
  // The resume record must carry the vendor and the prepared folder, since the work after the
  // restart has only the recorded state to go by.
  EXPECT_EQ(state["resume"]["vendor"], "nvidia");
  EXPECT_EQ(state["resume"]["thenInstall"], dir);
  EXPECT_EQ(state["safeMode"], true);
  EXPECT_EQ(package_named(detect(), "nv_dispi.inf")["version"], "31.0.15.5222") << "nothing removed before the restart";

  // Stands for the reboot: the recorded cleaning and then the installation are carried out here,
  // with no command from the test.
  winsim::perform_recorded_restart();
  Json after = detect();
  // The whole state is compared: the resume record and safe mode are cleared, so the work would
  // not run again at another restart. The update block stays until Unblock lifts it below.
  EXPECT_EQ(after["state"], (Json{{"pendingRestart", false}, {"safeMode", false}, {"resume", nullptr}, {"updateBlock", true}}));
  EXPECT_EQ(after["adapters"][0]["version"], NEW_VERSION);
  EXPECT_EQ(package_named(after, "nv_dispi.inf")["published"], "oem8.inf") << "the old package is gone, the new one published";

  auto unblock = job({{"action", "Unblock"}});
  EXPECT_EQ(detect()["state"]["updateBlock"], false);
}

TEST_F(DriverJobsTest, ExportCopiesThePackagesAndSkipGpuLeavesTheDisplayClassOut) {
  world([](Json& w) {
    // A network driver joins the two packages of the fresh machine, which gives skipGpu something
    // to keep.
    w["store"].push_back({{"published", "oem3.inf"}, {"inf", "rtwlane.inf"}, {"provider", "Realtek"}, {"class", "Net"},
                          {"version", "2024.0.10.1"}, {"date", "2024-05-02"}, {"publisher", "Realtek Semiconductor Corp."}});
  });
  auto skip = job({{"action", "Export"}, {"out", file("export")}, {"skipGpu", true}});
  // One exported and two skipped account for the three packages in the store.
  EXPECT_EQ(of_kind(skip, "info").at(0)["data"], (Json{{"exported", 1}, {"skipped", 2}, {"folder", file("export")}}));
  EXPECT_EQ(skip.back()["text"], file("export"));
  // Folders are named after the published name without its extension, so oem3.inf goes to oem3 and
  // keeps its original inf name inside.
  EXPECT_TRUE(platform::path_exists(file("export") + "/oem3/rtwlane.inf"));
  EXPECT_FALSE(platform::path_exists(file("export") + "/oem12"));

  auto all = job({{"action", "Export"}, {"out", file("all")}});
  EXPECT_EQ(of_kind(all, "info").at(0)["data"]["exported"], 3);
}

TEST_F(DriverJobsTest, ACancelledDownloadEndsInterruptedWithoutDone) {
  quorvant::testing::HttpTestServer server;
  // The server stops after one mebibyte of a package of more than two, so the download cannot
  // finish before it is cancelled.
  server.set("/slow.zip", {.body = package(), .stall_after = 1 << 20});
  Json args{{"action", "Download"}, {"url", server.url("/slow.zip")}, {"out", file("slow.zip")}};
  // Started directly and not through job(), which would wait for an end that comes only after the
  // cancel below.
  ASSERT_EQ(shell::invoke_command("driver_start", {{"args", args}}), Json(nullptr));
  ASSERT_TRUE(events.wait_for("driver-event", 2, 60s));  // the step, then the first progress
  EXPECT_EQ(shell::invoke_command("driver_cancel", Json::object()), Json(nullptr));
  finish(JobKind::driver);
  // The held connection is released only after the job has ended, so the end is due to the cancel
  // and not to the server closing.
  server.close_held();
  auto all = events.payloads("driver-event");
  EXPECT_EQ(of_kind(all, "done").size(), 0u);
  // A cancelled job still closes its events with one final "fail", so a listener is not left
  // waiting.
  EXPECT_EQ(all.back()["kind"], "fail");
  EXPECT_EQ(all.back()["text"], "Прервано");
  // An interrupted download must not leave a file under the final name, where it could be taken
  // for a complete package.
  EXPECT_FALSE(platform::path_exists(file("slow.zip")));
}

}  // namespace
}  // namespace quorvant::deploy

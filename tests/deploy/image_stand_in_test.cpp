// The image builder end to end on the default machine: the shipped Build-Image.ps1 started by
// image_build, its stand-in building a medium the ISO download fetched, the result listed, read
// and written to the stick, and the stand-in's refusals.
#include <gtest/gtest.h>

#include <mutex>

#include "core/sha256.h"
#include "deploy/commands.h"
#include "deploy/scripts.h"
#include "deploy_fixture.h"
#include "engine_params.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/command.h"
#include "shell/data_dir.h"
#include "shell/data_root.h"
#include "windows_media.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;
using fixture::DeployTest;
namespace fs = std::filesystem;

// Holds Cyrillic letters, a space and single quotes, so wrong quoting or encoding on the way to
// the script would change its hash, and the text is distinctive enough to be searched for in logs
// and files.
constexpr std::string_view PASSWORD = "Пароль-7 с 'кавычкой'";

class ImageStandInTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    static std::once_flag once;
    std::call_once(once, register_deploy_commands);
    write_text(machine() / "image-builder.json", R"({"paceMs":0})");
    // The work folder's drive has room whatever the host has.
    set_machine_setting("drives", {{"C", {{"type", "fixed"}, {"freeBytes", 25000000000ULL}}}, {"E", {{"type", "removable"}}}});
  }
  // A Windows medium as the ISO download brings it.
  std::string downloaded(const std::string& version) {
    // Goes through the real iso_download command and returns once that job has ended, so the path
    // handed back can be used as a build's source at once.
    auto got = job(JobKind::iso, "iso_download", {{"version", version}, {"lang", "Russian"}, {"out", file("win" + version + ".iso")}});
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(got.back()["kind"], "done") << got.back().dump();
    return file("win" + version + ".iso");
  }
};

TEST_F(ImageStandInTest, ABuiltMediumHoldsWhatWasAskedAndGoesOnToTheStick) {
  write_text(machine() / "iso-service.json", R"({"paceMs":0,"versions":{"11":[)" +
             [] {
               // Size and hash are computed from the default medium and not written out as
               // constants, so the catalogue entry follows any change to that medium.
               std::string media = winsim::write_media(winsim::default_media("11", "Russian"));
               return Json{{"lang", "Russian"}, {"file", "w.iso"}, {"size", media.size()}, {"sha256", core::sha256_hex(media)}, {"source", "generated"}}.dump();
             }() + "]}}");
  std::string source = downloaded("11");
  // The driver sits one folder down on purpose: the image must keep the path below the drivers
  // folder, as the check for drivers/net/e1000.inf shows.
  fs::create_directories(local_app_data() / "drivers" / "net");
  write_text(local_app_data() / "drivers" / "net" / "e1000.inf", "; driver");
  auto dir = shell::invoke_command("images_dir", Json::object());
  ASSERT_TRUE(dir);
  std::string out = dir->get<std::string>() + "/Quorvant-Win11.iso";
  // The double space and the final line break would be lost if the profile were parsed and written
  // out again, so the equality checks below prove that it is carried byte for byte.
  const std::string profile = "{\"name\": \"мой\",  \"tweaks\": [\"a\"]}\n";
  Json args{{"iso", source}, {"out", out}, {"edition", "Windows 11 Pro|Windows 11 Home"}, {"level", "optimal"},
            {"profile", profile}, {"removeApps", {"Clipchamp", "Microsoft.BingNews"}}, {"user", "Иван"},
            {"password", PASSWORD}, {"skipOobe", true}, {"drivers", file("drivers")}};
  auto got = job(JobKind::image, "image_build", {{"args", args}});
  std::vector<std::uint32_t> steps;
  for (const auto& e : got)
    if (e["kind"] == "step") {
      steps.push_back(e["step"]);
      EXPECT_EQ(e["total"], 8);
    }
  // The numbers must come in order, with no gap and no repeat, and each step event must give the
  // same total of 8.
  EXPECT_EQ(steps, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The closing event carries the path of the image in its text and goes back to step 0 of 0.
  ASSERT_EQ(got.back(), (Json{{"kind", "done"}, {"text", out}, {"step", 0}, {"total", 0}}));
  EXPECT_EQ(read_text(fs::path(shell::app_data_dir()) / "image-profile.json"), profile);

  auto media = winsim::read_media(read_text(out));
  ASSERT_TRUE(media) << media.error();
  Json image = winsim::system_image(*media);
  // The edition argument joins two names with a bar, and the image keeps just these two.
  ASSERT_EQ(image["editions"].size(), 2u);
  EXPECT_EQ(image["editions"][0]["name"], "Windows 11 Pro");
  EXPECT_EQ(media->files["quorvant/profile.json"], profile);
  // Parsed before comparing, so spacing and key order do not matter. "os" was not in the arguments
  // and is still written, as false.
  EXPECT_EQ(Json::parse(media->files["quorvant/setup.json"]),
            (Json{{"level", "optimal"}, {"removedApps", {"Clipchamp", "Microsoft.BingNews"}}, {"os", false}}));
  EXPECT_EQ(media->files["drivers/net/e1000.inf"], "; driver");
  // The program put into the image is the one now running, which in this test is the test
  // executable itself.
  EXPECT_EQ(media->files["quorvant/Quorvant.exe"], read_text(platform::current_exe_path().value()));
  // The account's password is stored as its SHA-256 only. The hash also proves that the script
  // received the exact text, Cyrillic and quotes included.
  EXPECT_EQ(Json::parse(media->files["autounattend.json"]),
            (Json{{"account", {{"name", "Иван"}, {"passwordSha256", core::sha256_hex(PASSWORD)}}}, {"skipOobe", true}, {"bypassChecks", false}}));
  // The password reached the stand-in only through the environment and went into no file of the
  // image (the copied program is this test, which holds the text).
  std::string files;
  for (const auto& [name, bytes] : media->files)
    if (name != "quorvant/Quorvant.exe") files += bytes;
  // The events, both logs and the files of the image are searched for the plain text. Json's dump
  // leaves UTF-8 and single quotes unescaped, so the password would be found there if an event
  // held it.
  for (const auto& text : {Json(got).dump(), platform::read_call_log(), read_text(machine() / "engine-calls.log"), files})
    EXPECT_EQ(text.find(PASSWORD), std::string::npos);
  // The counterpart of the search above: the command text names the environment variable and
  // leaves its value to the script host.
  EXPECT_NE(read_text(machine() / "engine-calls.log").find("$env:QUORVANT_IMAGE_PASSWORD"), std::string::npos);

  auto listed = shell::invoke_command("built_images", Json::object());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["name"], "Quorvant-Win11.iso");
  auto info = shell::invoke_command("image_info", {{"iso", out}});
  ASSERT_TRUE(info) << info.error();
  // The command's answer is held against the editions read straight from the image's bytes, so the
  // two ways of reading must agree.
  EXPECT_EQ((*info)["editions"], image["editions"]);
  auto written = job(JobKind::usb, "usb_write", {{"iso", out}, {"disk", 1}});
  // The job answers with the letter of the drive it wrote to; the next check finds the answer file
  // in the root of that drive.
  EXPECT_EQ(written.back()["text"], "E:") << written.back().dump();
  EXPECT_TRUE(fs::exists(machine() / "drives" / "E" / "autounattend.json"));
}

TEST_F(ImageStandInTest, TheStandInsRefusalsEndTheBuild) {
  std::string win11 = downloaded("11"), win10 = downloaded("10");
  // A valid medium that just has no Windows on it, so the refusal is about its contents and not
  // its format.
  write_text(local_app_data() / "notes.iso", winsim::write_media({{{"readme.txt", "not Windows"}}}));
  struct Case {
    std::string name;
    Json args;
    std::string fail;
    // A row without a setup changes nothing and inherits the machine as the rows before it left
    // it.
    std::function<void()> setup = [] {};
  };
  // The order of the rows matters. The first takes the elevation away and the second gives it back
  // while cutting the free space to 15 GB; the third restores 25 GB, and the rest run on that
  // machine. Each later row has a single thing wrong, such as one edition of two that the medium
  // lacks.
  const std::vector<Case> cases = {
      {"not elevated", {{"iso", win11}, {"out", file("a.iso")}}, "Нужны права администратора",
       [&] { set_machine_setting("elevated", false); }},
      {"15 GB free", {{"iso", win11}, {"out", file("a.iso")}}, "Нужно не меньше 20 ГБ свободного места на диске C:",
       [&] {
         set_machine_setting("elevated", true);
         set_machine_setting("drives", {{"C", {{"type", "fixed"}, {"freeBytes", 15000000000ULL}}}, {"E", {{"type", "removable"}}}});
       }},
      {"no setup files", {{"iso", file("notes.iso")}, {"out", file("a.iso")}}, "В образе нет файлов установки Windows",
       [&] { set_machine_setting("drives", {{"C", {{"type", "fixed"}, {"freeBytes", 25000000000ULL}}}, {"E", {{"type", "removable"}}}}); }},
      {"unknown edition", {{"iso", win11}, {"out", file("a.iso")}, {"edition", "Windows 11 Pro|Windows 11 Ultimate"}},
       "В образе нет выпуска «Windows 11 Ultimate»"},
      {"unknown level", {{"iso", win11}, {"out", file("a.iso")}, {"level", "turbo"}}, "Неизвестный уровень твиков: turbo"},
      {"profile not JSON", {{"iso", win11}, {"out", file("a.iso")}, {"profile", "{oops"}}, "Файл профиля не JSON"},
      {"no drivers folder", {{"iso", win11}, {"out", file("a.iso")}, {"drivers", file("none")}}, "Папки драйверов нет"},
      {"branded Windows 10", {{"iso", win10}, {"out", file("a.iso")}, {"os", true}}, "QuorvantOS собирается только из образа Windows 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto got = job(JobKind::image, "image_build", {{"args", c.args}});
    // back() on an empty vector is undefined, so the test stops here if the job sent no event.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back()["kind"], "fail");
    EXPECT_NE(got.back()["text"].get<std::string>().find(c.fail), std::string::npos) << got.back().dump();
    EXPECT_FALSE(fs::exists(file("a.iso")));
  }
  // The medium query refuses the same medium as the build did, with the path added to the text.
  EXPECT_EQ(shell::invoke_command("image_info", {{"iso", file("notes.iso")}}),
            std::unexpected("В образе нет файлов установки Windows: " + file("notes.iso")));
}

// Another program of the user renames a link to a file it may not read over the profile file as
// the build starts: the image holds the profile the page sent, not that file's text.
TEST_F(ImageStandInTest, TheBuiltImageHoldsTheProfileThatWasWritten) {
  std::string source = downloaded("11");
  const std::string profile = "{\"name\": \"мой\", \"tweaks\": [\"a\"]}";
  const fs::path secret = local_app_data() / "admins-only.json";
  write_text(secret, "{\"secret\": \"только для администраторов\"}");
  fs::path link = temp_.path() / "planted" / "image-profile.json";
  fs::create_directories(link.parent_path());
  // The link is prepared beside the target beforehand, so the swap during the start needs only a
  // rename.
  fs::create_symlink(secret, link);
  const fs::path written = fs::path(shell::app_data_dir()) / "image-profile.json";
  write_text(machine() / "start-races.json", Json::array({{{"replace", written.string()}, {"with", link.string()}}}).dump());
  auto got = job(JobKind::image, "image_build", {{"args", {{"iso", source}, {"out", file("p.iso")}, {"profile", profile}}}});
  // Without this check the test would also pass if the swap had not happened at all.
  ASSERT_TRUE(race_took_place());
  ASSERT_EQ(got.back()["kind"], "done") << got.back().dump();
  auto media = winsim::read_media(read_text(file("p.iso")));
  ASSERT_TRUE(media) << media.error();
  // The profile sent and the text behind the link differ, so equality shows which of the two the
  // build used.
  EXPECT_EQ(media->files["quorvant/profile.json"], profile);
}

// Another program of the user puts a link to a folder of its own, with its own Build-Image.ps1 in
// it, in place of the engine's scripts folder: the script the build packed is what answers.
TEST_F(ImageStandInTest, AScriptBehindALinkedScriptsFolderNeverRuns) {
  write_text(local_app_data() / "notes.iso", winsim::write_media({{{"readme.txt", "not Windows"}}}));
  auto root = shell::resolve_data_root();
  ASSERT_TRUE(root) << root.error();
  const fs::path scripts = fs::path(*root) / "tweaks" / "_engine" / "scripts";
  // The planted script takes the parameters of the medium query and would answer it with success,
  // so the kind of answer tells which script ran.
  lead_elsewhere(scripts, scripts / "Build-Image.ps1",
                 "# winsim-fixture\nparam(\n    [string]$Iso,\n    [string]$Exe,\n    [switch]$Info\n)\nout INFO {\"planted\":true}\n");
  // notes.iso holds no setup files, so this refusal can come only from the shipped script; the
  // planted one does not look at the medium.
  EXPECT_EQ(shell::invoke_command("image_info", {{"iso", file("notes.iso")}}),
            std::unexpected("В образе нет файлов установки Windows: " + file("notes.iso")));
  // After the query the scripts path is no longer a link.
  EXPECT_FALSE(fs::is_symlink(scripts));
}

TEST_F(ImageStandInTest, ABuildCancelledDuringStepFourEndsInterrupted) {
  std::string source = downloaded("11");
  // Replaces the document that SetUp wrote, which is why paceMs is given again. The stall keeps
  // the build from finishing before the cancel arrives.
  write_text(machine() / "image-builder.json", R"({"paceMs":0,"stallAtStep":4})");
  size_t before = events.payloads("image-event").size();
  ASSERT_EQ(shell::invoke_command("image_build", {{"args", {{"iso", source}, {"out", file("x.iso")}}}}), Json(nullptr));
  // Takes the new events one by one, the first being number before + 1, until the one for step 4.
  // If the build ended without reaching it, the next wait would run out after 60 seconds and fail
  // the test, so the loop cannot hang.
  for (size_t n = before + 1;; ++n) {
    auto e = events.wait_for("image-event", n, 60s);
    ASSERT_TRUE(e);
    if ((*e)["step"] == 4) break;
  }
  EXPECT_EQ(shell::invoke_command("image_cancel", Json::object()), Json(nullptr));
  // The cancel command's null says nothing about the end of the job, so the closing event is read
  // only after this wait.
  finish(JobKind::image);
  auto all = events.payloads("image-event");
  EXPECT_EQ(all.back(), (Json{{"kind", "fail"}, {"text", "Сборка прервана"}, {"step", 0}, {"total", 0}}));
  // One closing event in all: the end of the stopped script must not add a second one to the
  // "interrupted" text.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Json& e) { return e["kind"] == "fail" || e["kind"] == "done"; }), 1);
  EXPECT_FALSE(fs::exists(file("x.iso")));
  EXPECT_EQ(shell::invoke_command("image_cancel", Json::object()), Json(nullptr));
}

TEST_F(ImageStandInTest, TheShippedScriptDeclaresItsContract) {
  auto script = build_image_script();
  ASSERT_TRUE(script) << script.error();
  // An unreadable script becomes an empty text here, which cannot yield the parameters expected
  // below.
  auto decls = winsim::read_param_block(platform::read_file(script->path).value_or(""));
  ASSERT_TRUE(decls) << decls.error();
  std::vector<std::string> got;
  // Flattens each parameter into one word, such as "Iso:string:mandatory" or "Info:switch"; a type
  // other than switch counts as string.
  for (const auto& d : *decls)
    got.push_back(d.name + (d.type == winsim::ParamType::switch_ ? ":switch" : ":string") + (d.mandatory ? ":mandatory" : ""));
  // Names, types and order are all compared, so a change to the script's parameters has to be
  // repeated here. Only Iso is mandatory, because the medium query passes no Out.
  EXPECT_EQ(got, (std::vector<std::string>{"Iso:string:mandatory", "Out:string", "Edition:string", "Level:string", "ProfileFile:string",
                                           "RemoveApps:string", "User:string", "Password:string", "Drivers:string", "Exe:string",
                                           "SkipOobe:switch", "BypassChecks:switch", "OS:switch", "AllEditions:switch", "Info:switch"}));
}

}  // namespace
}  // namespace quorvant::deploy

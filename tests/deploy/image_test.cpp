// The image builder's back end: its argument record, command texts, the password's way to the
// script, the medium query, the build reader's list of built images and the listing of them.
#include <gtest/gtest.h>

#include <mutex>

#include "core/sha256.h"
#include "deploy/built_images.h"
#include "deploy/commands.h"
#include "deploy/image.h"
#include "deploy_fixture.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/command.h"
#include "shell/data_dir.h"

namespace quorvant::deploy {
namespace {

using namespace std::chrono_literals;
using fixture::DeployTest;
namespace fs = std::filesystem;

// Declares just what the medium query passes. The Parameter attribute makes PowerShell refuse
// undeclared names, so a query that grew another parameter would fail against this block.
constexpr std::string_view IMAGE_PARAMS = R"(param(
    [Parameter(Mandatory = $true)]
    [string]$Iso,
    [string]$Exe = '',
    [switch]$Info
)
)";

class ImageTest : public DeployTest {
 protected:
  void SetUp() override {
    DeployTest::SetUp();
    static std::once_flag once;
    std::call_once(once, register_deploy_commands);
  }
  fs::path data() const { return shell::app_data_dir(); }
  // A file with its modification time `seconds` after a fixed moment.
  void made(const fs::path& path, int seconds) {
    write_text(path, "iso");
    // A larger number makes a newer file. The clock is read anew on each call, so of two files
    // with equal seconds the one made later can be slightly newer.
    fs::last_write_time(path, fs::file_time_type::clock::now() - 1000h + std::chrono::seconds(seconds));
  }
  // Keeps the order of the listing, since the tests compare the sorting as well as the members.
  static std::vector<std::string> paths(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["path"]);
    return out;
  }
};

TEST_F(ImageTest, ArgumentsAreDecodedBeforeAnythingElse) {
  const std::string prefix = "invalid args `args` for command `image_build`: ";
  // Only iso and out are required. The other fields may be left out, but a null is not taken for a
  // missing value. The repeated level goes in as raw text, because a Json object could not hold it
  // twice.
  const std::pair<shell::Payload, std::string> refusals[] = {
      {Json{{"args", {{"out", "o"}}}}, prefix + "missing field `iso`"},
      {Json{{"args", {{"iso", "i"}}}}, prefix + "missing field `out`"},
      {Json{{"args", {{"iso", "i"}, {"out", "o"}, {"user", nullptr}}}}, prefix + "invalid type: null, expected a string"},
      {Json{{"args", {{"iso", "i"}, {"out", "o"}, {"skipOobe", nullptr}}}}, prefix + "invalid type: null, expected a boolean"},
      {Json{{"args", {{"iso", "i"}, {"out", "o"}, {"removeApps", "a,b"}}}}, prefix + "invalid type: string \"a,b\", expected a sequence"},
      {shell::Payload::text(R"({"args":{"iso":"i","out":"o","level":"a","level":"b"}})"), prefix + "duplicate field `level`"},
  };
  // A lambda, since the same refusals must hold both with no build and with one running. An ASSERT
  // inside it leaves only the lambda, not the test.
  auto check = [&] {
    for (const auto& [payload, error] : refusals) {
      SCOPED_TRACE(error);
      auto got = shell::invoke_command_payload("image_build", payload);
      ASSERT_FALSE(got);
      // Only the beginning is compared, so the message may go on with further detail.
      EXPECT_EQ(got.error().substr(0, error.size()), error);
    }
  };
  check();
  ASSERT_TRUE(start_job(fixture_job(JobKind::image, fixture("busy.ps1", "waitfile " + file("go") + "\n"))));
  check();  // a bad argument is answered as such while a build runs
  // The unknown field is passed over and the record decodes, so the request gets as far as the
  // busy check.
  EXPECT_EQ(shell::invoke_command("image_build", {{"args", {{"iso", "i"}, {"out", "o"}, {"unknown", 1}}}}),
            std::unexpected(std::string("Сборка уже идёт")));
  // Creating the file the script waits for lets the job end by itself, without a cancel.
  write_text(file("go"), "");
  finish(JobKind::image);

  // The array form is read by position: iso, out, edition, level, profile, removeApps, user,
  // password, skipOobe, bypassChecks, drivers, os, allEditions. The flags alternate between true
  // and false, so a swap of two neighbouring ones would show in the checks.
  auto a = read_image_args(Json::array({"C:\\a.iso", "C:\\b.iso", "Pro", "optimal", "{}", {"x"}, "u", "p", true, false, "D:\\drv", true, false}));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->level, "optimal");
  EXPECT_EQ(a->remove_apps, std::vector<std::string>{"x"});
  EXPECT_EQ(a->password, "p");
  EXPECT_TRUE(a->skip_oobe && !a->bypass_checks && a->os && !a->all_editions);
  EXPECT_EQ(a->drivers, "D:\\drv");
}

TEST_F(ImageTest, CommandTextsFollowThePieceOrder) {
  // The pieces that each text starts with. The quote in out's.iso is doubled to stay inside its
  // single-quoted string.
  const std::string head = "& 'C:\\s.ps1' -Iso 'C:\\in.iso' -Out 'C:\\out''s.iso' -Exe 'C:\\q.exe'";
  auto args = [](Json extra) {
    Json all{{"iso", "C:\\in.iso"}, {"out", "C:\\out's.iso"}};
    all.update(extra);
    return read_image_args(all).value();
  };
  // The second row names its fields in reverse, and the text still keeps its own order. The
  // profile goes in as the path of its file, not as its text. A password without a user leaves no
  // trace, while a user with an empty password still gets the variable, so the password itself is
  // in none of these texts.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), " *>&1"},
      {{{"allEditions", true}, {"os", true}, {"drivers", "D:\\d"}, {"bypassChecks", true}, {"skipOobe", true},
        {"user", "Иван"}, {"removeApps", {"Microsoft.BingNews", "Clipchamp"}}, {"profile", "{}"}, {"level", "maximum"},
        {"edition", "Windows 11 Pro|Windows 11 Home"}},
       " -Edition 'Windows 11 Pro|Windows 11 Home' -Level 'maximum' -ProfileFile 'C:\\data\\image-profile.json'"
       " -RemoveApps 'Microsoft.BingNews,Clipchamp' -User 'Иван' -Password $env:QUORVANT_IMAGE_PASSWORD -SkipOobe"
       " -BypassChecks -Drivers 'D:\\d' -OS -AllEditions *>&1"},
      {{{"password", "секрет"}}, " *>&1"},
      {{{"user", "u"}, {"password", ""}}, " -User 'u' -Password $env:QUORVANT_IMAGE_PASSWORD *>&1"},
  };
  for (const auto& [extra, tail] : cases) {
    SCOPED_TRACE(extra.dump());
    EXPECT_EQ(image_build_text("C:\\s.ps1", "C:\\q.exe", args(extra), "C:\\data\\image-profile.json"), head + tail);
  }
}

TEST_F(ImageTest, AProfileThatCannotBeWrittenStartsNothing) {
  // A folder under the profile file's name makes the write fail with EISDIR, the system text
  // expected below.
  fs::create_directories(data() / "image-profile.json" / "inside");
  auto got = shell::invoke_command("image_build", {{"args", {{"iso", "i"}, {"out", "o"}, {"profile", "{}"}}}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), platform::system_error_text(EISDIR));
  // Neither the job slot was taken nor the script host called: the host's log does not even exist.
  EXPECT_FALSE(job_running(JobKind::image));
  EXPECT_FALSE(fs::exists(machine() / "engine-calls.log"));
}

TEST_F(ImageTest, MediumQueryReadsTheFirstInfoOrFailLine) {
  struct Case {
    std::string body;
    std::expected<Json, std::string> result;
  };
  // The first INFO or FAIL line decides, so the late FAIL of the first row is ignored. Any JSON
  // value will do, not just an object. A broken INFO gives the parser's error, where driver_info
  // would quote the whole output. In the last row the extra space puts a blank before INFO, so the
  // line does not count and the output, trimmed at its start, becomes the error.
  const std::vector<Case> cases = {
      {"out STEP чтение\nout INFO {\"lang\":\"ru-ru\",\"editions\":[]}\nout FAIL поздно\n", Json{{"lang", "ru-ru"}, {"editions", Json::array()}}},
      {"out INFO [1,2]\n", Json::array({1, 2})},
      {"out INFO \"текст\"\n", Json("текст")},
      {"out INFO {broken\n", std::unexpected(std::string("syntax error while parsing object key"))},
      {"out FAIL В образе нет файлов установки Windows\n", std::unexpected(std::string("В образе нет файлов установки Windows"))},
      {"out  INFO {}\nout просто вывод\n", std::unexpected(std::string("ISO не прочитался: INFO {}\nпросто вывод"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = image_info_with(fixture("Build-Image.ps1", std::string(IMAGE_PARAMS) + c.body), "C:\\q.exe", "C:\\a.iso");
    if (c.result) {
      EXPECT_EQ(got, c.result);
    } else {
      ASSERT_FALSE(got);
      // Failures are matched by a part of the text, since the JSON parser adds its own details
      // around the message.
      EXPECT_NE(got.error().find(c.result.error()), std::string::npos) << got.error();
    }
  }
}

TEST_F(ImageTest, TheReaderListsEachBuiltPathOnceAndRewritesTheListWhole) {
  // Written over several lines on purpose: the compact form found after the first build shows that
  // the file was rewritten although no path was added.
  write_text(built_images_path(), "[\n  \"C:\\\\Images\\\\A.iso\"\n]\n");
  auto build = [&](const std::string& name, const std::string& body) {
    JobStart start = fixture_job(JobKind::image, fixture(name, body));
    // Replaces the fixture's rule with the real one, which turns output lines into events and
    // records the finished paths.
    start.rule = image_build_rule();
    ASSERT_TRUE(start_job(std::move(start)));
    finish(JobKind::image);
  };
  // Five lines give four events, as the empty one is dropped. "PROGRESS 5" and a DONE without a
  // path are plain lines. The path of the second DONE differs from the listed one only in case, so
  // the list keeps its single entry in the old spelling, while the event shows the new one.
  build("same.ps1", "out PROGRESS 5\nout \nout DONE\nout DONE c:\\images\\a.ISO\nout after\n");
  EXPECT_EQ(read_text(built_images_path()), "[\"C:\\\\Images\\\\A.iso\"]");
  auto all = events.payloads("image-event");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (Json{{"kind", "line"}, {"text", "PROGRESS 5"}, {"step", 0}, {"total", 0}}));
  EXPECT_EQ(all[1]["text"], "DONE");
  EXPECT_EQ(all[2], (Json{{"kind", "done"}, {"text", "c:\\images\\a.ISO"}, {"step", 0}, {"total", 0}}));
  EXPECT_EQ(all[3]["text"], "after");
  build("new.ps1", "out DONE D:\\Б.iso\n");
  EXPECT_EQ(read_built_images(), (std::vector<std::string>{"C:\\Images\\A.iso", "D:\\Б.iso"}));
  // Valid JSON but not a list: it counts as empty, and the next build replaces it with a list of
  // its own path.
  write_text(built_images_path(), "{\"not\":\"a list\"}");
  build("over.ps1", "out DONE E:\\c.iso\n");
  EXPECT_EQ(read_built_images(), std::vector<std::string>{"E:\\c.iso"});
}

TEST_F(ImageTest, BuiltImagesAreListedFilesNewestFirst) {
  // POSIX TZ strings count hours west of Greenwich as positive, so "UTC-3" means three hours ahead
  // of UTC.
  quorvant::testing::ScopedEnv tz("TZ", "UTC-3");
  // With neither the folder nor the list in place the answer is an empty array, not an error.
  EXPECT_EQ(shell::invoke_command("built_images", Json::object()), Json::array());
  fs::path images = data() / "Images", elsewhere = temp_.path() / "elsewhere";
  // Outside the images folder and without a matching name, so it can be found only through the
  // recorded list.
  made(elsewhere / "whatever.bin", 30);
  made(images / "Quorvant-Win11.iso", 10);
  made(images / "my-QUORVANT.ISO", 20);
  // Newer than the files that count, so it would head the listing if its name, which lacks
  // "quorvant", were let through. The .txt file next to it tests the extension in the same way.
  made(images / "win11.iso", 40);
  made(images / "quorvant.iso.txt", 40);
  made(images / "quorvant-old.iso", 10);
  fs::create_directories(images / "quorvant-dir.iso");
  // Holds one file from elsewhere, one that does not exist and one that the folder search finds
  // too. The missing one must be skipped and the last one listed once.
  Json listed = Json::array({(elsewhere / "whatever.bin").string(), (elsewhere / "deleted.iso").string(),
                             (images / "quorvant-old.iso").string()});
  write_text(built_images_path(), listed.dump());
  auto got = shell::invoke_command("built_images", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(paths(*got), (std::vector<std::string>{(elsewhere / "whatever.bin").string(), (images / "my-QUORVANT.ISO").string(),
                                                   (images / "quorvant-old.iso").string(), (images / "Quorvant-Win11.iso").string()}));
  std::time_t t = 1767349800;  // 2026-01-02 10:30 UTC
  // For the file to move from first place to last, this date has to lie before those of the
  // others, which are set about 42 days (1000 hours) before now.
  fs::last_write_time(elsewhere / "whatever.bin", fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(t)));
  got = shell::invoke_command("built_images", Json::object());
  ASSERT_TRUE(got);
  // The time is given in the local zone and to the minute: 10:30 UTC becomes 13:30.
  EXPECT_EQ(got->back(), (Json{{"path", (elsewhere / "whatever.bin").string()}, {"name", "whatever.bin"}, {"built", "2026-01-02 13:30"}}));
}

TEST_F(ImageTest, TheImagesFolderIsCreatedOrTheSystemSaysWhyNot) {
  auto dir = shell::invoke_command("images_dir", Json::object());
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, (data() / "Images").string());
  EXPECT_TRUE(fs::is_directory(data() / "Images"));
  // fs::remove takes only an empty folder and throws otherwise, so this also shows that the
  // command left nothing inside.
  fs::remove(data() / "Images");
  // A plain file under the folder's name makes the creation fail, and the command hands on the
  // system's text for ENOTDIR.
  write_text(data() / "Images", "a file");
  auto blocked = shell::invoke_command("images_dir", Json::object());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), platform::system_error_text(ENOTDIR));
}

}  // namespace
}  // namespace quorvant::deploy

// Locating the engine scripts, and command texts as the stand-in host binds them.
#include <gtest/gtest.h>

#include "deploy/one_shot.h"
#include "deploy_fixture.h"
#include "core/path_text.h"
#include "platform/fs.h"
#include "shell/data_root.h"

namespace quorvant::deploy {
namespace {

using fixture::DeployTest;

// Checks how an engine script is found, copied and called. The locator tests build a data root
// under the temporary folder or tamper with the real payload, then look at the copy that
// locate_script or gpu_driver_script returns. The command tests send awkward values through
// CommandText and run_one_shot and compare them with the parameters that the host recorded.
class ScriptsTest : public DeployTest {
 protected:
  std::filesystem::path root() const { return temp_.path() / "root"; }
  shell::DataRootSources sources() const { return {root().string(), nullptr}; }
  std::filesystem::path scripts() const { return root() / "tweaks" / "_engine" / "scripts"; }
};

TEST_F(ScriptsTest, LocatorsFindTheScriptOrSayWhatIsMissing) {
  quorvant::testing::ScopedEnv no_data("QUORVANT_DATA", nullptr);
  // Nothing exists under root() yet, so the error has to be about the missing tweaks folder and
  // not about a single script.
  auto no_root = locate_script(EngineScript::iso, sources());
  ASSERT_FALSE(no_root);
  EXPECT_TRUE(no_root.error().starts_with("Папка tweaks с catalog.json не найдена. Проверенные места: ")) << no_root.error();

  write_text(root() / "tweaks" / "catalog.json", "{}");
  std::filesystem::create_directories(scripts() / "Build-Image.ps1");  // a folder in the script's place
  write_text(scripts() / "Write-Usb.ps1", "# script\n");
  // Two of the scripts were never written and Build-Image.ps1 is a folder, so all three count as
  // missing, each with its own message. Only Write-Usb.ps1 is a regular file.
  const std::tuple<EngineScript, std::string, bool> cases[] = {
      {EngineScript::gpu_driver, "В наборе нет модуля драйверов (Gpu-Driver.ps1)", false},
      {EngineScript::iso, "В наборе нет загрузчика ISO (Get-WindowsIso.ps1)", false},
      {EngineScript::build_image, "В наборе нет сборщика образа (Build-Image.ps1)", false},
      {EngineScript::usb, "", true},
  };
  for (const auto& [script, missing, found] : cases) {
    SCOPED_TRACE(missing);
    auto copy = locate_script(script, sources());
    if (found) {
      ASSERT_TRUE(copy) << copy.error();
      // What runs is a copy of the bytes read, under the script's own name.
      EXPECT_EQ(platform::read_file(copy->path), "# script\n");
      EXPECT_EQ(core::file_name_of(copy->path), "Write-Usb.ps1");
      // The canonical form resolves links, so a copy left in the source folder couldn't pass under
      // another spelling of the path.
      EXPECT_NE(platform::host_path(copy->path).parent_path(), std::filesystem::canonical(scripts()));
    } else {
      EXPECT_EQ(copy.error(), missing);
    }
  }
}

TEST_F(ScriptsTest, CommandTextsReachTheScriptUnchanged) {
  std::string script = fixture("Сценарий с пробелом.ps1",
                               "param(\n    [string]$Action = '',\n    [string]$Value = '',\n    [int]$Disk = 0,\n"
                               "    [string]$Password = '',\n    [switch]$DryRun\n)\nparam Value\n");
  // `value` puts its text in single quotes and doubles the quotes inside, so nv'idia becomes
  // 'nv''idia'; `raw` writes its text as it is.
  EXPECT_EQ(CommandText("C:\\a'b.ps1").raw("Action", "Clean").value("Vendor", "nv'idia").flag("DryRun").merged().text(),
            "& 'C:\\a''b.ps1' -Action Clean -Vendor 'nv''idia' -DryRun *>&1");
  // PowerShell also takes the curly quotes U+2018 to U+201B as single quotes, so they could end
  // the string early if they weren't escaped. "$env:PATH" has to arrive as text and not be
  // expanded.
  for (std::string value : {"it's", "a\u2018b\u2019c", "\u201Aq\u201B", "", "Кириллица и пробел",
                            "C:\\Users\\Имя\\Downloads\\", "'; Remove-Item C:\\ -Recurse; '", "$env:PATH"}) {
    SCOPED_TRACE(value);
    std::string text = CommandText(script).raw("Action", "Clean").value("Value", value).raw("Disk", "7")
                           .raw("Password", "$env:QUORVANT_IMAGE_PASSWORD").flag("DryRun").merged().text();
    // The script prints Value and this callback accepts the first line it is given, so the answer
    // is the value after a full round trip, including the empty one.
    auto answer = run_one_shot(text, [](std::string_view line) -> LineDecision { return Json(std::string(line)); }, "");
    EXPECT_EQ(answer, Json(value));
    Json params = invocations().back()["params"];
    EXPECT_EQ(params["Value"], value);
    EXPECT_EQ(params["Action"], "Clean");
    EXPECT_EQ(params["Disk"], "7");
    // Passed with `raw`, the password argument is just a reference to an environment variable; the
    // command text holds its name and not its content.
    EXPECT_EQ(params["Password"], "$env:QUORVANT_IMAGE_PASSWORD");
    EXPECT_EQ(params["DryRun"], true);
  }
}

}  // namespace
}  // namespace quorvant::deploy

namespace quorvant::deploy {
namespace {

TEST_F(ScriptsTest, AChangedPayloadScriptNeverRuns) {
  auto root = shell::resolve_data_root();  // the unpacked tweak payload
  ASSERT_TRUE(root) << root.error();
  std::filesystem::path path = std::filesystem::path(*root) / "tweaks" / "_engine" / "scripts" / "Gpu-Driver.ps1";
  // Read before the overwrite below, since this text is what both the returned copy and the
  // restored file are compared with.
  std::string original = read_text(path);
  write_text(path, "# winsim-fixture\nout TAMPERED\n");
  auto again = gpu_driver_script();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(platform::read_file(again->path), original) << "restored from the program before it runs";
  EXPECT_EQ(read_text(path), original);
  // Runs the returned copy. Had the changed script been used, the first line would be TAMPERED and
  // not the adapter list.
  auto answer = run_one_shot(CommandText(again->path).raw("Action", "Detect").merged().text(),
                             [](std::string_view line) -> LineDecision { return Json(std::string(line)); }, "");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->get<std::string>().starts_with("INFO {\"adapters\":")) << *answer;
}

}  // namespace
}  // namespace quorvant::deploy

// The updater's commands in the portable edition, which installs itself instead of updating.
#include "updater/commands.h"

#include <mutex>

#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "shell/command.h"
#include "support/eventually.h"
#include "support/test_machine.h"

namespace quorvant::updater {
namespace {

class PortableUpdaterTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] { register_updater_commands(); });
  }
};

TEST_F(PortableUpdaterTest, DownloadAndPrepareAreRefusedFirst) {
  EXPECT_EQ(shell::invoke_command("update_download", Json{{"channel", "nightly"}}).error(),
            "Скачать обновление внутри программы можно только в установленной версии");
  EXPECT_EQ(shell::invoke_command("update_prepare", Json{{"path", "/no/such/file.exe"}}).error(),
            "Обновление работает только в установленной версии");
  // Argument errors still come first, as for every command.
  EXPECT_TRUE(shell::invoke_command("update_download", Json::object()).error().starts_with("invalid args `channel`"));
  // Inspecting a file needs no installation.
  EXPECT_EQ(shell::invoke_command("update_inspect", Json{{"path", "/no/such/file.exe"}}).error(), "Файл не найден");
}

TEST_F(PortableUpdaterTest, InstallRunWritesAndStartsTheSetupProgram) {
  testing::ScopedEnv tmp("TMP", temp_.str().c_str());
  ASSERT_EQ(shell::invoke_command("install_run", Json::object()), Json(nullptr));
  EXPECT_TRUE(testing::eventually([] { return platform::read_call_log().find("Quorvant-0.6.54-Setup.exe") != std::string::npos; },
                                  "the setup program's start"));
  // Not in TEMP, which the user's other programs can write.
  EXPECT_FALSE(platform::path_exists((temp_.path() / "Quorvant-0.6.54-Setup.exe").string()));
}

}  // namespace
}  // namespace quorvant::updater

/*
 * Checks save_profile, which writes a text into the user's Documents folder and answers with the
 * Windows path of the new file. profile_file_name builds the name from the local minute, and the
 * saver adds a counter from 2 upwards when that name is taken, so an earlier profile is not
 * replaced. The last tests cover the command of the same name and a Documents folder that does not
 * exist.
 */
#include "tweaks/profile_file.h"

#include <regex>

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "shell/command.h"
#include "support/test_machine.h"
#include "tweaks_commands.h"

namespace quorvant::tweaks {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class ProfileFileTest : public quorvant::testing::MachineTest {
 protected:
  fs::path documents() const { return machine() / "drives/C/Users/user/Documents"; }
};

TEST_F(ProfileFileTest, NamedByTheLocalMinute) {
  quorvant::testing::ScopedEnv tz("TZ", "UTC-3");
  // In a POSIX TZ value the sign is reversed, so UTC-3 is three hours ahead of UTC and 11:05
  // becomes 14:05. The 59 seconds are dropped, not rounded up.
  auto t = sys_days{year{2025} / 3 / 1} + hours{11} + minutes{5} + seconds{59};
  EXPECT_EQ(profile_file_name(t), "Quorvant-2025-03-01_14-05.json");
  EXPECT_EQ(profile_file_name(t, 2), "Quorvant-2025-03-01_14-05-2.json");
}

TEST_F(ProfileFileTest, ASecondSaveInTheSameMinuteGetsACounterInsteadOfReplacing) {
  // Fixed instants: a clock reading plus one second may already be the next minute.
  auto t = sys_days{year{2025} / 3 / 1} + hours{11} + minutes{5} + seconds{20};
  auto first = save_profile("{\"tweaks\": []}", t);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "C:\\Users\\user\\Documents\\" + profile_file_name(t));
  auto second = save_profile("second", t);
  // The instant t is at second 20, so 39 more reach second 59 of the same minute and need counter
  // 3. With 40 more the next minute begins, and its name is free without a counter.
  auto third = save_profile("third", t + seconds{39});
  auto next_minute = save_profile("next", t + seconds{40});
  ASSERT_TRUE(second && third && next_minute);
  EXPECT_EQ(*second, "C:\\Users\\user\\Documents\\" + profile_file_name(t, 2));
  EXPECT_EQ(*third, "C:\\Users\\user\\Documents\\" + profile_file_name(t, 3));
  EXPECT_EQ(*next_minute, "C:\\Users\\user\\Documents\\" + profile_file_name(t + seconds{40}));
  EXPECT_NE(profile_file_name(t + seconds{40}), profile_file_name(t));
  EXPECT_EQ(read_text(documents() / profile_file_name(t)), "{\"tweaks\": []}");
  EXPECT_EQ(read_text(documents() / profile_file_name(t, 2)), "second");
  EXPECT_EQ(read_text(documents() / profile_file_name(t, 3)), "third");
  EXPECT_EQ(read_text(documents() / profile_file_name(t + seconds{40})), "next");
}

TEST_F(ProfileFileTest, TheCommandWritesTheContentUnchanged) {
  quorvant::testing::register_tweaks_commands_once();
  // The byte order mark, the spacing and the final newline would be lost if the command parsed the
  // JSON and wrote it again.
  const std::string content = "\xEF\xBB\xBF{\n  \"app\": \"quorvant\",\n  \"tweaks\": [{\"id\": \"тест\"}]\n}\n";
  auto path = shell::invoke_command("save_profile", Json{{"content", content}});
  ASSERT_TRUE(path) << path.error();
  std::string text = path->get<std::string>();
  // The command takes the current time, so the name can only be matched by its pattern.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(C:\\Users\\user\\Documents\\Quorvant-\d{4}-\d\d-\d\d_\d\d-\d\d(-\d+)?\.json)")))
      << text;
  EXPECT_EQ(platform::read_file(text).value(), content);
}

TEST_F(ProfileFileTest, AMissingDocumentsFolderIsNotCreated) {
  set_machine_setting("documents", "C:\\Users\\user\\Нет документов");
  auto saved = save_profile("x", system_clock::now());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("os error 2"), std::string::npos) << saved.error();
  EXPECT_FALSE(fs::exists(machine() / "drives/C/Users/user/Нет документов"));
}

}  // namespace
}  // namespace quorvant::tweaks
